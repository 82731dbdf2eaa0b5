// Starting a program from its icon: the desktop entry runs
// "stakko-launch %k"; the launcher reads the entry's X-Stakko-Program, names
// the icon in STAKKO_ICON (the program's start message) and runs the program
// in its own place.
#pragma once

// The program is looked for beside the launcher, then, when the launcher
// is in its build tree, in the tree's folders of the programs, then on the
// PATH. buildTree names the tree, relative to the launcher's folder, ':'
// apart: its root (where CMakeCache.txt is), then each folder of programs
// ("../..:../../game:../../player"); empty for none. Returns only on
// failure, with a message on standard error; the result is then the exit
// code to use. Who calls: stakko-launch's main.
int LaunchFromIcon(const char* self, const char* icon, const char* buildTree);
