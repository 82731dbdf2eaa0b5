// The sockets of the direct link: where they live, how they are named,
// listened on, accepted and connected to. Plain descriptors; the sd-bus
// side is direct_link.cpp's. Shared between the files of messaging/ only.
#pragma once

#include <cstddef>

// The directory of this program's sockets, $XDG_RUNTIME_DIR/stakko (made
// with mode 0700 on first use; an existing one is used when it is a
// directory of this user's, whatever its mode), or nullptr: no
// XDG_RUNTIME_DIR, an odd one, or STAKKO_DIRECT=0 in the environment.
// Read once for the run.
const char* DirectDirectory();

// A new listening socket in that directory, named by this process and a
// count ("<pid>.<n>", short for sun_path's 108 bytes); a stale socket left
// at that name by a program that died is replaced, a live one never. Its
// path (108 bytes) and its sd-bus address (unix:path=..., escaped, kAddressMax
// bytes) are written out. -1 when none can be made.
constexpr size_t kAddressMax = 400;
int ListenDirect(char* path, char* address);
// Closes it and removes its file.
void CloseDirectListener(int fd, const char* path);

// One connection waiting on the listener, non-blocking, from a peer of
// this user (SO_PEERCRED); others are closed at once. kNoPeer when none is
// waiting, kRefused when one was closed (or gave up before it was taken),
// kListenerFailed when the listener cannot take any (no descriptor left,
// say), so that it is not polled again and again.
constexpr int kNoPeer = -2;
constexpr int kRefused = -1;
constexpr int kListenerFailed = -3;
int AcceptDirect(int listenFd);

// Connects to a peer's address as DirectAddress gave it: only a unix:path
// address naming a socket of this program's directory, only a socket
// whose listener is of this user. The connected descriptor (non-blocking),
// or -1.
int ConnectDirect(const char* address);
