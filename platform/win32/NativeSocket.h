#pragma once

// A Winsock SOCKET as the headers of this folder hold it, so that their
// users need no Winsock headers. Winsock.h checks that the types agree.

#include <cstdint>

using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kInvalidNativeSocket = ~NativeSocket{0};
