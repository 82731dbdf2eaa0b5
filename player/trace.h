// The reaction trace: when STAKKO_PLAYER_TRACE names a file, the Player
// adds one line a piece there, the times of its steps from the "NEWP"
// notice to the posted "DROP" and the wake-ups they took (the live
// benchmark sets it; nothing else does). Without it every call here returns
// at once.
#pragma once

// The steps of one piece, in the order they come.
enum class TraceStep {
  Notice,        // the "NEWP" (or "START") notice taken from the port: the line starts
  ReadingPosted, // the commands of the reading posted
  NoticeReplied, // the notice answered
  HandedOver,    // the last return of the reading taken, the job handed over
  DoneSeen,      // the search task's done signal taken, for this job
  DropPosted,    // the last move ("DROP") posted: the line is written
  Count
};

// RunPlayer, before the link is made: opens the file the variable names.
void OpenTrace();
// The game link, at each step.
void MarkTrace(TraceStep step);
// The search task was handed a job, which wakes it. A piece's line counts
// these and the main task's own wake-ups (its sleeps, as the system counts
// them) from the one that took its notice to the one that posted "DROP".
// Who calls: the job hand-over, in the main task.
void CountTraceWakeUp();
// RunPlayer, at the end: writes what is left and closes the file.
void CloseTrace();
