// The Player while it runs: its public port, the commodity broker, the
// search task and the event loop, set up and taken down in a fixed order.
#pragma once
#include <cstdint>

// Sets up the Player port, the broker and the search task, runs EventLoop,
// and takes all of it down again. Returns 0 once EventLoop has run, 5 when
// set-up failed or the link to the game could not be made (each shown
// through ReportError). Who calls: the Player's start (startup.cpp), once,
// with the libraries open and the settings read.
int32_t RunPlayer();

// Sleeps until the broker port, the Player port, a break or the done signal
// wakes it; returns when the Player is to end. Who calls: RunPlayer.
void EventLoop();
