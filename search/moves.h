// Turning a search result into the game's move commands, one per call:
// the rotations first, then the sideways steps, then "DROP".
#pragma once
#include <cstdint>

// Posts one command to the game; false when it could not be posted.
// Provided by the game link (player/game_link.cpp).
bool SendCommand(const char* text, int32_t length, bool resultWanted);

// Sends the next move toward BestOrientation/BestColumn and advances
// PieceOrientation/PieceX as if it succeeded. True while more are to come,
// false once it has sent "DROP". PieceOrientation must be 0..18. A result
// orientation the piece cannot turn into (left over from a search that found
// no placement) sends no rotation, so the calls always end with "DROP".
// Who calls: the game link, after the done signal, in the main task.
bool NextMove();
