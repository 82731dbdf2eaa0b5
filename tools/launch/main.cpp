// stakko-launch ICON.desktop: starts the program an icon names, with the
// icon as its start message, as the desktop does. Desktop entries run it as
// "stakko-launch %k".
#include <cstdio>

#include "platform/launch.h"
#include "platform/program.h"

namespace {
const char Help[] =
    "Usage: stakko-launch ENTRY.desktop\n"
    "\n"
    "Starts the program that a desktop entry names in its X-Stakko-Program key\n"
    "as the desktop does: the program then reads its settings from the entry's\n"
    "X-Stakko-ToolTypes key. Desktop entries run it as \"stakko-launch %k\";\n"
    "ENTRY may also be a file:// address. The program beside the launcher is\n"
    "taken first (in a build tree, the build's own), then the one on the PATH.\n"
    "\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "\n"
    "Exit code: the program's own, or 20 when the entry cannot be read or names\n"
    "no program that can run. Manual: man 1 stakko-launch.\n";
}  // namespace

int main(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv, "stakko-launch", Help)) return 0;
  if (argc != 2) {
    std::fprintf(stderr, "%s: usage: %s ENTRY.desktop (see --help)\n", ProgramName(), ProgramName());
    return 20;
  }
  return LaunchFromIcon(ProgramName(), argv[1], STAKKO_BUILD_TREE);
}
