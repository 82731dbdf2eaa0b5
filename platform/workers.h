// Work spread over processes: each worker is a forked child that sends
// fixed-size records back to the parent through a pipe of its own. For work
// whose program-wide state (the rules, the search) allows one job per process.
#pragma once
#include <cstddef>
#include <cstdint>

struct WorkerChannel;  // a worker's way back to the parent

// Worker side: sends one record; false when the parent has gone.
bool ReportRecord(WorkerChannel* channel, const void* record);

// Worker k's whole life: returns true when its work is done.
using WorkerBody = bool (*)(int32_t k, WorkerChannel* channel, void* data);
// Parent side, in the order records arrive.
using RecordArrived = void (*)(int32_t k, const void* record, void* data);

// Starts `jobs` workers running body(k, ...) and hands every record of
// recordSize bytes to arrived until each has ended. false, with a line
// "program: ..." on standard error, when a worker could not be started or
// did not end well. Who calls: a program's main task, with nothing else of
// its own running (the children are forked copies of it).
bool RunWorkers(int32_t jobs, size_t recordSize, WorkerBody body, RecordArrived arrived, void* data,
                const char* program);

// The number of processors this process may run on (at least 1).
int32_t ProcessorCount();
