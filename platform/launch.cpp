/*
 * Resolves an icon argument to an absolute path, reads the program's name from that desktop entry
 * and replaces the current process with it. A successful exec never returns, so whatever follows
 * one runs only on failure.
 */
#include "platform/launch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/desktop_entry.h"

int LaunchFromIcon(const char* self, const char* icon) {
  std::string path = icon ? icon : "";
  if (path.rfind("file://", 0) == 0) path = path.substr(7);
  char absolute[PATH_MAX];
  if (path.empty() || !realpath(path.c_str(), absolute)) {
    std::fprintf(stderr, "%s: can't find the icon '%s'\n", self, path.c_str());
    return 20;
  }
  std::string program;
  ReadDesktopEntryValue(absolute, "X-Stakko-Program", &program);  // unreadable: no program
  // The name must hold no slash: it is appended to a directory below, and execvp searches PATH
  // only for a bare name.
  if (program.empty() || program.find('/') != std::string::npos) {
    std::fprintf(stderr, "%s: '%s' names no program (X-Stakko-Program)\n", self, absolute);
    return 20;
  }
  setenv("STAKKO_ICON", absolute, 1);
  // The program beside the launcher first, so a build tree runs its own.
  char exe[PATH_MAX];
  // readlink writes no terminator, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string beside = exe;
    beside = beside.substr(0, beside.rfind('/') + 1) + program;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (access(beside.c_str(), X_OK) == 0) execv(beside.c_str(), argv);
  }
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  execvp(program.c_str(), argv);
  std::fprintf(stderr, "%s: can't run %s: %s\n", self, program.c_str(), std::strerror(errno));
  return 20;
}
