// The search task: a second task that runs FindPlacement for each job the
// main task hands it, can be interrupted at once by a newer job or the stop
// order, and reports a finished search with the done signal. It owns the
// Player's search state: the board size, the boards, the job's inputs and
// the result.
//
// Signals between the two tasks:
//   main -> search  SIGBREAKF_CTRL_F  a new job (abandons a running search)
//   main -> search  SIGBREAKF_CTRL_C  end
//   search -> main  SIGBREAKF_CTRL_F  done: the result is this job's
//   search -> main  SIGBREAKF_CTRL_C  ended; SearchTask is already null
// Forbid is the only lock; nothing here takes another.
//
// Each variable shared by the two tasks (here and in search_task.cpp)
// follows one of three rules, named at it:
//   Forbid        written and read inside Forbid;
//   atomic        a std::atomic, read and written any time;
//   signal order  written by one task before a signal (or the task's
//                 start) that the other receives before reading it; the
//                 signal passes through the receiver's signal lock, which
//                 orders the two.
#pragma once
#include <cstdint>

#include "search/placement.h"

struct Task;

// Board size in cells, from the game's "COLUMNS" and "ROWS" replies. Set once
// by the game link before the block is made; never changed afterwards.
// Signal order: set before the first job's signal.
extern int32_t Columns;
extern int32_t Rows;

// The three search boards, back to back in SearchBoards (3 x Columns x Rows
// bytes inside the block below): BoardCopy, the game's locked cells as the
// job took them; PlacedBoard and LookaheadBoard, the search's scratch.
// Signal order: pointed by SetSearchBlock before the first job's signal,
// and back to nothing only after the search task has ended.
extern uint8_t* SearchBoards;
extern uint8_t* BoardCopy;
extern uint8_t* PlacedBoard;
extern uint8_t* LookaheadBoard;

// The board the game last reported. The main task writes it and the search
// task copies it into BoardCopy at the start of each job, both inside
// Forbid, so a search never reads a board that is being overwritten.
// Forbid (the pointer itself: signal order, as the boards above).
extern uint8_t* ReceivedBoard;

// Settings, fixed by start-up before the search task starts. Signal order
// (the task's start).
extern int32_t RECURS;  // non-zero: judge each placement by a look-ahead
extern int32_t STRONG;  // non-zero: the strong evaluation
extern const StrongWeights* WEIGHTS;  // the strong evaluation's table; null = BuiltInWeights

// How the moves reach the game with STRONG (one a fall step, or all at
// once with FAST), fixed by start-up; without STRONG it is not read. Signal
// order (the task's start).
extern SearchPacing MovePacing;

// A job: the piece as the game link read it. The main task hands it over in
// PostSearchJob; the search task takes its copy at the start of the search.
// Forbid.
struct SearchTaskJob {
  uint32_t piece = 0;       // the game link's number of the piece, given back with the result
  int32_t orientation = 0;  // 0..18, from "P"
  int32_t row = 0;          // the row to search from, from "Y"
  int32_t x = 0;            // from "X"; with STRONG only
  int32_t arrival = 0;      // with STRONG only: the row the piece will have fallen to when its first move lands
};

// A result: the best placement of the last job that found one (box column =
// the leftmost column of the box), and the job it came with. Written by the
// search task inside the Forbid of its done signal; read by the main task,
// inside Forbid, after it (TakeSearchResult).
struct SearchTaskResult {
  uint32_t piece = 0;       // the job's piece number
  int32_t orientation = 0;  // kept from an earlier job when this one found no placement
  int32_t column = 0;
  bool lockedFirst = false;  // with STRONG: the piece locks before its first move can land
};

// The search task's copy of the job's row, taken at job start (with the
// orientation, which only the search task reads): tests' observers read it
// to tell the jobs apart. Written by the search task only; the observers
// run on it.
extern int32_t SearchRow;

// The search task, or null when there is none. Set by the main task inside
// the Forbid that creates the task (StartSearchTask); cleared by the search
// task, inside Forbid, as its last act. Read only inside Forbid. Forbid.
extern Task* SearchTask;
// The task that gets the done signal; set by StartSearchTask before the
// search task starts. Signal order (the task's start).
extern Task* SearchMainTask;

// Tests: each placement of every job the search task runs (null: none).
// Set before the search task starts. Signal order (the task's start).
extern PlacementObserver SearchObserver;

// Bytes of the one block the game link makes for the search: ReceivedBoard,
// the three search boards and the summaries. 0 when Columns x Rows is no
// usable size (a side under 4, or more cells than the evaluation counts
// exactly).
uint64_t SearchBlockSize(int32_t columns, int32_t rows);

// With STRONG and without RECURS a search takes microseconds, less than
// handing it to the search task and waking up for its done signal: on boards
// of up to this many cells (where the slowest board of any shape stays well
// under 50 us, bench/player) the main task searches itself.
constexpr int32_t MainTaskSearchCells = 256;
// Whether the main task searches itself (the settings and the board size
// are set). Then the search task is never handed a job, and the main task's
// searches use its boards.
bool SearchesOnMainTask();
// The main task's own search of a job, on the board last received: the
// result as the search task would give it. Who calls: the game link, when
// SearchesOnMainTask.
SearchTaskResult SearchOnMainTask(const SearchTaskJob& job);
// Points ReceivedBoard, the search boards and the summaries into block
// (null: at nothing). Columns and Rows must be set. Who calls: the game link,
// after making the block, and the tear-down before freeing it.
void SetSearchBlock(uint8_t* block);

// Main task, at set-up: creates the search task ("Stakko Player", one
// priority below the caller) inside Forbid and stores it in SearchTask; the
// caller becomes SearchMainTask. False when no task could be made.
bool StartSearchTask();

// Main task: hands over a job: inside Forbid, stores it, signals the search
// task and drops a done signal of an earlier job not yet seen.
void PostSearchJob(const SearchTaskJob& job);
// Main task, after the done signal: the result of the latest job.
SearchTaskResult TakeSearchResult();
// Main task, at tear-down: asks the search task to end (inside Forbid), then
// AwaitSearchTaskEnd waits until it has, before the boards are freed.
void StopSearchTask();
void AwaitSearchTaskEnd();
