// The Player while it runs: its public port, the commodity broker, the
// search task and the event loop, set up and taken down in a fixed order.
#pragma once
#include <cstdint>

// Sets up the Player port, the broker and the search task, runs the event
// loop, and takes all of it down again. Returns 0 once the loop has run, 5 when
// set-up failed or the link to the game could not be made (each shown
// through ReportError). Who calls: the Player's start (startup.cpp), once,
// with the libraries open and the settings read.
int32_t RunPlayer();

