// The placement search: every distinct orientation of the falling piece in
// every column, dropped straight down onto BoardCopy and scored with
// EvaluateBoard, optionally judged by the best follow-up of each of the seven
// pieces. Runs in the search task; only its results are shared.
#pragma once
#include <atomic>
#include <cstdint>

struct Task;

// Job inputs, fixed for one search. The search task copies the first two at
// job start; RECURS is set by start-up and never changed.
extern int32_t SearchOrientation;  // 0..18; turned during a search, restored after
extern int32_t SearchRow;          // the falling piece's row y; beyond Rows counts as Rows
extern int32_t RECURS;             // non-zero: judge each placement by a look-ahead

// Signals that reached the search task while it searches; non-zero = abandon.
// Cleared by the search task at job start, ORed into by its exception code,
// read afresh before every column.
extern std::atomic<uint32_t> AbortSignals;

// Outputs: the best placement so far (box column = the leftmost column of the
// box). Written on every strict improvement, never reset; meaningful only
// after a search that sent the done signal.
extern int32_t BestOrientation;
extern int32_t BestColumn;

// The task that gets the done signal (SIGBREAKF_CTRL_F). Set by the Player's
// start-up; null (the self-play harness, tests) means no signal is sent.
extern Task* SearchMainTask;

// Output for measurements: placements tried by the last search, both levels.
extern uint64_t SearchPlacements;

// Observer for tests: level 0 = a placement of the falling piece, 1 = a
// look-ahead placement, 2 = the look-ahead value of a level-0 placement.
// placed is false for a box that does not fit even at row 0 (left out of
// every comparison). Null (the default) costs one test per placement.
using PlacementObserver = void (*)(int32_t level, int32_t orientation, int32_t column, bool placed,
                                   int32_t value);
extern PlacementObserver SearchObserver;

// Runs one complete search on BoardCopy, Columns, Rows and the inputs above,
// then, inside Forbid/Permit and only if AbortSignals is still 0, signals
// SearchMainTask. Allocates nothing; its scratch is program-wide, so one
// search runs at a time in a process. Who calls: the search task, once per job
// (and the self-play harness, tests and benchmarks directly).
void FindPlacement();
