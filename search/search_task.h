// The search task: a second task that runs FindPlacement for each job the
// main task hands it, can be interrupted at once by a newer job or the stop
// order, and reports a finished search with the done signal.
//
// Signals between the two tasks:
//   main -> search  SIGBREAKF_CTRL_F  a new job (abandons a running search)
//   main -> search  SIGBREAKF_CTRL_C  end
//   search -> main  SIGBREAKF_CTRL_F  done: BestOrientation/BestColumn are this job's
//   search -> main  SIGBREAKF_CTRL_C  ended; SearchTask is already null
#pragma once
#include <atomic>
#include <cstdint>

struct Task;

// The search task, or null when there is none. Set by the main task inside
// the Forbid that creates the task; cleared by the search task, inside
// Forbid, as its last act.
extern Task* SearchTask;

// Job inputs, written by the main task before it posts a job, and the main
// task's record of the piece while moves go out (NextMove advances them).
extern std::atomic<int32_t> PieceOrientation;
extern std::atomic<int32_t> PieceX;
extern std::atomic<int32_t> PieceY;

// The board the game last reported. The main task writes it, and the search
// task copies it into BoardCopy at the start of each job, both inside
// Forbid, so a search never reads a board that is being overwritten.
// Columns x Rows bytes in the search block (see SetSearchBlock).
extern uint8_t* ReceivedBoard;

// Bytes of the one block the game link makes for the search: ReceivedBoard
// and the three search boards. 0 when Columns x Rows is not a usable size.
uint64_t SearchBlockSize(int32_t columns, int32_t rows);
// Points ReceivedBoard and the search boards into block (null: at nothing).
void SetSearchBlock(uint8_t* block);

// The search task's entry. Who calls: CreateNewProc, from the main task.
void SearchTaskEntry();
// The exception code: ORs the signals into *(std::atomic<uint32_t>*)data.
uint32_t AbortHandler(uint32_t signals, void* data);

// Main task: hands over a job (inputs set): inside Forbid, signals the search
// task and drops a done signal of an earlier job not yet seen.
void PostSearchJob();
// Main task: asks the search task to end (inside Forbid), then waits until it
// has. Who calls: the Player's tear-down.
void StopSearchTask();
void AwaitSearchTaskEnd();
