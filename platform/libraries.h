// The system libraries a program opens at start-up. Each service here is
// linked in, so opening one only checks its name and version; a library can
// be made missing for tests by naming it in STAKKO_MISSING_LIBRARIES
// (comma-separated, e.g. "graphics.library").
#pragma once
#include <cstdint>

struct Library {
  const char* lib_Name;
  uint16_t lib_Version;
};

constexpr uint16_t LibraryVersion = 40;  // every library here

// The library of that name at `version` or higher, or null when it is
// unknown, older, or made missing. Who calls: program start-up.
Library* OpenLibrary(const char* name, uint32_t version);
void CloseLibrary(Library* library);  // null does nothing
