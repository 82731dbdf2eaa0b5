// The search task: a second task that runs FindPlacement for each job the
// main task hands it, can be interrupted at once by a newer job or the stop
// order, and reports a finished search with the done signal. It owns the
// Player's search state: the board size, the boards, the job's inputs and
// the result.
//
// Signals between the two tasks:
//   main -> search  SIGBREAKF_CTRL_F  a new job (abandons a running search)
//   main -> search  SIGBREAKF_CTRL_C  end
//   search -> main  SIGBREAKF_CTRL_F  done: BestOrientation/BestColumn are this job's
//   search -> main  SIGBREAKF_CTRL_C  ended; SearchTask is already null
// Forbid is the only lock; nothing here takes another.
//
// Each variable below shared by the two tasks follows one of three rules,
// named at it:
//   Forbid        written and read inside Forbid;
//   atomic        a std::atomic, read and written any time;
//   signal order  written by one task before a signal (or the task's
//                 start) that the other receives before reading it; the
//                 signal passes through the receiver's signal lock, which
//                 orders the two.
#pragma once
#include <atomic>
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

// Job inputs, written by the main task before it posts a job, and the main
// task's record of the piece while moves go out (NextMove advances them).
// Atomic.
extern std::atomic<int32_t> PieceOrientation;
extern std::atomic<int32_t> PieceX;
extern std::atomic<int32_t> PieceY;
// With STRONG only: the row the piece will have fallen to when its first
// move lands, written with the other inputs, and how the moves reach the
// game (one a fall step, or all at once with FAST), fixed by start-up.
// Without STRONG neither is read. PieceArrival: atomic, as the inputs
// above; MovePacing: signal order (the task's start).
extern std::atomic<int32_t> PieceArrival;
extern SearchPacing MovePacing;

// The search task's copy of the job's row, taken at job start (with the
// orientation, which only the search task reads): tests' observers read it
// to tell the jobs apart. Written by the search task only; the observers
// run on it.
extern int32_t SearchRow;

// The result: the best placement of the last job that found one (box column
// = the leftmost column of the box). Written by the search task before its
// done signal; read by the main task after it. Signal order.
extern int32_t BestOrientation;
extern int32_t BestColumn;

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
// Points ReceivedBoard, the search boards and the summaries into block
// (null: at nothing). Columns and Rows must be set. Who calls: the game link,
// after making the block, and the tear-down before freeing it.
void SetSearchBlock(uint8_t* block);

// Main task, at set-up: creates the search task ("Stakko Player", one
// priority below the caller) inside Forbid and stores it in SearchTask; the
// caller becomes SearchMainTask. False when no task could be made.
bool StartSearchTask();

// Main task: hands over a job (inputs set): inside Forbid, signals the search
// task and drops a done signal of an earlier job not yet seen.
void PostSearchJob();
// Main task, at tear-down: asks the search task to end (inside Forbid), then
// AwaitSearchTaskEnd waits until it has, before the boards are freed.
void StopSearchTask();
void AwaitSearchTaskEnd();
