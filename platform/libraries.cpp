/*
 * Answers library requests from a fixed table, after checking the environment for names to be
 * treated as absent.
 */
#include "platform/libraries.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
Library Libraries[] = {
    {"dos.library", LibraryVersion},        {"intuition.library", LibraryVersion},
    {"graphics.library", LibraryVersion},   {"utility.library", LibraryVersion},
    {"icon.library", LibraryVersion},       {"rexxsyslib.library", LibraryVersion},
    {"commodities.library", LibraryVersion},
};

bool MadeMissing(const char* name) {
  const char* list = std::getenv("STAKKO_MISSING_LIBRARIES");
  if (!list) return false;
  // Commas at both ends make only whole names match: "a.library,b.library" becomes
  // ",a.library,b.library,", in which ",b.library," is found but ",library," is not.
  std::string all = std::string(",") + list + ",";
  return all.find(std::string(",") + name + ",") != std::string::npos;
}
}  // namespace

Library* OpenLibrary(const char* name, uint32_t version) {
  if (!name || MadeMissing(name)) return nullptr;
  // The result points into the static table, so repeated opens share one entry and closing has
  // nothing to free.
  for (auto& library : Libraries)
    if (std::strcmp(library.lib_Name, name) == 0) return version <= library.lib_Version ? &library : nullptr;
  return nullptr;
}

void CloseLibrary(Library*) {}
