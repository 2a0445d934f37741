#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CInternetAddress;

// One access list of a `vek-acl` element: allow and deny patterns, a default
// verdict and an optional Tcl hook asked first.
class CACL {
public:
    // Verdicts.
    enum : std::uint8_t { kAllow = 0, kDeny = 1, kUndecided = 2 };

    explicit CACL(const std::map<std::string, std::string>& attributes);
    virtual ~CACL() = default;

    // "allow"/"accept" 0, "deny"/"refuse" 1, any other text 2.
    static std::uint8_t ParsePolicy(const std::string& word);

    // The peer's dotted IP, ":" and its port, judged by CheckText.
    std::uint8_t CheckAddress(const CInternetAddress& address) const;
    // The hook's verdict if it gives one, else the longest matching pattern
    // (a tie denies), else the default.
    std::uint8_t CheckText(const std::string& text) const;

private:
    std::vector<std::string> allow_;
    std::vector<std::string> deny_;
    std::uint8_t default_ = kUndecided;
    std::string queryHook_;
};
