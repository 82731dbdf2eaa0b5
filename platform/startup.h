// How a program was started. From a shell (a terminal), the process has a
// shell structure and no start message. From the desktop, the launcher
// (stakko-launch) names the program's icon, a desktop entry file, in the
// environment variable STAKKO_ICON; the process then has no shell structure
// and a start message naming the icon waits on its process port.
#pragma once
#include <cstdint>

#include "messaging/exec.h"
#include "platform/dos.h"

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

// The calling program's process, made on first call from the environment.
// Who calls: the program's entry, first thing.
Process* FindProcess();

// The start message of a desktop start, waited for and taken from the
// process port; null on a shell start. Who calls: the program's entry, once.
WBStartup* TakeStartMessage(Process* process);

// Shows one line of text to the user and returns once it is shown: with a
// start message, a requester with this title and one "Ok" button (the text
// shown as it is, percent signs included); from a shell, the text and a
// line feed on the shell's output. Who calls: each program's ReportError.
void ShowOneLine(const WBStartup* startMessage, const char* title, const char* text);
