// Case-insensitive comparison of command texts, folding ASCII letters only
// (bytes above 127 compare as they are).
#pragma once

#include <cstddef>

// <0, 0 or >0 as a sorts before, equal to or after b ignoring case.
// Called by the command handlers of both programs.
int Stricmp(const char* a, const char* b);
// The same over at most n bytes.
int Strnicmp(const char* a, const char* b, size_t n);
// The ASCII lower-case form of one byte.
unsigned char ToLower(unsigned char c);
