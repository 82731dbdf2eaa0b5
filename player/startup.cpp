#include "player/startup.h"

#include <cstring>

#include "messaging/exec.h"
#include "platform/dos.h"
#include "platform/icon.h"
#include "platform/intuition.h"
#include "platform/libraries.h"
#include "platform/startup.h"
#include "player/run_player.h"
#include "search/search_task.h"

const char VersionText[] = "$VER:Player 1.3 (2.3.2001)";

PlayerSettingsRecord PlayerSettings;

namespace {
constexpr char Template[] = "P=PORTNAME,H=HOSTNAME,PRI/N/K,FAST/S,RECURS/S,CXPRI/N/K,STRONG/S";
enum Slot { SlotPortName, SlotHostName, SlotPri, SlotFast, SlotRecurs, SlotCxPri, SlotStrong, SlotCount };
constexpr char DefaultPortName[] = "PLAYER";
constexpr char DefaultHostName[] = "STAKKO";

WBStartup* StartMessage = nullptr;  // held on a desktop start: the start mode
char* PortNameCopy = nullptr;       // tool type copies, owned here
char* HostNameCopy = nullptr;

// Opened in this order, closed in reverse; the lowest version of each.
struct NeededLibrary {
  const char* name;
  uint32_t version;
  Library* base;
};
NeededLibrary Libraries[] = {
    {"dos.library", 36, nullptr},        {"intuition.library", 36, nullptr}, {"utility.library", 36, nullptr},
    {"rexxsyslib.library", 0, nullptr},  {"commodities.library", 36, nullptr},
};

bool OpenLibraries() {
  for (auto& library : Libraries) {
    library.base = OpenLibrary(library.name, library.version);
    if (!library.base) return false;
  }
  return true;
}

void CloseLibraries() {
  for (size_t i = sizeof Libraries / sizeof Libraries[0]; i-- > 0;) {
    CloseLibrary(Libraries[i].base);
    Libraries[i].base = nullptr;
  }
}

char* CopyText(const char* text) {
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(AllocVec(length + 1, MEMF_PUBLIC));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

void ReadIcon() {
  CurrentDir(StartMessage->sm_ArgList[0].wa_Lock);
  Library* IconBase = OpenLibrary("icon.library", 0);
  if (!IconBase) return;
  if (DiskObject* icon = GetDiskObject(StartMessage->sm_ArgList[0].wa_Name)) {
    ReadPlayerToolTypes(icon->do_ToolTypes);
    FreeDiskObject(icon);
  }
  CloseLibrary(IconBase);
}
}  // namespace

void ResetPlayerSettings() { PlayerSettings = {DefaultPortName, DefaultHostName, false, false, 0, false}; }

void ReadPlayerToolTypes(char** toolTypes) {
  int32_t number;
  if (const char* v = FindToolType(toolTypes, "PRI"))
    if (StrToLong(v, &number) >= 0) SetTaskPri(FindTask(nullptr), int8_t(number));
  if (const char* v = FindToolType(toolTypes, "CX_PRIORITY"))
    if (StrToLong(v, &number) >= 0) PlayerSettings.CXPRI = int8_t(uint8_t(number & 0xFF));
  if (const char* v = FindToolType(toolTypes, "PORTNAME")) {
    if (char* copy = CopyText(v)) {
      FreeVec(PortNameCopy);
      PlayerSettings.PORTNAME = PortNameCopy = copy;
    }
  }
  if (const char* v = FindToolType(toolTypes, "HOSTNAME")) {
    if (char* copy = CopyText(v)) {
      FreeVec(HostNameCopy);
      PlayerSettings.HOSTNAME = HostNameCopy = copy;
    }
  }
  if (FindToolType(toolTypes, "FAST")) PlayerSettings.FAST = true;
  if (FindToolType(toolTypes, "RECURS")) PlayerSettings.RECURS = true;
  if (FindToolType(toolTypes, "STRONG")) PlayerSettings.STRONG = true;
}

void FreePlayerNameCopies() {
  FreeVec(PortNameCopy);
  FreeVec(HostNameCopy);
  PortNameCopy = HostNameCopy = nullptr;
}

RDArgs* ReadPlayerArguments() {
  intptr_t slots[SlotCount] = {reinterpret_cast<intptr_t>(PlayerSettings.PORTNAME),
                               reinterpret_cast<intptr_t>(PlayerSettings.HOSTNAME), 0, 0, 0, 0, 0};
  RDArgs* args = ReadArgs(Template, slots, nullptr);
  if (!args) {
    PrintFault(IoErr(), nullptr);
    return nullptr;  // the settings keep their defaults
  }
  PlayerSettings.PORTNAME = reinterpret_cast<const char*>(slots[SlotPortName]);
  PlayerSettings.HOSTNAME = reinterpret_cast<const char*>(slots[SlotHostName]);
  PlayerSettings.FAST = slots[SlotFast] != 0;
  PlayerSettings.RECURS = slots[SlotRecurs] != 0;
  PlayerSettings.STRONG = slots[SlotStrong] != 0;
  if (slots[SlotPri]) SetTaskPri(FindTask(nullptr), int8_t(*reinterpret_cast<int32_t*>(slots[SlotPri])));
  if (slots[SlotCxPri]) PlayerSettings.CXPRI = int8_t(uint8_t(*reinterpret_cast<int32_t*>(slots[SlotCxPri]) & 0xFF));
  return args;
}

void ReportError(const char* text) { ShowOneLine(StartMessage, "Stakko Player Error", text); }

int32_t PlayerMain() {
  Process* process = FindProcess();
  StartMessage = TakeStartMessage(process);
  int32_t exitCode = RETURN_FAIL;
  if (OpenLibraries()) {
    ResetPlayerSettings();
    RDArgs* args = nullptr;
    if (StartMessage) ReadIcon();
    else args = ReadPlayerArguments();
    RECURS = PlayerSettings.RECURS ? 1 : 0;
    STRONG = PlayerSettings.STRONG ? 1 : 0;
    if (std::strlen(PlayerSettings.PORTNAME) > MaxPortNameLength) {
      ReportError("PORTNAME is longer than 21 characters: the game would send its notices to no port.");
      exitCode = RETURN_WARN;
    } else {
      exitCode = RunPlayer();
    }
    if (StartMessage) FreePlayerNameCopies();
    else FreeArgs(args);
  }
  CloseLibraries();  // also the ones opened before a failure
  if (StartMessage) {
    Forbid();  // never permitted: the program ends here
    ReplyMsg(&StartMessage->sm_Message);
  }
  return exitCode;
}
