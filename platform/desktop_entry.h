// The one reader of desktop entry files, for the icon's tool types and the
// launcher's program name.
#pragma once
#include <string>

// The value of `key` in the file's "[Desktop Entry]" group. Lines are read
// without their leading and trailing blanks and carriage return, and the
// blanks around the '=' belong neither to the key nor to the value, as the
// desktop entry format has it; the next group header ends the group.
// When the key stands more than once the last one wins; absent, the value is
// empty. False when the file cannot be read. Who calls: GetDiskObject and
// LaunchFromIcon.
bool ReadDesktopEntryValue(const std::string& path, const char* key, std::string* value);
