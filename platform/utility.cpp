// ASCII case folding: commands are ASCII words, and a fixed folding keeps
// both programs' answers independent of the user's locale.
#include "platform/utility.h"

unsigned char ToLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

int Strnicmp(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    unsigned char x = ToLower(static_cast<unsigned char>(a[i]));
    unsigned char y = ToLower(static_cast<unsigned char>(b[i]));
    if (x != y) return int(x) - int(y);
    if (x == 0) return 0;
  }
  return 0;
}

int Stricmp(const char* a, const char* b) {
  for (size_t i = 0;; i++) {
    unsigned char x = ToLower(static_cast<unsigned char>(a[i]));
    unsigned char y = ToLower(static_cast<unsigned char>(b[i]));
    if (x != y) return int(x) - int(y);
    if (x == 0) return 0;
  }
}

const char* SkipLeadingBlanks(const char* text) {
  if (!text) return "";
  while (static_cast<unsigned char>(*text) >= 1 && static_cast<unsigned char>(*text) <= 32) ++text;
  return text;
}

bool IsWord(const char* rest, const char* word) { return Stricmp(rest, word) == 0; }
