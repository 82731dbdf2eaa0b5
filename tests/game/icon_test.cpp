// The window carries the game's picture for the desktop (_NET_WM_ICON, read
// with xprop from the real game's window): the pixels built from stakko.svg,
// and those pixels are the picture: every pixel that lies wholly in one
// shape of the SVG has that shape's colour (its fill, its stroke, or nothing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "game/icon/stakko_icon.h"
#include "tests/game/stakko_harness.h"

namespace {

struct Shape {
  double x, y, w, h, rx, strokeWidth;
  uint32_t fill, stroke;  // RGB; stroke 0xFFFFFFFF for none
};

// The picture's rectangles, read with patterns of their own.
std::vector<Shape> ReadPicture(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string svg = s.str();
  std::vector<Shape> shapes;
  double groupWidth = 1;
  const std::regex tag("<(/?)(g|rect)\\b([^>]*)>");
  auto attr = [](const std::string& t, const char* name, const std::string& fallback) {
    std::smatch m;
    return std::regex_search(t, m, std::regex(std::string("\\b") + name + "=\"([^\"]*)\"")) ? m[1].str() : fallback;
  };
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tag); it != std::sregex_iterator(); ++it) {
    std::string close = (*it)[1], kind = (*it)[2], attrs = (*it)[3];
    if (kind == "g") {
      groupWidth = close.empty() ? std::stod(attr(attrs, "stroke-width", "1")) : 1;
      continue;
    }
    std::string stroke = attr(attrs, "stroke", "none");
    shapes.push_back({std::stod(attr(attrs, "x", "0")), std::stod(attr(attrs, "y", "0")),
                      std::stod(attr(attrs, "width", "0")), std::stod(attr(attrs, "height", "0")),
                      std::stod(attr(attrs, "rx", "0")), std::stod(attr(attrs, "stroke-width", std::to_string(groupWidth))),
                      uint32_t(std::stoul(attr(attrs, "fill", "#000000").substr(1), nullptr, 16)),
                      stroke == "none" ? 0xFFFFFFFFu : uint32_t(std::stoul(stroke.substr(1), nullptr, 16))});
  }
  return shapes;
}

bool InRoundedBox(double x0, double y0, double x1, double y1, double r, double px, double py) {
  if (px < x0 || px > x1 || py < y0 || py > y1) return false;
  r = std::max(r, 0.0);
  double cx = std::min(std::max(px, x0 + r), x1 - r), cy = std::min(std::max(py, y0 + r), y1 - r);
  return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
}

// The paint at a point: the last shape there decides. 0 for none, else
// 0xFF000000 | RGB.
uint32_t PaintAt(const std::vector<Shape>& shapes, double px, double py) {
  uint32_t paint = 0;
  for (const Shape& s : shapes) {
    double h = s.stroke == 0xFFFFFFFFu ? 0 : s.strokeWidth / 2;
    bool outer = InRoundedBox(s.x - h, s.y - h, s.x + s.w + h, s.y + s.h + h, s.rx + h, px, py);
    bool inner = InRoundedBox(s.x + h, s.y + h, s.x + s.w - h, s.y + s.h - h, s.rx - h, px, py);
    if (outer && !inner && h > 0) paint = 0xFF000000u | s.stroke;
    else if (inner || (outer && h == 0)) paint = 0xFF000000u | s.fill;
  }
  return paint;
}

TEST(WindowIcon, TheWindowCarriesThePictureOfTheDesktopEntry) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test run's virtual display";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  StakkoProcess game;
  ASSERT_TRUE(StartStakko(&game, "", {}, true, &display)) << game.Output();
  std::string window = display.Shell("xdotool search --sync --pid " + std::to_string(game.pid) + " | head -1");
  std::string property = display.Shell("xprop -id " + window + " -notype 32c _NET_WM_ICON");
  Client client;
  client.Send(game.port, "QUIT");
  EXPECT_EQ(WaitChild(&game, 20000), 0);

  // "_NET_WM_ICON = 64, 64, pixel, pixel, ..."
  ASSERT_EQ(property.rfind("_NET_WM_ICON = ", 0), 0u) << property;
  std::vector<uint32_t> words;
  std::istringstream in(property.substr(15));
  for (std::string word; std::getline(in, word, ',');) words.push_back(uint32_t(std::stoul(word)));
  ASSERT_GE(words.size(), 2u);
  const uint32_t size = words[0];
  ASSERT_EQ(words[1], size);
  ASSERT_EQ(words.size(), 2 + size * size);
  std::vector<uint32_t> pixels(words.begin() + 2, words.end());
  EXPECT_EQ(int32_t(size), StakkoIconSize);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), StakkoIcon)) << "the pixels built from the picture";

  // 64 x 64 pixels over the picture's 64 x 64 view box.
  std::vector<Shape> shapes = ReadPicture(STAKKO_PICTURE);
  ASSERT_EQ(shapes.size(), 8u) << "the background and seven blocks";
  const double scale = 64.0 / size;
  int whole = 0;
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      // A pixel lies wholly in one paint when its corners and middle agree.
      const double e = 0.02, px = x * scale, py = y * scale;
      uint32_t paint = PaintAt(shapes, px + 0.5 * scale, py + 0.5 * scale);
      bool uniform = true;
      for (double dy : {e, scale - e})
        for (double dx : {e, scale - e}) uniform = uniform && PaintAt(shapes, px + dx, py + dy) == paint;
      if (!uniform) continue;
      ++whole;
      uint32_t got = pixels[y * size + x];
      if (paint == 0) {
        EXPECT_EQ(got >> 24, 0u) << x << "," << y << " lies outside the picture";
      } else {
        EXPECT_EQ(got, paint) << std::hex << x << "," << y;
      }
    }
  }
  EXPECT_GT(whole, int(size * size * 3 / 4)) << "most pixels lie wholly in one shape";
  // The rounded corner is transparent.
  EXPECT_EQ(pixels[0] >> 24, 0u);
}

}  // namespace
