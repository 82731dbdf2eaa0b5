// The game's picture, drawn from stakko.svg (the desktop entry's icon) at
// build time by svg_pixels.cpp: the window carries it too.
#pragma once
#include <cstdint>

extern const int32_t StakkoIconSize;  // pixels each way
extern const uint32_t StakkoIcon[];   // ARGB, row by row from the top
