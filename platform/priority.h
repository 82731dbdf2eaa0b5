// A higher scheduling priority for the program's threads, as far as the
// system grants it to the user running it: round-robin real-time scheduling
// within RLIMIT_RTPRIO, else a lower nice value within RLIMIT_NICE (a user
// with neither limit raised, the usual desktop user, gets nothing and the
// program runs as before). Asked for before any thread starts, so every
// thread inherits it, and the tasks' niceness follows from the main thread's.
// STAKKO_PRIORITY chooses: "off" asks for nothing, "nice" only for the nice
// value; unset or anything else tries both in that order.
#pragma once

// Never fails: what cannot be had is left as it is. Who calls: RunProgram,
// first of all.
void RaisePriority();
