// How a program is started, and the start and end both programs share.
// From a shell (a terminal), the process has a shell structure and no start
// message. From the desktop, the launcher (stakko-launch) names the
// program's icon, a desktop entry file, in the environment variable
// STAKKO_ICON; the process then has no shell structure and a start message
// naming the icon waits on its process port.
#pragma once
#include <cstddef>
#include <cstdint>

#include "messaging/exec.h"
#include "platform/dos.h"
#include "platform/libraries.h"

struct WBArg {
  Lock wa_Lock;         // the icon's directory
  const char* wa_Name;  // the icon's file name in it
};

struct WBStartup {
  Message sm_Message;  // replied (and so released) at the program's end
  int32_t sm_NumArgs;
  WBArg* sm_ArgList;   // entry 0: the program's own icon
};

struct Process {
  Task* pr_Task;
  MsgPort* pr_MsgPort;  // holds the start message on a desktop start
  void* pr_CLI;         // null on a desktop start
};

// A system library a program holds for its whole run.
struct NeededLibrary {
  const char* name;  // input
  uint32_t version;  // input: the lowest version accepted
  Library* base;     // output: the open library while the program runs
};

// What makes one program's start: its libraries and what it does with them.
struct ProgramStart {
  NeededLibrary* libraries;  // input: opened in this order, closed in reverse
  size_t libraryCount;       // input
  // input: with the libraries open, reads the settings, runs the program and
  // releases what it took; returns the exit code.
  int32_t (*run)();
};

// The whole life of a program: asks for a shorter slice (scheduling.h),
// finds its process and, on a desktop start, waits for and takes its start
// message; opens the libraries
// (when one is missing, closes those open and returns 20, saying nothing);
// calls run; closes the libraries in reverse; on a desktop start forbids
// task switching for good and answers the start message. Returns the exit
// code.
// Who calls: each program's entry, once.
int32_t RunProgram(const ProgramStart* program);

// Whether the program came from the desktop (holds a start message); fixed
// once RunProgram has begun. Who calls: run, to choose where the settings
// come from.
bool DesktopStart();

// On a desktop start: makes the icon's directory current, opens
// icon.library, loads the icon and hands its tool types to apply, then frees
// the icon and closes the library. Without icon.library or the icon, apply is
// not called and every setting keeps its default. Who calls: run.
void ReadIconToolTypes(void (*apply)(char** toolTypes));

// A private copy of a setting's text: its length plus one byte, MEMF_PUBLIC,
// freed with FreeVec; null when there is no memory (the setting is then
// treated as absent). Who calls: the programs' tool type readers.
char* CopyText(const char* text);

// Shows one line of text to the user and returns once it is shown: on a
// desktop start, a requester with this title and one "Ok" button (the text
// shown as it is, percent signs included); from a shell, the text and a
// line feed on the shell's output. Who calls: each program's ReportError.
void ShowOneLine(const char* title, const char* text);
