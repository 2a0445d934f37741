#pragma once

// Windows and Winsock 2 for the Windows halves, with the macros every user
// needs. Include this instead of windows.h or winsock2.h: winsock2.h must
// come before windows.h, or the old winsock.h clashes with it.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <winsock2.h>
#include <windows.h>
