// The Player's start-up: its libraries, the settings from the icon's tool
// types or the command template, then RunPlayer, on the start both programs
// share (platform/startup.h); and ReportError.
#pragma once
#include <cstddef>
#include <cstdint>

struct RDArgs;

extern const char VersionText[];  // "$VER:Player 1.3 (2.3.2001)", the build's version

// The settings, fixed once start-up hands over to RunPlayer.
struct PlayerSettingsRecord {
  const char* PORTNAME;  // the Player's public port; its first 21 characters go with "CONNECT"
  const char* HOSTNAME;  // the game's command port, where every command goes
  bool FAST;             // all moves of a result at once, not one per fall tick
  bool RECURS;           // the search looks one piece ahead
  int8_t CXPRI;          // broker priority: the low 8 bits of CXPRI / CX_PRIORITY
  bool STRONG;           // the search values placements by the strong evaluation
  const char* WEIGHTS;   // the strong evaluation's weights file, or "bcts"; null = the built-in table
};
extern PlayerSettingsRecord PlayerSettings;

// The defaults: "PLAYER", "STAKKO", every flag off, broker priority 0, no
// weights file.
void ResetPlayerSettings();

// Applies the tool types "PRI", "CX_PRIORITY", "PORTNAME", "HOSTNAME",
// "FAST", "RECURS", "STRONG" and "WEIGHTS" in that order: PRI at once to the
// own task, the names and the weights file as private copies (freed by
// FreePlayerNameCopies), the flags by presence.
// Who calls: start-up on a desktop start (and tests).
void ReadPlayerToolTypes(char** toolTypes);
void FreePlayerNameCopies();

// The first word of the command line, before a "--", that starts with '-'
// and is not the value of a keyword before it ("PRI -5"): a mistyped switch
// such as "--bogus", never a port name; null when there is none.
// Who calls: main, before SetCommandLine.
const char* FindSwitchWord(int argc, char** argv);

// Parses the command line (SetCommandLine first) with the template
// "P=PORTNAME,H=HOSTNAME,PRI/N/K,FAST/S,RECURS/S,CXPRI/N/K,STRONG/S,WEIGHTS/K"; on failure
// prints the fault text and keeps the defaults. Returns the handle owning
// the texts (null after a failure); FreeArgs it after RunPlayer.
// Who calls: start-up on a shell start (and tests).
RDArgs* ReadPlayerArguments();

// Shows one line to the user: a requester "Stakko Player Error" with "Ok" on
// a desktop start, else the text and a line feed on standard output.
// Who calls: RunPlayer and the game link, for set-up failures.
void ReportError(const char* text);

// Says on standard error, as the game does of its command port, that
// another program holds the Player port's name: "port PLAYER is in use; this
// Player will play once the other ends". Who calls: RunPlayer.
void SayPortInUse(const char* name);

// The whole program: returns the exit code (20 when a library is missing,
// else RunPlayer's). Who calls: main, after SetCommandLine.
int32_t PlayerMain();
