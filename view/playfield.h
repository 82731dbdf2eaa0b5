// The playfield view: renders the block images once, draws and erases pieces
// block by block, patches edges and scrolls for a removed row, and clears the
// playfield. It draws into whatever PlayfieldTarget names: the game fills it
// from its window (RPort, border sizes, Width, Height, the screen's colour map
// and DrawInfo pens); tests fill it from a bitmap in memory. Every call here
// comes from the main loop's task.
#pragma once
#include <cstdint>
#include "platform/graphics.h"

struct RulesHost;

struct PlayfieldTarget {
  RastPort* RPort;          // input: where the playfield is drawn
  int32_t BorderLeft;       // input: inner area's offset within RPort
  int32_t BorderTop;
  int32_t BorderRight;      // input: border sizes on the far sides
  int32_t BorderBottom;
  int32_t Width;            // input: whole window (or bitmap) size in pixels
  int32_t Height;
  ColorMap* Colours;        // input: the screen's colour map, for PiecePens
  int32_t ShinePen;         // input: the DrawInfo's SHINEPEN (light edges)
  int32_t ShadowPen;        // input: the DrawInfo's SHADOWPEN (dark edges)
};

// The piece colours, 8 bits of red, green and blue, by an orientation's colour.
extern const uint8_t PieceColours[7][3];
// Pens obtained by MakeBlockImages, one per colour; -1 until then.
extern int32_t PiecePens[7];
// 19 x HDOTS by 6 x VDOTS pixels, one image per ShapeSheet cell. The game
// allocates it (depth of the window's bitmap, BMF_CLEAR) before MakeBlockImages
// and frees it at exit.
extern BitMap* BlockImages;

// Who calls: the game after opening the window, and tests; before any other
// call here. The record is copied.
void SetPlayfieldTarget(const PlayfieldTarget* target);
// Once, after the target and BlockImages exist and before the first game:
// obtains PiecePens, writes every orientation's imageX and imageY, renders
// the images. HDOTS and VDOTS must be set.
void MakeBlockImages();
// Releases every PiecePens entry that is not -1 on the target's colour map
// and sets it to -1. Who calls: the game's tear-down, and tests.
void ReleasePiecePens();

// The piece's four blocks at the piece position (o, x, y), copied from the
// block images; the box's empty cells are left as they are.
void DrawPiece(int32_t orientation, int32_t x, int32_t y);
// The piece's four cells back to the window background.
void ErasePiece(int32_t orientation, int32_t x, int32_t y);
// For full row `row` (>= 1) being removed, while Board still holds it: a dark
// bottom edge for the blocks above that were joined to it, a light top edge
// for those below, then the picture down to that row moves one cell down.
void DrawRowRemoval(int32_t row);
// The whole inner area back to the window background.
void ClearPlayfield();

// Sets the four view entries of host to the operations above, leaving the
// others as they are. Who calls: the game, before BindRulesHost.
void BindPlayfieldView(RulesHost* host);
