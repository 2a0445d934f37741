#pragma once

// Failure texts on their way to a client: the server's own folders are its
// business. A native path under the user's file root is shown from that
// root on; any other native path is cut to its last name.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace UHotline {

std::string ClientErrorText(const std::string& fileRoot, const std::string& text);
// With the file root of that user; a user without one gets every path cut.
std::string ClientErrorText(std::uint32_t userSlot, const std::string& text);

// Runs work; a failure whose text would show a native path is thrown again
// as std::runtime_error with the client's text.
template <class Work>
auto WithClientErrorText(std::uint32_t userSlot, Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& failure) {
        const std::string shown = ClientErrorText(userSlot, failure.what());
        if (shown == failure.what()) throw;
        throw std::runtime_error(shown);
    }
}

}  // namespace UHotline
