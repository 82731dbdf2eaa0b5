// The well and the falling piece: fit test, drop, stamp, and what a proposed
// move does. Called from the main loop only.
#pragma once
#include <cstdint>

// COLUMNS x ROWS cell bytes, row-major, row 0 at the top; 0 = empty. Start-up
// allocates it once (uncleared); StartGame clears it before every game.
extern thread_local uint8_t* Board;

// The piece lies inside the board and covers no occupied cell.
bool PieceFits(int32_t orientation, int32_t x, int32_t y);

// The lowest row the piece reaches falling straight down from y (y itself
// when it cannot move down). The start position is not tested.
int32_t DropRow(int32_t orientation, int32_t x, int32_t y);

// ORs the piece's cell bytes into the board. Cells outside the board are
// skipped: only a piece that entered without fitting can have any.
void StampPiece(int32_t orientation, int32_t x, int32_t y);

// Settles a proposed move. (o, x, y) holds the proposal on entry and the
// piece's actual position on return: the move stands (piece redrawn), is
// refused (same row: position put back), or the piece locks where it was
// (a lower row that does not fit) and the next piece comes in. In a finished
// game every move is refused.
void ResolveMove(int32_t oldO, int32_t oldX, int32_t oldY, int32_t* o, int32_t* x, int32_t* y);
