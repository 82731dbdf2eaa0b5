// Starting a program from its icon: the desktop entry runs
// "stakko-launch %k"; the launcher reads the entry's X-Stakko-Program, names
// the icon in STAKKO_ICON (the program's start message) and runs the program
// in its own place.
#pragma once

// Returns only on failure, with a message on standard error; the result is
// then the exit code to use. Who calls: stakko-launch's main.
int LaunchFromIcon(const char* self, const char* icon);
