/*
 * Stores a numeric address and tells dotted addresses from host names by their text alone, without
 * a lookup.
 */
#include "kernel/net/InternetAddressInt.h"

#include <cstdio>

void CInternetAddressInt::SetIP(std::uint32_t ip) {
    ip_ = ip;
    ipKnown_ = true;
    nameKnown_ = false;
    hostName_.clear();
}

bool CInternetAddressInt::IsDottedQuad(const std::string& text) {
    int part[4] = {-1, -1, -1, -1};
    if (std::sscanf(text.c_str(), "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]) != 4)
        return false;
    for (int value : part)
        if (value < 0 || value > 255) return false;
    return true;
}

bool CInternetAddressInt::IsHostName(const std::string& text) {
    return !text.empty() && !IsDottedQuad(text);
}
