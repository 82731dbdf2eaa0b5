// The game's one thread of control: sleeps on the window, the command port,
// the fall timer and the break signal, and turns keys, commands and ticks
// into moves.
#pragma once
#include <cstdint>

extern bool Paused;  // moves have no effect; the fall timer is stopped

// The fall timer discipline: at most one send outstanding. StartFallTimer
// arms it unless a send is out or the game is finished (a finished game
// has no fall); StopFallTimer aborts and waits for an outstanding one,
// leaving no tick queued.
void StartFallTimer();
void StopFallTimer();

// Runs until Esc, the close button, "QUIT" or SIGBREAKF_CTRL_C.
// Who calls: RunGame once everything is set up.
void MainLoop();
