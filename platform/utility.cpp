// ASCII case folding: commands are ASCII words, and a fixed folding keeps
// both programs' answers independent of the user's locale.
#include "platform/utility.h"

#include <cerrno>
#include <cstdlib>

unsigned char ToLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

int Strnicmp(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    // The cast matters where plain char is signed: byte 0xE9 must count as 233 and sort after the
    // letters, not as a negative number.
    unsigned char x = ToLower(static_cast<unsigned char>(a[i]));
    unsigned char y = ToLower(static_cast<unsigned char>(b[i]));
    if (x != y) return int(x) - int(y);
    // The bytes are equal here, so a zero ends both texts at once and nothing past either end is
    // read.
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
  // The loop below stops at the zero byte, since its range starts at 1.
  if (!text) return "";
  while (static_cast<unsigned char>(*text) >= 1 && static_cast<unsigned char>(*text) <= 32) ++text;
  return text;
}

bool IsWord(const char* rest, const char* word) { return Stricmp(rest, word) == 0; }

size_t ScanDecimal(const char* text, int64_t* value, bool* overflow) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return 0;
  // Counted toward the sign's own limit, so INT64_MIN reads exactly.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t n = 0;
  bool over = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = uint64_t(*p - '0');
    // Tests n * 10 + digit > limit without overflowing. For a positive number at n =
    // 922337203685477580, digit 7 passes and digit 8 sets over. Later digits are still consumed,
    // so the returned length covers the whole run.
    if (over || n > (limit - digit) / 10) over = true;
    else n = n * 10 + digit;
  }
  if (over) n = limit;
  *value = negative ? (n == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(n)) : int64_t(n);
  *overflow = over;
  return size_t(p - text);
}

bool ParseWholeNumber(const char* text, int64_t low, int64_t high, int64_t* value) {
  if (!text) return false;
  int64_t v = 0;
  bool overflow = false;
  const size_t used = ScanDecimal(text, &v, &overflow);
  // Overflow needs its own test, because the clamped value could still lie within low to high.
  if (used == 0 || text[used] != 0 || overflow || v < low || v > high) return false;
  *value = v;
  return true;
}

bool ParseRealNumber(const char* text, double low, double high, double* value) {
  if (!text || !((*text >= '0' && *text <= '9') || *text == '-' || *text == '+' || *text == '.')) return false;
  // strtod sets errno on a range error but never clears it, so an old value would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // For a lone "-" strtod converts nothing and leaves end at text, so *end is not zero.
  if (errno != 0 || *end != 0 || !(v >= low && v <= high)) return false;  // a NaN is in no range
  *value = v;
  return true;
}
