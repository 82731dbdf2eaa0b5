// Turning a search result into the game's move commands, one per call: the
// rotations first, then the sideways steps, then "DROP".
#pragma once
#include <cstdint>

// Sends one move command to the game; false when it could not be sent.
using MoveSender = bool (*)(const char* text, int32_t length, void* data);

// Where the sender of the moves believes the piece stands. Each move sent is
// assumed to succeed.
struct PieceRecord {
  int32_t orientation;  // in/out: 0..18
  int32_t x;            // in/out: the piece's column as the game counts it
};

// Sends the next move toward orientation bestOrientation in box column
// bestColumn and advances the record as if it succeeded. True while more are
// to come, false once it has sent "DROP". A result orientation the piece
// cannot turn into (left over from a search that found no placement) sends
// no rotation, so the calls always end with "DROP". A failed send changes
// nothing: the record still advances.
// Who calls: the Player's game link after the done signal, in the main task;
// the self-play harness.
bool NextMove(int32_t bestOrientation, int32_t bestColumn, PieceRecord* piece, MoveSender send, void* data);
