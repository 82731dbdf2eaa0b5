// Files kept between runs: where they live, reading them whole, replacing
// them so that a crash never leaves half a file, setting a damaged one
// aside, and the lock two programs take on a directory they both write.
// Failures return false (or an empty text) with the reason in *why.
#pragma once
#include <string>

// The program's own data directory: $XDG_DATA_HOME/<name> when that is an
// absolute path, else $HOME/.local/share/<name> (the home from the password
// database when HOME is unset); empty when there is none.
std::string DataDirectory(const char* name);

// Creates the directory and any missing parents (mode 0700); true when it
// exists afterwards.
bool MakeDirectories(const std::string& path, std::string* why);

// The whole file into *text. Returns 1 when read, 0 when there is no such
// file (*text empty), -1 when it could not be read.
int ReadWholeFile(const std::string& path, std::string* text, std::string* why);

// Writes text to a new file of a name of its own beside path (so writers of
// one path at once never meet), flushes it to the disk and renames it over
// path; the directory entry is flushed too. The file is readable by all
// (0644). On failure path is as it was and the new file is gone; a path that
// is there but no regular file (a device, a directory) is refused untouched.
// The one way files are replaced: the best scores and every tuner file.
bool ReplaceFileAtomically(const std::string& path, const std::string& text, std::string* why);

// Renames path to the first free name of path.damaged, path.damaged.1, ...,
// never over another file. Returns the new name, empty on failure.
std::string SetFileAside(const std::string& path, std::string* why);

// An exclusive lock on a directory, held until UnlockDirectory: the lock
// holders take turns. Returns a handle, -1 on failure.
int LockDirectory(const std::string& path, std::string* why);
void UnlockDirectory(int handle);

// The local time now, as "2024-05-01T12:34:56+02:00".
std::string LocalDateTime();
