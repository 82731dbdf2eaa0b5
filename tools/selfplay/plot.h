// A small SVG histogram of lines per game, for those who would rather look
// than read.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/selfplay/play.h"

// Writes the histogram of lines (one value per game) to path; false when the
// file cannot be written.
bool WriteLinesPlot(const char* path, const std::vector<int64_t>& lines, const GameSetup& setup);
