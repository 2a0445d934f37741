#pragma once

// The protocol errors of the Hotline wire: a client that sends them is
// misbehaving and its connection ends. Each is raised through Check<E>
// with the bare text; the message adds the common prefix.

#include <stdexcept>
#include <string>

namespace UHotline {

class evil_client : public std::runtime_error {
public:
    explicit evil_client(const std::string& text)
        : std::runtime_error("Protocol inconsistency: " + text) {}
};

class object_too_short : public evil_client {
public:
    using evil_client::evil_client;
};
class object_too_short_for_data : public evil_client {
public:
    using evil_client::evil_client;
};
class data_too_small : public evil_client {
public:
    using evil_client::evil_client;
};
class wrong_magic : public evil_client {
public:
    using evil_client::evil_client;
};
class lengths_not_compatible : public evil_client {
public:
    using evil_client::evil_client;
};
// A header announcing more than the server ever accepts from one client.
class transaction_too_large : public evil_client {
public:
    using evil_client::evil_client;
};

}  // namespace UHotline
