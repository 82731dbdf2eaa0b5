// The one scheduling hint an ordinary user's program may give: a shorter
// slice for the fair scheduler (sched_setattr's sched_runtime, Linux 6.12
// and later). A task with a shorter slice gets an earlier deadline, so when
// it wakes it runs before tasks that run long: on a loaded machine the game
// answers and the Player moves sooner (bench/README.md, "A shorter slice").
// Threads started afterwards inherit the slice.
#pragma once
#include <cstdint>

// Asks for a slice of STAKKO_SLICE_US microseconds for the calling thread,
// keeping its niceness: 100 when the variable is unset (the shortest the
// kernel grants); 0, or anything but a number, asks for nothing. False when
// the kernel refused the call; a kernel without custom slices takes it and
// keeps its own slice. Who calls: RunProgram, first, before any thread of
// the program starts.
bool AskShortSlice();

// The slice thread tid (0: the calling thread) runs with, in nanoseconds,
// and its niceness, as the kernel reports them; false when it does not.
// Who calls: tests, to see the hint taken.
bool ReadSlice(int32_t tid, uint64_t* nanoseconds, int32_t* nice);
