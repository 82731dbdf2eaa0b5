// The course of a game: a new game, each new piece, game over, and the piece
// generator. Called from the main loop only.
#pragma once
#include <cstdint>

// A game is falling and the main loop keeps the fall timer armed. Cleared by
// NewPiece at game over; set by the main loop when play starts.
extern thread_local int16_t Running;

// The game is over: the last piece that came in did not fit. From then until
// the next StartGame the game stays as it ended: ResolveMove moves, locks and
// scores nothing, and the main loop arms no fall. Set by NewPiece.
extern thread_local int16_t GameFinished;

// Brings the next piece in at the top and draws it; sends "NEWP" when it
// fits, otherwise ends the game (Running false, GameFinished true, the host
// told, nothing else changes).
void NewPiece(int32_t* orientation, int32_t* x, int32_t* y);

// Clears the playfield and the board, sends "START", brings the first piece,
// resets the counters and shows the title. Leaves Running as it is.
void StartGame(int32_t* orientation, int32_t* x, int32_t* y);

// The piece generator, seeded once at start-up. Its own names in a namespace,
// since the C library owns the global rand and srand.
namespace stakko {
uint32_t rand();  // 0 .. 2147483646
void srand(uint32_t seed);
}  // namespace stakko
