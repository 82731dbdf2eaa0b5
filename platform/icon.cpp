#include "platform/icon.h"

#include <strings.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {
const char ToolTypesKey[] = "X-Stakko-ToolTypes";

// One tool type list from the key's value, unescaping "\;" and "\\". An
// item ends at a zero byte, as every text does; an empty one is none.
std::vector<std::string> SplitToolTypes(const std::string& value) {
  std::vector<std::string> list;
  std::string item;
  auto add = [&] {
    item.resize(std::strlen(item.c_str()));
    if (!item.empty()) list.push_back(item);
    item.clear();
  };
  for (size_t i = 0; i < value.size(); ++i) {
    char ch = value[i];
    if (ch == '\\' && i + 1 < value.size()) {
      char e = value[++i];
      item += e == 's' ? ' ' : e;  // "\s" is a blank in desktop entries
    } else if (ch == ';') {
      add();
    } else {
      item += ch;
    }
  }
  add();
  return list;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
}  // namespace

DiskObject* GetDiskObject(const char* name) {
  if (!name) return nullptr;
  std::string path = name;
  if (path.size() < 8 || path.compare(path.size() - 8, 8, ".desktop") != 0) path += ".desktop";
  std::ifstream file(path);
  if (!file) return nullptr;
  std::vector<std::string> types;
  std::string line;
  bool inEntry = false;
  while (std::getline(file, line)) {
    std::string t = Trim(line);
    if (!t.empty() && t[0] == '[') {
      inEntry = t == "[Desktop Entry]";
      continue;
    }
    size_t eq = t.find('=');
    if (!inEntry || eq == std::string::npos || Trim(t.substr(0, eq)) != ToolTypesKey) continue;
    types = SplitToolTypes(t.substr(eq + 1));  // the last such key wins
  }
  // One block: the pointer array, then the texts.
  size_t bytes = (types.size() + 1) * sizeof(char*) + sizeof(DiskObject);
  for (const auto& s : types) bytes += s.size() + 1;
  char* block = new char[bytes];
  auto* object = reinterpret_cast<DiskObject*>(block);
  object->do_ToolTypes = reinterpret_cast<char**>(block + sizeof(DiskObject));
  char* text = reinterpret_cast<char*>(object->do_ToolTypes + types.size() + 1);
  for (size_t i = 0; i < types.size(); ++i) {
    std::memcpy(text, types[i].c_str(), types[i].size() + 1);
    object->do_ToolTypes[i] = text;
    text += types[i].size() + 1;
  }
  object->do_ToolTypes[types.size()] = nullptr;
  return object;
}

void FreeDiskObject(DiskObject* object) { delete[] reinterpret_cast<char*>(object); }

const char* FindToolType(char** toolTypes, const char* name) {
  if (!toolTypes || !name) return nullptr;
  size_t n = std::strlen(name);
  for (char** p = toolTypes; *p; ++p) {
    const char* entry = *p;
    if (strncasecmp(entry, name, n) != 0) continue;
    if (entry[n] == '=') return entry + n + 1;
    if (entry[n] == '\0') return entry + n;
  }
  return nullptr;
}
