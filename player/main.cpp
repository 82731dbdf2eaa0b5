/*
 * Screens the command line before anything else starts: a help or version request ends with 0, an
 * unknown switch with 10, and only a line that passes both is stored for PlayerMain, whose result
 * becomes the exit code.
 */
#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "platform/program.h"
#include "player/startup.h"

namespace {
// The blank line after the usage lines must stay the first one in the text: main finds the end of
// the usage part by it.
const char Help[] =
    "Usage: stakko-player [PORTNAME] [HOSTNAME] [PRI=n] [FAST] [RECURS] [CXPRI=n] [STRONG]\n"
    "       stakko-player ?\n"
    "\n"
    "The Player plays Stakko: it connects to the game's command port, searches\n"
    "for the best place of each new piece and sends the moves. Start Stakko first.\n"
    "\n"
    "  PORTNAME, P=n  its own public port, at most 21 characters (\"PLAYER\")\n"
    "  HOSTNAME, H=n  the game's command port (\"STAKKO\")\n"
    "  PRI=n          its task priority; the search runs one below it\n"
    "  FAST           all the moves of a piece at once, not one per fall step\n"
    "  RECURS         judge each place by the best follow-up of every piece too\n"
    "  CXPRI=n        the priority of its commodity\n"
    "  STRONG         value each place by the strong evaluation (eight features)\n"
    "  ?              show the template and read the arguments from a line\n"
    "  --help         print this text\n"
    "  --version      print the version\n"
    "\n"
    "Keywords match in any case, as KEY=value or KEY value. Started from its\n"
    "desktop entry it reads the tool types PORTNAME, HOSTNAME, PRI, CX_PRIORITY,\n"
    "FAST, RECURS and STRONG instead. It ends with the game, on Ctrl-C, and on\n"
    "stakko-cx kill \"Stakko Player\". Exit code 0 after a run, 5 when the start\n"
    "failed, 10 for a switch it does not know (a word starting with '-'), 20 when\n"
    "a system library is missing. Manual: man 6 stakko-player.\n";
}  // namespace

int main(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv, "stakko-player", Help)) return 0;
  if (const char* word = FindSwitchWord(argc, argv)) {
    std::fprintf(stderr, "%s: unknown switch \"%s\" (see --help)\n", ProgramName(), word);
    // The match begins at the line feed that ends the second usage line, and the + 1 takes it
    // along, so the blank line is left out. Without such a pair strstr would give null and the
    // length would be meaningless.
    std::fwrite(Help, 1, size_t(std::strstr(Help, "\n\n") - Help + 1), stderr);  // the usage lines
    return 10;
  }
  SetCommandLine(argc, argv);
  return int(PlayerMain());
}
