// The search task: a second task that runs FindPlacement for each job the
// main task hands it, can be interrupted at once by a newer job or the stop
// order, and reports a finished search with the done signal.
//
// Signals between the two tasks:
//   main -> search  SIGBREAKF_CTRL_F  a new job (abandons a running search)
//   main -> search  SIGBREAKF_CTRL_C  end
//   search -> main  SIGBREAKF_CTRL_F  done: BestOrientation/BestColumn are this job's
//   search -> main  SIGBREAKF_CTRL_C  ended; SearchTask is already null
// Forbid is the only lock; nothing here takes another.
#pragma once
#include <atomic>
#include <cstdint>

struct Task;

// The search task, or null when there is none. Set by the main task inside
// the Forbid that creates the task (StartSearchTask); cleared by the search
// task, inside Forbid, as its last act. Read only inside Forbid.
extern Task* SearchTask;

// Job inputs, written by the main task before it posts a job, and the main
// task's record of the piece while moves go out (NextMove advances them).
extern std::atomic<int32_t> PieceOrientation;
extern std::atomic<int32_t> PieceX;
extern std::atomic<int32_t> PieceY;

// The board the game last reported. The main task writes it and the search
// task copies it into BoardCopy at the start of each job, both inside
// Forbid, so a search never reads a board that is being overwritten.
// Columns x Rows bytes at the start of the search block.
extern uint8_t* ReceivedBoard;

// Bytes of the one block the game link makes for the search: ReceivedBoard
// and the three search boards. 0 when Columns x Rows is no usable size
// (a side under 4, or more cells than the evaluation counts exactly).
uint64_t SearchBlockSize(int32_t columns, int32_t rows);
// Points ReceivedBoard and the search boards into block (null: at nothing).
// Columns and Rows must be set. Who calls: the game link, after making the
// block, and the tear-down before freeing it.
void SetSearchBlock(uint8_t* block);

// Main task, at set-up: creates the search task ("Stakko Player", one
// priority below the caller) inside Forbid and stores it in SearchTask; the
// caller becomes SearchMainTask. False when no task could be made.
bool StartSearchTask();

// The search task's entry. Who calls: CreateNewProc.
void SearchTaskEntry();
// The exception code: ORs the signals into *(std::atomic<uint32_t>*)data and
// keeps them enabled.
uint32_t AbortHandler(uint32_t signals, void* data);

// Main task: hands over a job (inputs set): inside Forbid, signals the search
// task and drops a done signal of an earlier job not yet seen.
void PostSearchJob();
// Main task, at tear-down: asks the search task to end (inside Forbid), then
// AwaitSearchTaskEnd waits until it has, before the boards are freed.
void StopSearchTask();
void AwaitSearchTaskEnd();
