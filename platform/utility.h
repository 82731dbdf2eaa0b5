// Texts: case-insensitive comparison of commands, folding ASCII letters only
// (bytes above 127 compare as they are), the word of a text, and whole
// decimal numbers.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Reads an optional sign and the decimal digits after it at text. Returns
// the characters read, 0 when no digit came (then *value is unchanged); a
// value past a 64-bit limit stays at that limit, with *overflow set.
// The one reading of digits: StrToLong (dos) and ParseWholeNumber.
size_t ScanDecimal(const char* text, int64_t* value, bool* overflow);

// Whether text is a whole number and nothing else (a sign, digits; no
// blanks) from low to high; then *value is set, else it is unchanged.
// Who calls: the tools' options and every file of numbers they read.
bool ParseWholeNumber(const char* text, int64_t low, int64_t high, int64_t* value);
// The same for a decimal real number ("2.5", "1e3"; no blanks, no "nan").
bool ParseRealNumber(const char* text, double low, double high, double* value);
