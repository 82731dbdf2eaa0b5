// A small SVG histogram of lines per game, for those who would rather look
// than read.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/selfplay/play.h"

// Writes the histogram of lines (one value per game) to f, opened for
// writing before the games; false when nothing to draw or the file could
// not be written. The caller closes f.
bool WriteLinesPlot(std::FILE* f, const std::vector<int64_t>& lines, const GameSetup& setup);
