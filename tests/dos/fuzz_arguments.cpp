// The command template and the tool types with input of any bytes: ReadArgs
// over any words (and the line typed after "?") against the Player's
// template or any other, and the desktop-entry reader over any file. A failed
// parse must leave every slot as it was; a good one must fill each slot with
// what its item takes; every tool type found must lie inside the list. The
// same file goes to the key reader, with the words as its keys, and each
// word to both number readers, which must agree where both take it.
//
// Input: sections split at zero bytes: the words (one per line), the line
// read after a lone "?", the template (empty: the Player's), and the rest is
// the desktop entry file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/icon.h"
#include "platform/key_values.h"
#include "platform/utility.h"

namespace {

const char PlayerTemplate[] = "P=PORTNAME,H=HOSTNAME,PRI/N/K,FAST/S,RECURS/S,CXPRI/N/K";
constexpr size_t MaxItems = 32;
constexpr intptr_t Untouched = 0x5a5a0000;

// On the memory file system: one file written and read per input.
std::string Scratch(const char* what) { return "/dev/shm/stakko-fuzz-" + std::to_string(getpid()) + what; }

void Check(bool ok) {
  if (!ok) std::abort();
}

// What one template item takes: 'S' a switch, 'N' a number, 'T' a text.
std::vector<char> ItemKinds(const std::string& templ) {
  std::vector<char> kinds(1, 'T');
  for (size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] == ',') kinds.push_back('T');
    else if (templ[i] == '/' && i + 1 < templ.size()) {
      char option = char(templ[i + 1] & ~0x20);
      if (option == 'S' || (option == 'N' && kinds.back() != 'S')) kinds.back() = option;
    }
  }
  return kinds;
}

void CheckReadArgs(std::vector<std::string> words, const std::string& typed, const std::string& templ) {
  std::vector<char> kinds = ItemKinds(templ);
  if (kinds.size() > MaxItems) return;
  if (words.size() == 1 && words[0] == "?") {
    std::ofstream(Scratch(".line"), std::ios::binary) << typed << "\n";
    Check(std::freopen(Scratch(".line").c_str(), "r", stdin) != nullptr);
    std::cin.clear();
  }
  std::vector<char*> argv = {const_cast<char*>("fuzz")};
  for (auto& w : words) argv.push_back(w.data());
  SetCommandLine(int(argv.size()), argv.data());
  intptr_t slots[MaxItems];
  for (size_t i = 0; i < MaxItems; ++i) slots[i] = Untouched + intptr_t(i);
  RDArgs* args = ReadArgs(templ.c_str(), slots, nullptr);
  if (!args) {
    Check(IoErr() != 0);
    for (size_t i = 0; i < MaxItems; ++i) Check(slots[i] == Untouched + intptr_t(i));
    return;
  }
  Check(IoErr() == 0);
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (slots[i] == Untouched + intptr_t(i)) continue;  // not given
    if (kinds[i] == 'S') Check(slots[i] == 1);
    else if (kinds[i] == 'N') {
      volatile int32_t number = *reinterpret_cast<const int32_t*>(slots[i]);  // a real int32_t, or ASan says so
      (void)number;
    }
    else Check(std::strlen(reinterpret_cast<const char*>(slots[i])) < 1u << 20);
  }
  for (size_t i = kinds.size(); i < MaxItems; ++i) Check(slots[i] == Untouched + intptr_t(i));
  FreeArgs(args);
}

void CheckToolTypes(const char* file, size_t length, const std::vector<std::string>& words) {
  const std::string path = Scratch(".desktop");
  std::ofstream(path, std::ios::binary).write(file, std::streamsize(length));
  DiskObject* icon = GetDiskObject(path.c_str());
  Check(icon != nullptr);
  std::vector<std::pair<const char*, size_t>> entries;
  for (char** p = icon->do_ToolTypes; *p; ++p) {
    Check(**p != 0);  // an empty item is no tool type
    entries.push_back({*p, std::strlen(*p)});
  }
  std::vector<std::string> names = {"COLUMNS", "ROWS", "PRI", "PORTNAME", "PUBSCREEN", "LEVEL", "HEIGHT",
                                    "VDOTS",   "HDOTS", "HOSTNAME", "CX_PRIORITY", "FAST", "RECURS", ""};
  names.insert(names.end(), words.begin(), words.end());
  for (const auto& name : names) {
    const char* value = FindToolType(icon->do_ToolTypes, name.c_str());
    if (!value) continue;
    bool inside = false;
    for (const auto& [entry, size] : entries)
      if (value >= entry + name.size() && value <= entry + size) inside = true;
    Check(inside);
  }
  Check(FindToolType(nullptr, "FAST") == nullptr);
  FreeDiskObject(icon);
}

// The words as keys, each with as many values as its length says (up to
// three), the even ones required: a text read must hold what they say, a
// refused one says where.
void CheckKeyText(const std::string& text, const std::vector<std::string>& words) {
  std::vector<KeyRule> rules;
  for (size_t i = 0; i < words.size() && i < 8; ++i)
    rules.push_back({words[i], int32_t(words[i].size() % 4), i % 2 == 0});
  KeyText read;
  std::string why;
  if (!ReadKeyText("f", text, rules, &read, &why)) {
    Check(why.rfind("f:", 0) == 0 && why.size() > 3 && why[2] >= '0' && why[2] <= '9');
    return;
  }
  for (size_t r = 0; r < rules.size(); ++r) {
    Check(read.lines[r] >= 0 && read.lines[r] <= read.lastLine);
    if (read.lines[r] == 0) {
      // Not given: only a rule some earlier one of the same key shadows, or one not required.
      bool shadowed = false;
      for (size_t q = 0; q < r; ++q) shadowed = shadowed || rules[q].key == rules[r].key;
      Check(!rules[r].required || shadowed);
      continue;
    }
    Check(read.values[r].size() == size_t(rules[r].values));
    int64_t number = 0;
    KeyNumber(read, rules[r].key, 0, INT64_MIN, INT64_MAX, &number, &why);
  }
}

// The strict reading takes a word only where the shell's reading takes all
// of it, to the same value.
void CheckNumbers(const std::string& word) {
  int64_t strict = 0;
  int32_t lenient = 0;
  if (!ParseWholeNumber(word.c_str(), INT32_MIN, INT32_MAX, &strict)) return;
  Check(StrToLong(word.c_str(), &lenient) == int32_t(word.size()) && lenient == strict);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The prompt of "?" goes to standard output: keep the fuzzer's log clean.
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  std::atexit([] {
    std::remove(Scratch(".line").c_str());
    std::remove(Scratch(".desktop").c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* at = reinterpret_cast<const char*>(data);
  const char* end = at + size;
  auto section = [&]() {
    const char* zero = static_cast<const char*>(std::memchr(at, 0, size_t(end - at)));
    std::string text(at, zero ? zero : end);
    at = zero ? zero + 1 : end;
    return text;
  };
  std::string wordText = section(), typed = section(), templ = section();
  std::vector<std::string> words;
  for (size_t from = 0; from < wordText.size();) {
    size_t line = wordText.find('\n', from);
    if (line == std::string::npos) line = wordText.size();
    words.push_back(wordText.substr(from, line - from));
    from = line + 1;
  }
  CheckReadArgs(words, typed, templ.empty() ? PlayerTemplate : templ);
  CheckToolTypes(at, size_t(end - at), words);
  CheckKeyText(std::string(at, end), words);
  for (const std::string& word : words) CheckNumbers(word);
  return 0;
}
