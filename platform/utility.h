// Command texts: case-insensitive comparison, folding ASCII letters only
// (bytes above 127 compare as they are), and the word of a text.
#pragma once

#include <cstddef>

// <0, 0 or >0 as a sorts before, equal to or after b ignoring case.
// Called by the command handlers of both programs.
int Stricmp(const char* a, const char* b);
// The same over at most n bytes.
int Strnicmp(const char* a, const char* b, size_t n);
// The ASCII lower-case form of one byte.
unsigned char ToLower(unsigned char c);

// The rest of a command or notice text once its leading bytes 1 to 32
// (control characters and blanks) are skipped; the empty text for a message
// that carries none (nullptr). Called by the command handlers of both
// programs before they compare the text with their words.
const char* SkipLeadingBlanks(const char* text);
// Whether that rest is the word, ignoring case: the whole rest, so a
// trailing blank prevents a match. Both end at their first zero byte.
bool IsWord(const char* rest, const char* word);
