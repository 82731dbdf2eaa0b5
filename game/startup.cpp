#include "game/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "game/run_game.h"
#include "game/score_keeper.h"
#include "messaging/exec.h"
#include "platform/dos.h"
#include "platform/icon.h"
#include "platform/intuition.h"
#include "platform/libraries.h"
#include "platform/startup.h"
#include "game/command_port.h"
#include "rules/settings.h"

const char VersionText[] = "$VER:Stakko 1.2 (2.3.2001)";

char* PORTNAME = nullptr;
char* PUBSCREEN = nullptr;
int32_t SCALE = 0;

namespace {
WBStartup* StartMessage = nullptr;  // held on a desktop start: the start mode
Library* DOSBase = nullptr;
Library* IntuitionBase = nullptr;
Library* GfxBase = nullptr;
Library* UtilityBase = nullptr;

char* CopyText(const char* text) {
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(AllocVec(length + 1, MEMF_PUBLIC));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;  // null: the setting is treated as absent
}

// The number in text, or fallback when it does not parse.
int32_t Number(const char* text, int32_t fallback) {
  int32_t value;
  return StrToLong(text, &value) < 0 ? fallback : value;
}

bool OpenLibraries() {
  DOSBase = OpenLibrary("dos.library", 39);
  if (DOSBase) IntuitionBase = OpenLibrary("intuition.library", 39);
  if (IntuitionBase) GfxBase = OpenLibrary("graphics.library", 39);
  if (GfxBase) UtilityBase = OpenLibrary("utility.library", 39);
  return UtilityBase != nullptr;
}

void CloseLibraries() {
  CloseLibrary(RexxSysBase);
  RexxSysBase = nullptr;
  CloseLibrary(UtilityBase);
  CloseLibrary(GfxBase);
  CloseLibrary(IntuitionBase);
  CloseLibrary(DOSBase);
  UtilityBase = GfxBase = IntuitionBase = DOSBase = nullptr;
}

void ReadIcon() {
  CurrentDir(StartMessage->sm_ArgList[0].wa_Lock);
  Library* IconBase = OpenLibrary("icon.library", 0);
  if (!IconBase) return;
  if (DiskObject* icon = GetDiskObject(StartMessage->sm_ArgList[0].wa_Name)) {
    ReadToolTypes(icon->do_ToolTypes);
    FreeDiskObject(icon);
  }
  CloseLibrary(IconBase);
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
  std::fprintf(stderr, "stakko: port %s%s%s is in use; this game will answer once the other ends\n",
               quote ? "\"" : "", name, quote ? "\"" : "");
}

void ReportError(const char* text) { ShowOneLine(StartMessage, "Stakko Error", text); }

int32_t StakkoMain() {
  Process* process = FindProcess();
  StartMessage = TakeStartMessage(process);
  int32_t exitCode = RETURN_FAIL;
  if (OpenLibraries()) {
    LEVEL = 3;
    PUBSCREEN = PORTNAME = nullptr;
    HEIGHT = VDOTS = HDOTS = SCALE = 0;
    COLUMNS = 10;
    ROWS = 25;
    if (StartMessage) ReadIcon();
    RexxSysBase = nullptr;
    exitCode = RunGame();
    RecordGameInProgress();
    FreeVec(PORTNAME);
    FreeVec(PUBSCREEN);
    PORTNAME = PUBSCREEN = nullptr;
  }
  CloseLibraries();
  if (StartMessage) {
    Forbid();  // never permitted: the program ends here
    ReplyMsg(&StartMessage->sm_Message);
  }
  return exitCode;
}
