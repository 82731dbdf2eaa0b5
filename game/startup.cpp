#include "game/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "game/command_port.h"
#include "game/run_game.h"
#include "game/score_keeper.h"
#include "messaging/exec.h"
#include "platform/dos.h"
#include "platform/icon.h"
#include "platform/program.h"
#include "platform/startup.h"
#include "rules/settings.h"

// The build's one version (STAKKO_VERSION, from platform_program).
const char VersionText[] = "$VER:Stakko " STAKKO_VERSION " (2.3.2001)";

char* PORTNAME = nullptr;
char* PUBSCREEN = nullptr;
int32_t SCALE = 0;

namespace {
// Held for the whole run; rexxsyslib.library is the command port's, opened by
// the first command.
NeededLibrary Libraries[] = {
    {"dos.library", 39, nullptr},
    {"intuition.library", 39, nullptr},
    {"graphics.library", 39, nullptr},
    {"utility.library", 39, nullptr},
};

// The number in text, or fallback when it does not parse.
int32_t Number(const char* text, int32_t fallback) {
  int32_t value;
  return StrToLong(text, &value) < 0 ? fallback : value;
}

// With the libraries open: the defaults, the icon's tool types on a desktop
// start, RunGame, then the settings' copies and the command port's library
// given back.
int32_t ReadSettingsAndRun() {
  LEVEL = 3;
  PUBSCREEN = PORTNAME = nullptr;
  HEIGHT = VDOTS = HDOTS = SCALE = 0;
  COLUMNS = 10;
  ROWS = 25;
  ReadIconToolTypes(ReadToolTypes);
  RexxSysBase = nullptr;
  int32_t exitCode = RunGame();
  RecordGameInProgress();
  FreeVec(PORTNAME);
  FreeVec(PUBSCREEN);
  PORTNAME = PUBSCREEN = nullptr;
  CloseLibrary(RexxSysBase);
  RexxSysBase = nullptr;
  return exitCode;
}
}  // namespace

void ReadToolTypes(char** toolTypes) {
  if (const char* v = FindToolType(toolTypes, "COLUMNS")) {
    COLUMNS = Number(v, 10);
    if (COLUMNS <= 3) COLUMNS = 10;
  }
  if (const char* v = FindToolType(toolTypes, "ROWS")) {
    ROWS = Number(v, 25);
    if (ROWS <= 3) ROWS = 25;
  }
  if (const char* v = FindToolType(toolTypes, "PRI")) {
    int32_t pri;
    if (StrToLong(v, &pri) >= 0) SetTaskPri(FindTask(nullptr), int8_t(pri));
  }
  if (const char* v = FindToolType(toolTypes, "PORTNAME")) PORTNAME = CopyText(v);
  if (const char* v = FindToolType(toolTypes, "PUBSCREEN")) PUBSCREEN = CopyText(v);
  if (const char* v = FindToolType(toolTypes, "LEVEL")) {
    LEVEL = Number(v, 3);
    if (LEVEL < 0 || LEVEL > 16) LEVEL = 3;
  }
  if (const char* v = FindToolType(toolTypes, "HEIGHT")) HEIGHT = Number(v, 0);
  if (const char* v = FindToolType(toolTypes, "VDOTS")) VDOTS = Number(v, 0);
  if (const char* v = FindToolType(toolTypes, "HDOTS")) HDOTS = Number(v, 0);
  // A whole number of display pixels per window pixel; anything else fits.
  if (const char* v = FindToolType(toolTypes, "SCALE")) SCALE = std::max(Number(v, 0), int32_t(0));
  // A board too large to address is refused like any other bad size.
  if (!BoardSizeFits(COLUMNS, ROWS)) {
    COLUMNS = 10;
    ROWS = 25;
  }
}

void SayPortInUse(const char* name) {
  bool quote = !*name || std::strchr(name, ' ');
  std::fprintf(stderr, "%s: port %s%s%s is in use; this game will answer once the other ends\n", ProgramName(),
               quote ? "\"" : "", name, quote ? "\"" : "");
}

void ReportError(const char* text) { ShowOneLine("Stakko Error", text); }

int32_t StakkoMain() {
  const ProgramStart start = {Libraries, sizeof Libraries / sizeof Libraries[0], ReadSettingsAndRun};
  return RunProgram(&start);
}
