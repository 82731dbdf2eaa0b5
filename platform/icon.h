// icon services: a program's icon is its desktop entry file, and its tool
// types are the ';'-separated list in the entry's X-Stakko-ToolTypes key:
//   X-Stakko-ToolTypes=COLUMNS=12;LEVEL=5;FAST;
// A literal ';' in a value is written "\;" and a backslash "\\". An item
// ends at a zero byte, and an empty item is no tool type.
#pragma once

struct DiskObject {
  char** do_ToolTypes;  // output: null-terminated list of "NAME=value" or "NAME"
};

// Loads the icon `name` from the current directory: the file itself when it
// ends in ".desktop", else name + ".desktop". Null when it cannot be read.
DiskObject* GetDiskObject(const char* name);
void FreeDiskObject(DiskObject* object);  // null does nothing

// The text after "NAME=" in the tool types (names match in any case), the
// empty text for a bare "NAME", or null when the name is absent.
const char* FindToolType(char** toolTypes, const char* name);
