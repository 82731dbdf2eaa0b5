#include "platform/icon.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/desktop_entry.h"

namespace {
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
}  // namespace

DiskObject* GetDiskObject(const char* name) {
  if (!name) return nullptr;
  std::string path = name;
  if (path.size() < 8 || path.compare(path.size() - 8, 8, ".desktop") != 0) path += ".desktop";
  std::string value;
  if (!ReadDesktopEntryValue(path, "X-Stakko-ToolTypes", &value)) return nullptr;
  std::vector<std::string> types = SplitToolTypes(value);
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
