/*
 * Scans the file line by line, tracking whether the current line lies in the wanted group, and
 * overwrites the result at each match.
 */
#include "platform/desktop_entry.h"

#include <fstream>

namespace {
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t\r");
  // A blank line leaves a at npos, where substr would throw, so it is answered first.
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
}  // namespace

bool ReadDesktopEntryValue(const std::string& path, const char* key, std::string* value) {
  value->clear();
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  bool inEntry = false;
  while (std::getline(file, line)) {
    std::string t = Trim(line);
    if (!t.empty() && t[0] == '[') {
      inEntry = t == "[Desktop Entry]";
      continue;
    }
    size_t eq = t.find('=');
    if (inEntry && eq != std::string::npos && Trim(t.substr(0, eq)) == key) *value = Trim(t.substr(eq + 1));
  }
  return true;
}
