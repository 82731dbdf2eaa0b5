// What a program may know of the processors it runs on: how many it may
// use, and the processor time of the calling thread.
#pragma once
#include <cstdint>

// The number of processors this process may run on (at least 1).
// Who calls: a program choosing how many threads to start.
int32_t ProcessorCount();

// Processor time the calling thread has used, in nanoseconds. Who calls:
// a thread measuring its own work (the self-play harness's searches).
int64_t ThreadCpuNanoseconds();

// How many times the calling thread has slept, giving up the processor to
// wait (for a signal, a message, a lock) and been woken again. Who calls:
// the Player's reaction trace, counting its wake-ups.
int64_t ThreadSleeps();

// True when the program's standard error is a terminal (where a progress
// line that rewrites itself makes sense).
bool StandardErrorIsTerminal();

// The width of the terminal on standard error, in columns; 80 when it is
// no terminal or does not say. Who calls: a program fitting its progress
// line to the terminal.
int32_t StandardErrorColumns();
