// System calls and thread handoffs of a fixed number of round trips,
// counted with strace (exact, whatever the machine's load): the program is
// run twice under `strace -f`, with few and with many round trips, and the
// difference divided by the difference in round trips, so start-up and
// tear-down drop out.
#pragma once
#include <string>
#include <vector>

struct PerRoundTrip {
  bool ok = false;        // strace ran both times
  double calls = 0;       // system calls of every traced thread and process
  double handoffs = 0;    // blocking handoffs: see CountHandoffs
};

// argv(n) gives the command line that makes n round trips and ends.
// handoffs counts each message to the bus daemon twice (sender to daemon,
// daemon to receiver), and each futex wake that woke a thread and each
// eventfd write once; so a bare call between two processes counts 4.
PerRoundTrip CountPerRoundTrip(std::vector<std::string> (*argv)(long n), long few, long many);

// Whether strace can run here.
bool StraceAvailable();
