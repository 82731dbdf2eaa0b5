// The Player's search boards and the five operations the placement search
// performs on them. Plain functions of their arguments, the board size and the
// piece tables; they keep no state and report nothing. Callers keep the
// arguments in range (see each entry); the search task is the only caller
// while a search runs.
#pragma once
#include <cstdint>

// Board size in cells, from the game's "COLUMNS" and "ROWS" replies. Set once
// by the game link before the boards are made; never changed afterwards.
extern int32_t Columns;
extern int32_t Rows;

// One block of 3 x Columns x Rows bytes, made by the game link (contents not
// cleared). The three boards below point into it, back to back; every board
// is row-major, row 0 at the top, 0 = empty cell.
extern uint8_t* SearchBoards;
extern uint8_t* BoardCopy;       // the game's locked cells, from "BOARD"
extern uint8_t* PlacedBoard;     // scratch: BoardCopy after one trial placement
extern uint8_t* LookaheadBoard;  // scratch: PlacedBoard after one follow-up

// Points SearchBoards and the three boards at a block of 3 x Columns x Rows
// bytes (or at nothing when block is null). Who calls: the game link, once the
// block is made, and again with null before it frees it.
void SetSearchBoards(uint8_t* block);

// True if orientation o's box fits with its top-left cell at box column x,
// box row y on board b: no cell occupied in both board and sheet, and the box
// not reaching below the last row. Needs 0 <= x <= Columns - width, 0 <= y.
bool SearchFits(int32_t o, int32_t x, int32_t y, const uint8_t* b);

// d := rows t .. Rows-1 of s, rows above t empty, with o's box ORed in at
// (x, y). Needs t <= y and y + height <= Rows; s and d distinct.
void PlaceOnCopy(int32_t o, int32_t x, int32_t y, int32_t t, const uint8_t* s, uint8_t* d);

// Removes row r of b: rows t .. r-1 move down one row, row t becomes empty,
// rows above t are not touched. Needs 0 <= t <= r < Rows.
void ShiftOutRow(int32_t r, int32_t t, uint8_t* b);

// Removes the full rows among y .. y+n-1 of b (top to bottom, each with
// ShiftOutRow(., t, b)); returns how many. Needs 0 <= t <= y, y + n <= Rows.
int32_t RemoveFullCopyRows(int32_t y, int32_t n, int32_t t, uint8_t* b);

// w1 x stack height + w2 x holes of b, looking only at rows t .. Rows-1;
// smaller is better. A hole is an empty cell below the topmost occupied cell
// of its column. Exact for boards of at most 32767 cells; on larger boards
// the sum wraps modulo 2^32 (never undefined).
int32_t EvaluateBoard(int32_t t, int32_t w1, int32_t w2, const uint8_t* b);
