// The game on a Wayland desktop: a Weston of the test's own (its headless
// backend, and its X11 backend on a private virtual display, which has a
// seat), the game's window opened natively (SDL's Wayland driver) and
// through XWayland, the real Player playing through the bus until it has
// dropped two pieces, the playfield's cells checked on Weston's screenshot,
// and "QUIT" ending both cleanly. Skipped, with the reason, where no
// compositor starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pieces/pieces.h"
#include "tests/game/stakko_harness.h"
#include "tests/player/player_harness.h"
#include "tests/support/display.h"

namespace {
using namespace std::chrono_literals;

enum class Backend { Headless, X11 };
enum class Driver { Wayland, XWayland };
void PrintTo(Backend b, std::ostream* out) { *out << (b == Backend::Headless ? "headless" : "x11"); }
void PrintTo(Driver d, std::ostream* out) { *out << (d == Driver::Wayland ? "native" : "XWayland"); }

constexpr int Columns = 6, Rows = 8, Scale = 4, Cell = 8 * Scale;
constexpr uint32_t EmptyCell = 0xAAAAAA;

bool IsProgram(const char* path) { return access(path, X_OK) == 0; }

// "10.0.1" from "weston 10.0.1": the major number, 0 when unknown.
int WestonMajor() {
  std::string v = Shell("/usr/bin/weston --version 2>/dev/null");
  size_t digit = v.find_first_of("0123456789");
  return digit == std::string::npos ? 0 : std::atoi(v.c_str() + digit);
}

// SDL_VERSION "2.26.5" as 2 * 10000 + 26 * 100 + 5.
int SdlVersion() {
  int major = 0, minor = 0, patch = 0;
  std::sscanf(SDL_VERSION_TEXT, "%d.%d.%d", &major, &minor, &patch);
  return major * 10000 + minor * 100 + patch;
}

// A Weston of the test's own, with XWayland; why says why it did not start.
class Weston {
 public:
  explicit Weston(Backend backend) {
    if (!IsProgram("/usr/bin/weston")) {
      why_ = "weston is not installed (scripts/deps.sh lists it)";
      return;
    }
    if (backend == Backend::X11 && host_.name().empty()) {
      why_ = "no virtual display for Weston's X11 backend";
      return;
    }
    char dir[] = "/tmp/stakko-weston-XXXXXX";
    if (!mkdtemp(dir)) {
      why_ = "no runtime directory";
      return;
    }
    runtime_ = dir;
    socket_ = UniqueName("wayland");
    // A plain background and no panel: only the game's window shows its
    // empty cells' grey.
    std::ofstream(runtime_ + "/weston.ini") << "[shell]\nbackground-image=/nonexistent\n"
                                            << "background-color=0xff204060\npanel-position=none\n";
    const bool named = WestonMajor() >= 12;  // backends by name, and --renderer
    std::string module = backend == Backend::Headless ? "headless" : "x11";
    std::vector<std::string> argv = {"/usr/bin/weston",
                                     named ? "--backend=" + module : "--backend=" + module + "-backend.so",
                                     named ? "--renderer=pixman" : "--use-pixman",
                                     "--socket=" + socket_, "--config=" + runtime_ + "/weston.ini",
                                     "--xwayland", "--debug", "--idle-time=0", "--width=1024", "--height=768"};
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_, "XDG_CACHE_HOME=" + runtime_ + "/cache",
                                    "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    env.push_back(backend == Backend::X11 ? "DISPLAY=" + host_.name() : "DISPLAY");
    if (!StartChild(&weston_, argv, env, {.out = Io::Log, .err = Io::Log})) {
      why_ = "weston could not be started";
      return;
    }
    // Ready once its socket is there and XWayland listens.
    const std::string listening = "xserver listening on display ";
    for (int i = 0; i < 6000 && xDisplay_.empty(); ++i) {
      std::string log = weston_.Output();
      size_t at = log.find(listening);
      struct stat s;
      if (at != std::string::npos && stat((runtime_ + "/" + socket_).c_str(), &s) == 0)
        xDisplay_ = log.substr(at + listening.size(), log.find('\n', at) - at - listening.size());
      else if (!ChildRunning(weston_))
        break;
      else
        std::this_thread::sleep_for(10ms);
    }
    if (xDisplay_.empty()) why_ = "no compositor could start here; weston said:\n" + weston_.Output();
  }
  ~Weston() {
    if (weston_.pid > 0) {
      SignalChild(weston_, SIGTERM);
      WaitChild(&weston_, 20000);
    }
    if (!runtime_.empty()) Shell("rm -rf " + runtime_);
  }
  const std::string& why() const { return why_; }
  // The environment of a client on it; the GL stack's shader cache in the
  // compositor's directory, not in the user's.
  std::vector<std::string> Env(Driver driver) const {
    const std::string cache = "XDG_CACHE_HOME=" + runtime_ + "/cache";
    if (driver == Driver::XWayland) return {"SDL_VIDEODRIVER=x11", "DISPLAY=" + xDisplay_, "WAYLAND_DISPLAY", cache};
    return {"SDL_VIDEODRIVER=wayland", "WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_, "DISPLAY", cache};
  }
  // Weston's screenshot as RGB rows; false where the screenshooter could not
  // take one (it says why in *why).
  bool Screenshot(std::vector<unsigned char>* rgb, int* width, int* height, std::string* why) const {
    if (!IsProgram("/usr/bin/weston-screenshooter")) {
      *why = "weston-screenshooter is not installed";
      return false;
    }
    const std::string dir = runtime_ + "/shot";
    Shell("rm -rf " + dir + " && mkdir " + dir);
    std::string said = Shell("cd " + dir + " && XDG_RUNTIME_DIR=" + runtime_ + " WAYLAND_DISPLAY=" + socket_ +
                             " /usr/bin/weston-screenshooter 2>&1; ls " + dir + "/*.png 2>/dev/null");
    std::string png = said.substr(said.rfind('\n') + 1);
    if (png.rfind(dir + "/", 0) != 0) {
      *why = "weston-screenshooter took no picture: " + said;
      return false;
    }
    std::string size = Shell("identify -format '%w %h' " + png);
    if (std::sscanf(size.c_str(), "%d %d", width, height) != 2) {
      *why = "the picture could not be read: " + size;
      return false;
    }
    Shell("convert " + png + " -depth 8 rgb:" + dir + "/shot.rgb");
    std::ifstream in(dir + "/shot.rgb", std::ios::binary);
    rgb->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return rgb->size() == size_t(*width) * size_t(*height) * 3;
  }

 private:
  PrivateDisplay host_;  // the X11 backend's display (unused by the headless one)
  Child weston_;
  std::string runtime_, socket_, xDisplay_, why_;
};

class OnWeston : public ::testing::TestWithParam<std::tuple<Backend, Driver>> {};

TEST_P(OnWeston, ThePlayerPlaysAGameInTheWindowAndQuitEndsBoth) {
  const auto [backend, driver] = GetParam();
  if (backend == Backend::Headless && driver == Driver::Wayland && SdlVersion() < 23200)
    GTEST_SKIP() << "SDL " SDL_VERSION_TEXT " crashes in its Wayland start on a compositor without a seat, and "
                    "Weston's headless backend has none (SDL 2.32 copes); the X11 backend's case runs instead";
  Weston weston(backend);
  if (!weston.why().empty()) GTEST_SKIP() << weston.why();

  std::vector<std::string> env = weston.Env(driver);
  // The GL stack behind SDL's Wayland surface is unloaded before the leak
  // check runs, so its allocations show with no library to suppress them
  // by; every other test checks the game's own code for leaks.
  if (driver == Driver::Wayland) env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
  StakkoProcess game;
  ASSERT_TRUE(StartStakko(&game, "COLUMNS=6;ROWS=8;LEVEL=16;SCALE=4", env)) << game.Output();
  Client client;
  auto value = [&](const char* command) { return client.Send(game.port, command).rc; };
  ASSERT_EQ(value("COLUMNS"), Columns);

  Child player;
  const std::string playerPort = "wl" + std::to_string(getpid());
  ASSERT_TRUE(StartPlayer(&player, {"FAST", "HOSTNAME=" + game.port, "PORTNAME=" + playerPort}));
  ASSERT_TRUE(AwaitPublicPort(playerPort, [&] { return ChildRunning(player); })) << player.Output();

  // The first piece waits for the fall to start; the FAST Player drops it
  // as soon as it has read it: its moves came through the bus.
  int32_t y = value("Y");
  for (int i = 0; i < 12000 && y <= 1; ++i, y = value("Y")) std::this_thread::sleep_for(5ms);
  EXPECT_GT(y, 1) << "the Player dropped the first piece\n" << player.Output();
  // Each "CONTINUE" gives one fall step: step until the Player's two first
  // pieces have locked.
  auto blocks = [&] {
    std::string board = client.Send(game.port, "BOARD", true).string;
    int n = 0;
    for (char b : board) n += b != 0;
    return n;
  };
  int locked = blocks();
  for (int i = 0; i < 2000 && locked < 8; ++i, locked = blocks()) value("CONTINUE");
  EXPECT_GE(locked, 8) << "two pieces locked";

  // The picture: every cell of the playfield as the game reports it, the
  // falling piece's included; screenshots until it shows (a minute at most).
  // Paused, so that nothing changes meanwhile.
  EXPECT_EQ(value("PAUSE"), 0);
  std::string board = client.Send(game.port, "BOARD", true).string;
  const int32_t o = value("P"), px = value("X"), py = value("Y");
  ASSERT_EQ(board.size(), size_t(Columns * Rows));
  ASSERT_TRUE(o >= 0 && o < 19);
  const auto& rec = stakko::Orientations[o];
  auto filled = [&](int32_t col, int32_t row) {
    int32_t r = row - py - rec.yOffset, c = col - px - rec.xOffset;
    bool piece = r >= 0 && c >= 0 && r < rec.height && c < rec.width && CellByte(rec.sheetOffset, r, c) != 0;
    return piece || board[size_t(row * Columns + col)] != 0;
  };
  std::vector<unsigned char> rgb;
  int width = 0, height = 0, wrong = -1;
  std::string noPicture, seen;  // seen: the last picture's cells, # filled, . empty
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (wrong != 0 && std::chrono::steady_clock::now() < until) {
    if (!weston.Screenshot(&rgb, &width, &height, &noPicture)) break;
    auto colour = [&](int32_t x, int32_t yy) {
      size_t at = (size_t(yy) * size_t(width) + size_t(x)) * 3;
      return uint32_t(rgb[at]) << 16 | uint32_t(rgb[at + 1]) << 8 | rgb[at + 2];
    };
    // The window's playfield: where runs of the empty cells' grey at least
    // a cell wide begin (the top rows hold empty cells; the frame and the
    // desktop have no such runs).
    int32_t left = width, top = -1;
    for (int32_t yy = 0; yy < height; ++yy)
      for (int32_t x = 0, run = 0; x < width; ++x) {
        run = colour(x, yy) == EmptyCell ? run + 1 : 0;
        if (run == Cell) {
          if (top < 0) top = yy;
          left = std::min(left, x - Cell + 1);
        }
      }
    const int32_t right = top < 0 ? -1 : left + Columns * Cell - 1, bottom = top + Rows * Cell - 1;
    seen = "window " + std::to_string(left) + "," + std::to_string(top) + " to " + std::to_string(right) + "," +
           std::to_string(bottom) + "\n";
    wrong = 0;
    for (int32_t row = 0; row < Rows; ++row) {
      for (int32_t col = 0; col < Columns; ++col) {
        int32_t x = left + col * Cell + Cell / 2, yy = top + row * Cell + Cell / 2;
        bool inside = right >= 0 && x < width && yy < height, empty = inside && colour(x, yy) == EmptyCell;
        seen += !inside ? '?' : empty ? '.' : '#';
        wrong += !inside || empty == filled(col, row);
      }
      seen += '\n';
    }
    if (wrong) std::this_thread::sleep_for(100ms);
  }
  std::string reported;
  for (int32_t row = 0; row < Rows; ++row) {
    for (int32_t col = 0; col < Columns; ++col) reported += filled(col, row) ? '#' : '.';
    reported += '\n';
  }
  if (noPicture.empty()) {
    EXPECT_EQ(wrong, 0) << "the game reports\n" << reported << "the picture shows " << seen;
  } else {
    std::printf("figure: no pixels checked: %s\n", noPicture.c_str());
  }

  EXPECT_EQ(value("QUIT"), 0);
  EXPECT_EQ(WaitChild(&game, 60000), 0) << game.Output();
  EXPECT_EQ(WaitChild(&player, 60000), 0) << player.Output();
  EXPECT_EQ(game.Output().find("can't open"), std::string::npos) << game.Output();
}

INSTANTIATE_TEST_SUITE_P(Weston, OnWeston,
                         ::testing::Combine(::testing::Values(Backend::Headless, Backend::X11),
                                            ::testing::Values(Driver::Wayland, Driver::XWayland)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Backend::Headless ? "Headless" : "X11") +
                                  (std::get<1>(info.param) == Driver::Wayland ? "Native" : "XWayland");
                         });

}  // namespace
