/*
 * Turns the command line into one of three outcomes: a help or version answer with exit code 0, a
 * refusal of an unknown switch with exit code 10, or a run of the Player whose return value
 * becomes the exit code. The first two return before the command line is stored, so neither
 * reaches PlayerMain.
 */
#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "platform/program.h"
#include "player/startup.h"

namespace {
// The first blank line in this text is also a marker: main cuts the text there to get the short
// usage shown with an unknown switch. Keep one directly after the usage lines, and none among
// them, since the search for it is not checked for null.
const char Help[] =
    "Usage: stakko-player [PORTNAME] [HOSTNAME] [PRI=n] [FAST] [RECURS] [CXPRI=n]\n"
    "                     [STRONG] [WEIGHTS=file]\n"
    "       stakko-player ?\n"
    "\n"
    "The Player plays Stakko: it connects to the game's command port, searches\n"
    "for the best place of each new piece and sends the moves. Start Stakko first.\n"
    "\n"
    "  PORTNAME, P=n  its own public port (\"PLAYER\"), at most 21 characters: it\n"
    "                 names itself to the game with \"CONNECT\" and that many\n"
    "  HOSTNAME, H=n  the game's command port (\"STAKKO\")\n"
    "  PRI=n          its task priority; the search runs one below it\n"
    "  FAST           all the moves of a piece at once, not one per fall step\n"
    "  RECURS         judge each place by the best follow-up of every piece too\n"
    "  CXPRI=n        the priority of its commodity\n"
    "  STRONG         value each place by the strong evaluation (sixteen features)\n"
    "  WEIGHTS=file   the strong evaluation's weights: a file of \"name value\"\n"
    "                 lines, or bcts (without it, the built-in table)\n"
    "  ?              show the template and read the arguments from a line\n"
    "  --help         print this text\n"
    "  --version      print the version\n"
    "\n"
    "Keywords match in any case, as KEY=value or KEY value. Arguments the\n"
    "template refuses are answered with the platform's text for the fault (such\n"
    "as \"wrong number of arguments\"), and the Player runs with the defaults.\n"
    "Started from its desktop entry it reads the tool types PORTNAME, HOSTNAME,\n"
    "PRI, CX_PRIORITY, FAST, RECURS, STRONG and WEIGHTS instead. A Player whose\n"
    "port name another one holds says so and plays once that one ends. It ends\n"
    "with the game, on Ctrl-C, and on stakko-cx kill \"Stakko Player\". Exit code\n"
    "0 after a run, 5 when the start failed, 10 for a switch it does not know (a\n"
    "word starting with '-'), 20 when a system library is missing.\n"
    "Manual: man 6 stakko-player.\n";
}  // namespace

int main(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv, "stakko-player", Help)) return 0;
  // Comes after the help and version check, so a command line answered there is never refused
  // here.
  if (const char* word = FindSwitchWord(argc, argv)) {
    std::fprintf(stderr, "%s: unknown switch \"%s\" (see --help)\n", ProgramName(), word);
    // The length runs from the start of Help up to the first of the two newlines, and the + 1
    // takes that newline in: three whole lines go out, without the blank one after them.
    std::fwrite(Help, 1, size_t(std::strstr(Help, "\n\n") - Help + 1), stderr);  // the usage lines
    return 10;
  }
  // Must come before PlayerMain, which is given no arguments of its own.
  SetCommandLine(argc, argv);
  return int(PlayerMain());
}
