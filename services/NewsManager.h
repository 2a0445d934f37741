#pragma once

#include <stdexcept>
#include <string>

// The news sources. So far only what accounts need of them: the two
// failures every news source reports.
namespace UNewsManager {

// No news to show; name is the news source concerned (empty when none).
class no_news : public std::runtime_error {
public:
    explicit no_news(const std::string& what, const std::string& name = std::string())
        : std::runtime_error(what), name(name) {}
    std::string name;
};

// Nowhere to post; name is the news source concerned (empty when none).
class no_writtable_news : public std::runtime_error {
public:
    explicit no_writtable_news(const std::string& what, const std::string& name = std::string())
        : std::runtime_error(what), name(name) {}
    std::string name;
};

}  // namespace UNewsManager
