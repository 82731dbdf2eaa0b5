/*
 * Resolves the icon's path, reads the program's name from the entry, then replaces this process
 * with the first candidate that can be executed. Each exec call returns only on failure, so
 * control falls through to the next place and at last to the PATH.
 */
#include "platform/launch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/desktop_entry.h"

int LaunchFromIcon(const char* self, const char* icon, const char* buildTree) {
  std::string path = icon ? icon : "";
  if (path.rfind("file://", 0) == 0) path = path.substr(7);
  char absolute[PATH_MAX];
  if (path.empty() || !realpath(path.c_str(), absolute)) {
    std::fprintf(stderr, "%s: can't find the icon '%s'\n", self, path.c_str());
    return 20;
  }
  std::string program;
  ReadDesktopEntryValue(absolute, "X-Stakko-Program", &program);  // unreadable: no program
  // A slash is refused, so the entry can give only a bare name, never a path.
  if (program.empty() || program.find('/') != std::string::npos) {
    std::fprintf(stderr, "%s: '%s' names no program (X-Stakko-Program)\n", self, absolute);
    return 20;
  }
  // Set before any exec, because the new program inherits this environment.
  setenv("STAKKO_ICON", absolute, 1);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  char exe[PATH_MAX];
  // readlink writes no terminator; one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    const std::string here = std::string(exe).substr(0, std::string(exe).rfind('/') + 1);
    std::vector<std::string> places = {here};
    // A build tree holds its programs each in its own folder.
    std::vector<std::string> tree;
    // "../..:../../game" becomes "../.." and "../../game"; the first is only tested for
    // CMakeCache.txt, the rest are searched.
    for (std::string rest = buildTree ? buildTree : ""; !rest.empty();) {
      const size_t colon = rest.find(':');
      tree.push_back(rest.substr(0, colon));
      rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    if (!tree.empty() && access((here + tree[0] + "/CMakeCache.txt").c_str(), F_OK) == 0)
      for (size_t i = 1; i < tree.size(); ++i) places.push_back(here + tree[i] + "/");
    for (const std::string& place : places)
      if (access((place + program).c_str(), X_OK) == 0) execv((place + program).c_str(), argv);
  }
  execvp(program.c_str(), argv);
  std::fprintf(stderr, "%s: can't run %s: %s\n", self, program.c_str(), std::strerror(errno));
  return 20;
}
