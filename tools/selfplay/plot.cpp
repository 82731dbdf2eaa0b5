/*
 * Sorts the per-game values into equal ranges between the smallest and the largest, then writes
 * the counts as SVG text in one forward pass: background, title, bars, axes, captions. The fullest
 * range sets the vertical scale, so it has to be known before the first bar is written. The setup
 * only feeds the title.
 */
#include "tools/selfplay/plot.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

bool WriteLinesPlot(std::FILE* f, const std::vector<int64_t>& lines, const GameSetup& setup) {
  // Without a value there is no minimum to dereference below, and nothing is written.
  if (lines.empty()) return false;
  const int64_t lo = *std::min_element(lines.begin(), lines.end());
  const int64_t hi = *std::max_element(lines.begin(), lines.end());
  // At most 24 bars of equal whole-number width.
  const int64_t maxBars = 24;
  // The + 1 keeps the width above zero when all values are equal and the bar count within maxBars.
  // For 100..340 the width is 240 / 24 + 1 = 11, giving 240 / 11 + 1 = 22 bars; a width of 10
  // would give 25.
  const int64_t width = (hi - lo) / maxBars + 1;
  const int64_t bars = (hi - lo) / width + 1;
  std::vector<int64_t> count(size_t(bars), 0);
  for (int64_t v : lines) ++count[size_t((v - lo) / width)];
  // At least 1, as every value was counted, so the division for barH is sound.
  const int64_t most = *std::max_element(count.begin(), count.end());

  const double left = 60, right = 20, top = 40, bottom = 50, w = 640, h = 360;
  const double plotW = w - left - right, plotH = h - top - bottom, barW = plotW / double(bars);
  std::fprintf(f,
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
               "font-family=\"sans-serif\" font-size=\"12\">\n"
               "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
               w, h);
  std::fprintf(f,
               "<text x=\"%.0f\" y=\"24\" text-anchor=\"middle\" font-size=\"14\">Lines per game: %zu games, "
               "%dx%d, level %d, look-ahead %s%s</text>\n",
               w / 2, lines.size(), setup.columns, setup.rows, setup.level, setup.lookAhead ? "on" : "off",
               setup.strong ? ", strong" : "");
  for (int64_t i = 0; i < bars; ++i) {
    // SVG's y grows downward, so a bar starts at the base line less its height: half of most gives
    // 135 of 270, from y 175.
    double barH = plotH * double(count[size_t(i)]) / double(most);
    double x = left + barW * double(i);
    std::fprintf(f,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#4a7ab5\" stroke=\"white\">"
                 "<title>%" PRId64 "..%" PRId64 ": %" PRId64 " games</title></rect>\n",
                 x, top + plotH - barH, barW, barH, lo + i * width, lo + (i + 1) * width - 1, count[size_t(i)]);
    // Label every bar when few, else about six of them.
    if (bars <= 8 || i % ((bars + 5) / 6) == 0)
      std::fprintf(f, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%" PRId64 "</text>\n", x + barW / 2,
                   top + plotH + 16, lo + i * width);
  }
  std::fprintf(f,
               "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"black\"/>\n"
               "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"black\"/>\n",
               left, top + plotH, left + plotW, top + plotH, left, top, left, top + plotH);
  std::fprintf(f,
               "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%" PRId64 "</text>\n"
               "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">0</text>\n",
               left - 6, top + 4, most, left - 6, top + plotH + 4);
  std::fprintf(f,
               "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">lines (bars of %" PRId64 ")</text>\n"
               "<text x=\"16\" y=\"%.0f\" text-anchor=\"middle\" transform=\"rotate(-90 16 %.0f)\">games</text>\n"
               "</svg>\n",
               left + plotW / 2, h - 12, width, top + plotH / 2, top + plotH / 2);
  // The stream's error flag stays set, so this one test also covers the unchecked writes above.
  return std::fflush(f) == 0 && !std::ferror(f);
}
