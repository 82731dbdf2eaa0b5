// Stakko in a real window on the test run's virtual display, played with
// real key presses (xdotool): the keys of both tables, pause, levels, a new
// game, the title, the picture, and the two ways to end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "pieces/pieces.h"
#include "tests/game/stakko_harness.h"
#include "tests/support/close_request.h"
#include "view/playfield.h"

namespace {

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test run's virtual display";
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(StartStakko(&game, "LEVEL=0", {}, true, &display)) << game.Output();
    window = display.Shell("xdotool search --sync --pid " + std::to_string(game.pid) + " | head -1");
    ASSERT_FALSE(window.empty());
    display.Shell("xdotool windowfocus --sync " + window);
  }
  void TearDown() override {
    if (game.pid > 0) {
      client.Send(game.port, "QUIT");
      for (int i = 0; i < 100 && ChildRunning(game); ++i) client.TakeNotices(1, 100);
      WaitChild(&game, 20000);
    }
  }
  void Press(const std::string& keys) {
    display.Shell("xdotool windowfocus --sync " + window + " key --delay 40 " + keys);
  }
  int32_t Value(const char* command) { return client.Send(game.port, command).rc; }
  // Waits for the game to have acted on the keys: the value settles on want
  // (given up after a minute).
  int32_t Eventually(const char* command, int32_t want) {
    int32_t got = Value(command);
    for (int i = 0; i < 3000 && got != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      got = Value(command);
    }
    return got;
  }
  std::string Title() { return display.Shell("xdotool getwindowname " + window); }
  std::string EventuallyTitle(const std::string& want) {
    std::string got = Title();
    for (int i = 0; i < 3000 && got != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      got = Title();
    }
    return got;
  }
  PrivateDisplay display;
  StakkoProcess game;
  Client client;
  std::string window;
};

