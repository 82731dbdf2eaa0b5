// Everything the game needs while it runs, set up in order and taken down
// in reverse, with MainLoop in between.
#pragma once
#include <cstdint>

#include "messaging/exec.h"
#include "platform/intuition.h"
#include "platform/timer.h"

extern MsgPort* TimerPort;     // replies of the fall timer
extern timerequest* FallTimer; // the one fall timer request
extern Screen* GameScreen;     // the locked public screen
extern DrawInfo* GameDrawInfo;
extern Window* GameWindow;     // the playfield window

// The cell size from HDOTS, VDOTS, HEIGHT, ROWS and the screen's pixel
// aspect (resolution X and Y). False when the result is no usable cell (below
// one pixel) or the playfield would pass MaxPlayfieldPixels either way.
constexpr int64_t MaxPlayfieldPixels = 16384;
bool ComputeCellSize(uint16_t resolutionX, uint16_t resolutionY);

// Sends the fall timer request with this delay. Bound as the rules' timer.
void SendFallTimerRequest(uint32_t microseconds);

// Returns 0 once the main loop has run, 5 when set-up failed.
int32_t RunGame();
