/*
 * Copies a format to a string and hands each percent sign to FormatOne, which converts one
 * argument and advances the shared slot pointer. The arguments carry no types, so the format must
 * match what the caller stored in each slot.
 */
#include "platform/format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {
// One formatted argument of es_TextFormat; returns the format after it.
const char* FormatOne(const char* f, const uintptr_t** slot, std::string* out) {
  bool left = false;
  char padChar = ' ';
  for (; *f == '-' || *f == '0'; ++f) {
    if (*f == '-') left = true;
    else padChar = '0';
  }
  size_t width = 0;
  // Capping after every digit keeps a long run of digits from overflowing or asking for huge
  // padding.
  for (; *f >= '0' && *f <= '9'; ++f) width = std::min<size_t>(width * 10 + size_t(*f - '0'), 256);
  if (*f == 'l') ++f;
  std::string text;
  char buf[32];
  uintptr_t v = *slot ? **slot : 0;
  switch (*f) {
    case 's':
      text = v ? reinterpret_cast<const char*>(v) : "";
      break;
    case 'd':
      std::snprintf(buf, sizeof buf, "%ld", long(intptr_t(v)));
      text = buf;
      break;
    case 'u':
      std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(v));
      text = buf;
      break;
    case 'x':
      std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(v));
      text = buf;
      break;
    case '%':
      out->push_back('%');
      // Returns before the slot advances, so "%%" uses up no argument.
      return f + 1;
    default:
      out->push_back('%');
      return f;  // not a conversion: shown as it stands
  }
  if (*slot) ++*slot;
  // With 7 as the argument, "%03ld" gives "007" and "%-3ld" gives "7" and two blanks.
  std::string pad(width > text.size() ? width - text.size() : 0, left ? ' ' : padChar);
  *out += left ? text + pad : pad + text;
  return f + 1;
}
}  // namespace

std::string FormatText(const char* format, const void* args) {
  std::string out;
  const uintptr_t* slot = static_cast<const uintptr_t*>(args);
  for (const char* f = format ? format : ""; *f;) {
    if (*f != '%') {
      out.push_back(*f++);
      continue;
    }
    f = FormatOne(f + 1, &slot, &out);
  }
  return out;
}

