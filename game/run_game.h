// Everything the game needs while it runs, set up in order and taken down
// in reverse, with MainLoop in between.
#pragma once
#include <cstdint>

#include "messaging/exec.h"
#include "platform/intuition.h"
#include "platform/timer.h"

extern MsgPort* TimerPort;     // replies of the fall timer
extern timerequest* FallTimer; // the one fall timer request
extern Window* GameWindow;     // the playfield window

// The cell size from HDOTS, VDOTS, HEIGHT, ROWS and the screen's pixel
// aspect (resolution X and Y). False when the result is no usable cell (below
// one pixel) or the playfield would pass 16384 pixels either way.
bool ComputeCellSize(uint16_t resolutionX, uint16_t resolutionY);

// Sends the fall timer request with this delay. Bound as the rules' timer.
void SendFallTimerRequest(uint32_t microseconds);

// Sets up the ports, the fall timer, the screen, the window, the block
// images and the Board, runs MainLoop, and takes all of it down again in
// reverse. Returns 0 once the main loop has run, 5 when set-up failed (each
// failure reported through ReportError).
// Who calls: the game's start (startup.cpp), once, with the libraries open
// and the settings read.
int32_t RunGame();
