// An SDL message box shown so that nothing of it outlives the program: the
// child process SDL shows it in holds none of the program's sockets, dies
// with the program, and is killed by a break (SIGBREAKF_CTRL_C) to the task
// that shows it. See requester.cpp.
#pragma once

#include <SDL_messagebox.h>

enum class BoxEnd {
  Answered,  // a button was pressed: *button holds its id
  Broken,    // a break ended it; the break stays received
  NotShown,  // no display named, none could be shown, or a break came first
};

// Who calls: EasyRequestArgs, on the task that asks; returns when the box has
// gone.
BoxEnd ShowMessageBoxGuarded(const SDL_MessageBoxData* box, int* button);
