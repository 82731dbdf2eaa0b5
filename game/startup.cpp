#include "game/startup.h"

#include <algorithm>
#include <cstdint>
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

// Whether text starts with a number, as Number takes it.
bool IsNumber(const char* text) {
  int32_t value;
  return StrToLong(text, &value) >= 0;
}

// One line on standard error for a setting whose text was not taken: what
// it should have been and what is used instead.
void SayNotTaken(const char* name, const char* text, const char* wanted, const char* used) {
  std::fprintf(stderr, "%s: %s=%s is not %s; %s\n", ProgramName(), name, text, wanted, used);
}

// A whole-number setting with its lowest and highest value: the number, or
// the default, said once, when the text gives none in range.
int32_t RangedNumber(const char* name, const char* text, int32_t low, int32_t high, int32_t fallback) {
  int32_t value = Number(text, fallback);
  if (IsNumber(text) && value >= low && value <= high) return value;
  char wanted[64], used[64];
  if (high == INT32_MAX) std::snprintf(wanted, sizeof wanted, "a number above %d", int(low) - 1);
  else std::snprintf(wanted, sizeof wanted, "a number from %d to %d", int(low), int(high));
  std::snprintf(used, sizeof used, "%s is %d", name, int(fallback));
  SayNotTaken(name, text, wanted, used);
  return fallback;
}

// A number of pixels that may be left to the computation (0).
int32_t PixelNumber(const char* name, const char* text) {
  if (!IsNumber(text)) SayNotTaken(name, text, "a number", "it is computed");
  return Number(text, 0);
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
  if (const char* v = FindToolType(toolTypes, "COLUMNS")) COLUMNS = RangedNumber("COLUMNS", v, 4, INT32_MAX, 10);
  if (const char* v = FindToolType(toolTypes, "ROWS")) ROWS = RangedNumber("ROWS", v, 4, INT32_MAX, 25);
  if (const char* v = FindToolType(toolTypes, "PRI")) {
    int32_t pri;
    if (StrToLong(v, &pri) >= 0) SetTaskPri(FindTask(nullptr), int8_t(pri));
    else SayNotTaken("PRI", v, "a number", "the priority stays");
  }
  if (const char* v = FindToolType(toolTypes, "PORTNAME")) PORTNAME = CopyText(v);
  if (const char* v = FindToolType(toolTypes, "PUBSCREEN")) PUBSCREEN = CopyText(v);
  if (const char* v = FindToolType(toolTypes, "LEVEL")) LEVEL = RangedNumber("LEVEL", v, 0, 16, 3);
  if (const char* v = FindToolType(toolTypes, "HEIGHT")) HEIGHT = PixelNumber("HEIGHT", v);
  if (const char* v = FindToolType(toolTypes, "VDOTS")) VDOTS = PixelNumber("VDOTS", v);
  if (const char* v = FindToolType(toolTypes, "HDOTS")) HDOTS = PixelNumber("HDOTS", v);
  // A whole number of display pixels per window pixel; anything else fits.
  if (const char* v = FindToolType(toolTypes, "SCALE")) {
    SCALE = std::max(Number(v, 0), int32_t(0));
    if (!IsNumber(v) || Number(v, 0) < 0)
      SayNotTaken("SCALE", v, "a whole number", "the scale is fitted to the display");
  }
  // A board too large to address is refused like any other bad size.
  if (!BoardSizeFits(COLUMNS, ROWS)) {
    std::fprintf(stderr, "%s: a board of %d x %d cells is too large; it is 10 x 25\n", ProgramName(), int(COLUMNS),
                 int(ROWS));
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