TEST_F(Keys, SteerThePieceBeforeAndDuringTheFall) {
  EXPECT_EQ(EventuallyTitle("0 / 0"), "0 / 0");
  int32_t o = Value("P");
  EXPECT_EQ(Value("X"), 4);
  // The first piece waits for space; moving and rotating work meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(Value("Y"), 1);
  struct Step {
    const char* keys;
    int32_t x;
    int32_t turns;  // rotations since the start
  };
  const Step steps[] = {
      {"Left", 3, 0}, {"Right", 4, 0}, {"4", 3, 0}, {"6", 4, 0},  {"Down", 4, 1},
      {"5", 4, 2},    {"Up", 4, 2},    {"P", 4, 2}, {"a", 4, 2},
  };
  for (const Step& s : steps) {
    Press(s.keys);
    int32_t want = o;
    for (int i = 0; i < s.turns; ++i) want = stakko::Orientations[want].next;
    EXPECT_EQ(Eventually("X", s.x), s.x) << s.keys;
    EXPECT_EQ(Eventually("P", want), want) << s.keys;
  }
  // Space starts the fall, a second one drops.
  Press("space");
  EXPECT_EQ(Eventually("Y", 2), 2);
  Press("space");
  int32_t y = Value("Y");
  for (int i = 0; i < 6000 && y == 2; ++i, y = Value("Y")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(y, 15) << "dropped to its landing row, before the next tick locks it";
}

TEST_F(Keys, PauseLevelsAndNewGame) {
  ASSERT_EQ(client.Send(game.port, "CONNECT " + client.name()).rc, 0);
  Press("p");
  Press("Left 4 space");  // the keys come in the order pressed
  // Space while paused and not falling starts the fall all the same; once it
  // has, the moves before it have been handled too.
  EXPECT_EQ(Eventually("Y", 2), 2);
  EXPECT_EQ(Value("X"), 4) << "moves have no effect while paused";
  Press("p");
  Press("Left");
  EXPECT_EQ(Eventually("X", 3), 3);
  // The level keys, with the title; - stops at 0 and still shows the title.
  Press("plus");
  EXPECT_EQ(EventuallyTitle("1 / 0"), "1 / 0");
  Press("minus minus");
  EXPECT_EQ(EventuallyTitle("0 / 0"), "0 / 0");
  // A new game: the piece back at the top, "START" then "NEWP" to the client.
  client.events.clear();
  Press("slash");
  client.TakeNotices(2, 20000);
  EXPECT_EQ(client.Notices(), (std::vector<std::string>{"START", "NEWP"}));
  EXPECT_EQ(Value("X"), 4);
  EXPECT_LE(Value("Y"), 2);
}

TEST_F(Keys, TheWindowShowsThePiece) {
  ASSERT_EQ(EventuallyTitle("0 / 0"), "0 / 0");
  int32_t o = Value("P"), x = Value("X"), y = Value("Y");
  std::string geometry = display.Shell("xdotool getwindowgeometry --shell " + window);
  auto field = [&](const char* key) {
    size_t at = geometry.find(std::string(key) + "=");
    return std::atoi(geometry.c_str() + at + std::strlen(key) + 1);
  };
  int32_t x0 = field("X"), y0 = field("Y"), w = field("WIDTH"), h = field("HEIGHT");
  ASSERT_EQ(w * 25, h * 10) << "cells are square on a square-pixel screen";
  int32_t k = w / 80;  // display pixels per window pixel: 8-pixel cells
  ASSERT_GE(k, 1);
  std::string shot = ::testing::TempDir() + "stakko-keys-" + std::to_string(getpid()) + ".rgb";
  int32_t displayW = std::atoi(display.Shell("xdotool getdisplaygeometry").c_str());
  std::vector<unsigned char> rgb;
  auto colour = [&](int32_t px, int32_t py) {  // window pixel, middle of its display square
    size_t at = (size_t(y0 + py * k + k / 2) * size_t(displayW) + size_t(x0 + px * k + k / 2)) * 3;
    return uint32_t(rgb[at]) << 16 | uint32_t(rgb[at + 1]) << 8 | rgb[at + 2];
  };
  const auto& rec = stakko::Orientations[o];
  const uint8_t* c = PieceColours[rec.colour];
  uint32_t pieceColour = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
  auto isPiece = [&](int32_t col, int32_t row) {
    int32_t r = row - y - rec.yOffset, cc = col - x - rec.xOffset;
    return r >= 0 && cc >= 0 && r < rec.height && cc < rec.width && CellByte(rec.sheetOffset, r, cc) != 0;
  };
  auto wrongCells = [&] {
    int wrong = 0;
    for (int32_t row = 0; row < 25; ++row)
      for (int32_t col = 0; col < 10; ++col) wrong += colour(col * 8 + 4, row * 8 + 4) != (isPiece(col, row) ? pieceColour : 0xAAAAAAu);
    return wrong;
  };
  // The picture follows the title: screenshots until it shows (a minute at
  // most), then every cell of the last one.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(std::system(("DISPLAY=" + display.name() + " import -window root -depth 8 rgb:" + shot).c_str()), 0);
    std::ifstream in(shot, std::ios::binary);
    rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(shot.c_str());
    ASSERT_GE(rgb.size(), (size_t(y0 + 200 * k) * size_t(displayW)) * 3);
    if (wrongCells() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int blocks = 0;
  for (int32_t row = 0; row < 25; ++row)
    for (int32_t col = 0; col < 10; ++col) {
      bool piece = isPiece(col, row);
      EXPECT_EQ(colour(col * 8 + 4, row * 8 + 4), piece ? pieceColour : 0xAAAAAAu) << "cell " << col << "," << row;
      blocks += piece;
    }
  EXPECT_EQ(blocks, 4);
}

TEST_F(Keys, EscEndsTheGame) {
  Press("Escape");
  EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
}

TEST_F(Keys, TheCloseButtonEndsTheGame) {
  setenv("DISPLAY", display.name().c_str(), 1);  // the request goes to the game's display
  ASSERT_TRUE(SendCloseRequest(std::stoul(window)));
  EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
}

}  // namespace
