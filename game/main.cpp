// stakko: the game. A shell start reads no settings and no arguments but
// --help, --version and --scores; a desktop start (through stakko-launch)
// reads the icon's tool types.
#include <cstring>

#include "game/score_keeper.h"
#include "game/startup.h"
#include "platform/program.h"

namespace {
// Adjacent literals join into one string. Facts in it are repeated by hand and must follow the
// code: OpenPorts falls back to "STAKKO", and RunGame returns 5 for a failed set-up.
const char Help[] =
    "Usage: stakko [--scores | --help | --version]\n"
    "\n"
    "Stakko, a falling-block puzzle game, in a window on the desktop. Space\n"
    "starts the fall and drops the piece, the cursor keys (or 4, 5, 6) move and\n"
    "turn it, p pauses, + and - change the level, / starts a new game, Esc ends.\n"
    "\n"
    "Started from a shell it reads no settings and no other arguments: 10 x 25\n"
    "cells, level 3, the command port \"STAKKO\". Started from its desktop entry\n"
    "(stakko-launch stakko.desktop) it reads the entry's X-Stakko-ToolTypes:\n"
    "COLUMNS, ROWS, LEVEL, PORTNAME, PUBSCREEN, HEIGHT, VDOTS, HDOTS, SCALE, PRI.\n"
    "\n"
    "  --scores   print the best scores: the ten best of each board size, kept\n"
    "             in $XDG_DATA_HOME/stakko/scores (~/.local/share/stakko/scores)\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "\n"
    "Other programs steer the game through its command port on the session bus\n"
    "(stakko-send, stakko-player). Exit code 0 after a game, 5 when the start\n"
    "failed, 20 when a system library is missing. Manual: man 6 stakko.\n";
}  // namespace

// Requests that only print are settled before the game starts, so they open no window or port.
int main(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv, "stakko", Help)) return 0;
  // The scan stops at "--" and skips other words: "stakko x --scores" prints the table, while
  // "stakko -- --scores" goes on to the game. PrintBestScores gives the exit code, 5 when the file
  // can't be read or is damaged.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (!std::strcmp(argv[i], "--scores")) return PrintBestScores();
  return StakkoMain();
}
