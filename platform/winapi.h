#pragma once
// <windows.h> as every Windows branch of the program takes it: without the
// min and max macros (which would break std::min and std::max) and without
// the seldom used parts (sockets, OLE, cryptography) that slow the build and
// bring macros of their own. Every product file includes this instead of
// <windows.h> (and before any other Windows header), so that the two
// switches are set in this one place.

#ifndef _WIN32
#error "winapi.h is for the Windows branches only"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
