// The yardstick of the bus figures: a bare sd-bus method call of the shape
// of a Post ("uayb" in, "iayb" out) between two processes, with no layer of
// ours on either side.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

struct sd_bus;  // a bare connection of the caller's own (sd_bus_open_user)

// The bus name the echo of process pid owns.
std::string BareEchoName(pid_t pid);

// Serves the echo on a connection of its own, answering every call at once;
// returns only when the connection fails. Runs in a process of its own
// (StartBareEcho) or in a thread beside other work.
void ServeBareEcho();

// Starts this program again as `self argument` (which is to call
// ServeBareEcho) into echo and waits until its name is on the bus; false
// when it did not start or its name never came.
bool StartBareEcho(sd_bus* bus, const char* argument, Child* echo);

// One call to the echo named name on bus; its time in microseconds, or -1
// when the call failed.
double BareRoundTrip(sd_bus* bus, const std::string& name);

// The unique bus name owning name now; empty when it has none.
std::string NameOwner(sd_bus* bus, const std::string& name);
// Whether name has an owner on the bus now.
bool HasOwner(sd_bus* bus, const std::string& name);

// Median and 90th percentile.
struct Spread {
  double median = 0;
  double p90 = 0;
};
Spread SpreadOf(std::vector<double> values);
