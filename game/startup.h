// Stakko's start: its libraries, the settings from the icon, the task
// priority, then RunGame, on the start both programs share
// (platform/startup.h); and ReportError, the one way a failure is shown.
#pragma once
#include <cstdint>

extern const char VersionText[];  // "$VER:Stakko 1.3 (2.3.2001)", the build's version

// Settings of the game front end; the rules' own are in rules/settings.h.
extern char* PORTNAME;   // command port name, private copy; null = "STAKKO"
extern char* PUBSCREEN;  // public screen name, private copy; null = default
extern int32_t SCALE;    // display pixels per window pixel; 0 = fitted to the display

// The program's whole start and end; returns the exit code (0, 5 or 20).
// Who calls: main, once --help, --version and --scores are ruled out.
int32_t StakkoMain();

// Reads the tool types into the settings, with their defaults, ranges and
// parse rules. Who calls: the start on a desktop start; tests.
void ReadToolTypes(char** toolTypes);

// Says on standard error that another program owns the command port's name,
// so this game answers no command until that one ends. Who calls: RunGame,
// once the port is public.
void SayPortInUse(const char* name);

// Shows one line of text to the user: a requester titled "Stakko Error" on a
// desktop start, the text and a line feed on standard output from a shell.
void ReportError(const char* text);
