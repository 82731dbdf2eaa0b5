/*
 * Turns a desktop or shell start into filled PlayerSettings and a call of RunPlayer. PlayerMain
 * hands RunProgram the library list and ReadSettingsAndRun, which resets the settings, overlays
 * the tool types or the arguments, copies the flags into globals, checks the port name and loads
 * the weights. The settings only point to their texts: the storage is the copies kept here or the
 * ReadArgs handle, so it is released after RunPlayer has returned.
 */
#include "player/startup.h"

#include <cstdio>
#include <cstring>

#include "messaging/exec.h"
#include "platform/dos.h"
#include "platform/icon.h"
#include "platform/program.h"
#include "platform/startup.h"
#include "platform/utility.h"
#include "player/run_player.h"
#include "search/search_task.h"

// The build's one version (STAKKO_VERSION, from platform_program).
const char VersionText[] = "$VER:Player " STAKKO_VERSION " (2.3.2001)";

PlayerSettingsRecord PlayerSettings;

namespace {
// The game keeps this many characters of the name that comes with
// "CONNECT": a longer PORTNAME would never get a notice, so the start
// refuses it (exit code 5).
constexpr size_t MaxPortNameLength = 21;

constexpr char Template[] = "P=PORTNAME,H=HOSTNAME,PRI/N/K,FAST/S,RECURS/S,CXPRI/N/K,STRONG/S,WEIGHTS/K";
// The order must follow Template, since ReadArgs fills the slots by position: CXPRI is the sixth
// keyword, so its result is at index 5.
enum Slot { SlotPortName, SlotHostName, SlotPri, SlotFast, SlotRecurs, SlotCxPri, SlotStrong, SlotWeights, SlotCount };
constexpr char DefaultPortName[] = "PLAYER";
constexpr char DefaultHostName[] = "STAKKO";

char* PortNameCopy = nullptr;  // tool type copies, owned here
char* HostNameCopy = nullptr;
char* WeightsCopy = nullptr;
StrongWeights LoadedWeights;  // the table of WEIGHTS, read before the search task starts

// WEIGHTS read into LoadedWeights; false with the reason shown.
bool LoadWeights() {
  if (!PlayerSettings.WEIGHTS) return true;
  char why[512], text[600];
  if (LoadStrongWeights(PlayerSettings.WEIGHTS, &LoadedWeights, why, sizeof why)) {
    WEIGHTS = &LoadedWeights;
    return true;
  }
  std::snprintf(text, sizeof text, "Can't use the weights %s.", why);
  ReportError(text);
  return false;
}

// Held for the whole run.
NeededLibrary Libraries[] = {
    {"dos.library", 36, nullptr},
    {"intuition.library", 36, nullptr},
    {"utility.library", 36, nullptr},
    {"rexxsyslib.library", 0, nullptr},
    {"commodities.library", 36, nullptr},
};

// With the libraries open: the defaults, then the icon's tool types on a
// desktop start or the command line from a shell, RunPlayer, and what holds
// the settings' texts given back.
int32_t ReadSettingsAndRun() {
  // Must come before either reader: tool types overwrite only what they name, and
  // ReadPlayerArguments passes the default names to ReadArgs as starting values.
  ResetPlayerSettings();
  RDArgs* args = nullptr;
  if (DesktopStart()) ReadIconToolTypes(ReadPlayerToolTypes);
  else args = ReadPlayerArguments();
  RECURS = PlayerSettings.RECURS ? 1 : 0;
  STRONG = PlayerSettings.STRONG ? 1 : 0;
  MovePacing = PlayerSettings.FAST ? SearchPacing::AtOnce : SearchPacing::OneAStep;
  int32_t exitCode = RETURN_WARN;
  if (std::strlen(PlayerSettings.PORTNAME) > MaxPortNameLength)
    ReportError("PORTNAME is longer than 21 characters: the game would send its notices to no port.");
  else if (LoadWeights())
    exitCode = RunPlayer();
  if (DesktopStart()) FreePlayerNameCopies();
  else FreeArgs(args);
  return exitCode;
}
}  // namespace

void ResetPlayerSettings() { PlayerSettings = {DefaultPortName, DefaultHostName, false, false, 0, false, nullptr}; }

void ReadPlayerToolTypes(char** toolTypes) {
  int32_t number;
  if (const char* v = FindToolType(toolTypes, "PRI"))
    if (StrToLong(v, &number) >= 0) SetTaskPri(FindTask(nullptr), int8_t(number));
  // Keeps the low 8 bits as a signed number: 200 becomes 0xC8, which is -56.
  if (const char* v = FindToolType(toolTypes, "CX_PRIORITY"))
    if (StrToLong(v, &number) >= 0) PlayerSettings.CXPRI = int8_t(uint8_t(number & 0xFF));
  if (const char* v = FindToolType(toolTypes, "PORTNAME")) {
    // The new copy is made before the old one is freed, so a failed copy leaves the earlier name
    // in use. Freeing the old one keeps repeated calls from piling up copies.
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
  if (const char* v = FindToolType(toolTypes, "WEIGHTS")) {
    if (char* copy = CopyText(v)) {
      FreeVec(WeightsCopy);
      PlayerSettings.WEIGHTS = WeightsCopy = copy;
    }
  }
}

void FreePlayerNameCopies() {
  FreeVec(PortNameCopy);
  FreeVec(HostNameCopy);
  FreeVec(WeightsCopy);
  // With the pointers null, a second call or a later ReadPlayerToolTypes does not free the same
  // copy twice.
  PortNameCopy = HostNameCopy = WeightsCopy = nullptr;
}

const char* FindSwitchWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) return nullptr;
    // Steps over the keyword's value: for PRI -5 this moves to -5 and the loop's own step moves
    // past it, so -5 is not taken for a switch.
    if (TemplateKeywordTakesValue(Template, argv[i])) ++i;
    else if (argv[i][0] == '-') return argv[i];
  }
  return nullptr;
}

RDArgs* ReadPlayerArguments() {
  // ReadArgs leaves the slot of an absent keyword untouched, so the names keep their defaults and
  // a zero elsewhere means not given.
  intptr_t slots[SlotCount] = {reinterpret_cast<intptr_t>(PlayerSettings.PORTNAME),
                               reinterpret_cast<intptr_t>(PlayerSettings.HOSTNAME), 0, 0, 0, 0, 0, 0};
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
  PlayerSettings.WEIGHTS = reinterpret_cast<const char*>(slots[SlotWeights]);
  // A /N slot holds a pointer to the number, owned by args, so PRI 0 is still applied, while an
  // absent PRI stays null and leaves the task's priority alone.
  if (slots[SlotPri]) SetTaskPri(FindTask(nullptr), int8_t(*reinterpret_cast<int32_t*>(slots[SlotPri])));
  if (slots[SlotCxPri]) PlayerSettings.CXPRI = int8_t(uint8_t(*reinterpret_cast<int32_t*>(slots[SlotCxPri]) & 0xFF));
  return args;
}

void ReportError(const char* text) { ShowOneLine("Stakko Player Error", text); }

void SayPortInUse(const char* name) {
  // An empty name or one with a space is quoted, so that the reader can see where it begins and
  // ends.
  const bool quote = !*name || std::strchr(name, ' ');
  std::fprintf(stderr, "%s: port %s%s%s is in use; this Player will play once the other ends\n", ProgramName(),
               quote ? "\"" : "", name, quote ? "\"" : "");
}

int32_t PlayerMain() {
  const ProgramStart start = {Libraries, sizeof Libraries / sizeof Libraries[0], ReadSettingsAndRun};
  return RunProgram(&start);
}
