// Stakko's settings with their defaults, ranges and parse rules, the cell
// size, and the real program's start modes, set-up failures and exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "game/run_game.h"
#include "game/startup.h"
#include "messaging/exec.h"
#include "platform/program.h"
#include "rules/settings.h"
#include "tests/game/stakko_harness.h"

namespace {

struct Settings {
  int32_t columns, rows, level, height, vdots, hdots;
};

Settings Read(std::vector<std::string> types) {
  COLUMNS = 10, ROWS = 25, LEVEL = 3, HEIGHT = VDOTS = HDOTS = SCALE = 0;
  FreeVec(PORTNAME);
  FreeVec(PUBSCREEN);
  PORTNAME = PUBSCREEN = nullptr;
  std::vector<char*> list;
  for (auto& t : types) list.push_back(t.data());
  list.push_back(nullptr);
  ReadToolTypes(list.data());
  return {COLUMNS, ROWS, LEVEL, HEIGHT, VDOTS, HDOTS};
}

// What fn wrote to standard error.
template <typename Fn>
std::string CaptureErrors(Fn fn) {
  std::fflush(stderr);
  char path[] = "/tmp/stakko-errors-XXXXXX";
  int file = mkstemp(path);
  int saved = dup(2);
  dup2(file, 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  std::string text = FileText(path);
  unlink(path);
  return text;
}

// Each setting keeps its range and parse rules; one whose text is not
// taken says so in one line, with the value used instead.
TEST(Settings, DefaultsRangesAndParsing) {
  SetProgramName("stakko");  // as the game, invoked as stakko, names itself
  struct Case {
    std::vector<std::string> types;
    Settings want;
    std::string said;  // on standard error
  };
  const Case cases[] = {
      {{}, {10, 25, 3, 0, 0, 0}, ""},
      {{"COLUMNS=3"}, {10, 25, 3, 0, 0, 0}, "stakko: COLUMNS=3 is not a number above 3; COLUMNS is 10\n"},
      {{"COLUMNS=4"}, {4, 25, 3, 0, 0, 0}, ""},
      {{"ROWS=0"}, {10, 25, 3, 0, 0, 0}, "stakko: ROWS=0 is not a number above 3; ROWS is 25\n"},
      {{"ROWS=2"}, {10, 25, 3, 0, 0, 0}, "stakko: ROWS=2 is not a number above 3; ROWS is 25\n"},
      {{"COLUMNS=abc"}, {10, 25, 3, 0, 0, 0}, "stakko: COLUMNS=abc is not a number above 3; COLUMNS is 10\n"},
      {{"columns=12x", "Rows= 30"}, {12, 30, 3, 0, 0, 0}, ""},
      {{"LEVEL=16"}, {10, 25, 16, 0, 0, 0}, ""},
      {{"LEVEL=17"}, {10, 25, 3, 0, 0, 0}, "stakko: LEVEL=17 is not a number from 0 to 16; LEVEL is 3\n"},
      {{"LEVEL=99"}, {10, 25, 3, 0, 0, 0}, "stakko: LEVEL=99 is not a number from 0 to 16; LEVEL is 3\n"},
      {{"LEVEL=-1"}, {10, 25, 3, 0, 0, 0}, "stakko: LEVEL=-1 is not a number from 0 to 16; LEVEL is 3\n"},
      {{"LEVEL=0"}, {10, 25, 0, 0, 0, 0}, ""},
      {{"HEIGHT=400", "VDOTS=10", "HDOTS=x"}, {10, 25, 3, 400, 10, 0},
       "stakko: HDOTS=x is not a number; it is computed\n"},
      {{"HDOTS=-7"}, {10, 25, 3, 0, 0, -7}, ""},
      {{"COLUMNS=abc", "ROWS=2", "LEVEL=99"}, {10, 25, 3, 0, 0, 0},
       "stakko: COLUMNS=abc is not a number above 3; COLUMNS is 10\n"
       "stakko: ROWS=2 is not a number above 3; ROWS is 25\n"
       "stakko: LEVEL=99 is not a number from 0 to 16; LEVEL is 3\n"},
      // A board too large to address falls back to the default size.
      {{"COLUMNS=100000", "ROWS=100000"}, {10, 25, 3, 0, 0, 0},
       "stakko: a board of 100000 x 100000 cells is too large; it is 10 x 25\n"},
      {{"COLUMNS=4096", "ROWS=4096"}, {4096, 4096, 3, 0, 0, 0}, ""},
  };
  for (const auto& k : cases) {
    Settings s;
    std::string said = CaptureErrors([&] { s = Read(k.types); });
    std::string label = k.types.empty() ? "(none)" : k.types[0];
    EXPECT_EQ(s.columns, k.want.columns) << label;
    EXPECT_EQ(s.rows, k.want.rows) << label;
    EXPECT_EQ(s.level, k.want.level) << label;
    EXPECT_EQ(s.height, k.want.height) << label;
    EXPECT_EQ(s.vdots, k.want.vdots) << label;
    EXPECT_EQ(s.hdots, k.want.hdots) << label;
    EXPECT_EQ(said, k.said) << label;
  }
}

TEST(Settings, ScaleIsAWholeNumberOrFitted) {
  SetProgramName("stakko");
  const std::pair<const char*, int32_t> cases[] = {
      {"SCALE=1", 1}, {"SCALE=3", 3}, {"SCALE=2x", 2}, {"SCALE=0", 0}, {"SCALE=-2", 0}, {"SCALE=big", 0}, {"SCALE=", 0},
  };
  for (const auto& [type, want] : cases) {
    std::string said = CaptureErrors([type = type] { Read({type}); });
    EXPECT_EQ(SCALE, want) << type;
    bool fitted = want == 0 && std::string(type) != "SCALE=0";
    const std::string fittedSaid =
        "stakko: " + std::string(type) + " is not a whole number; the scale is fitted to the display\n";
    EXPECT_EQ(said, fitted ? fittedSaid : "") << type;
  }
  Read({});
  EXPECT_EQ(SCALE, 0) << "fitted when not given";
}

TEST(Settings, PortNamesArePrivateCopiesAndTheEmptyNameCounts) {
  std::string port = "PORTNAME=", screen = "PUBSCREEN=Workbench";
  Read({port, screen});
  ASSERT_NE(PORTNAME, nullptr) << "an empty value names the empty port";
  EXPECT_STREQ(PORTNAME, "");
  ASSERT_NE(PUBSCREEN, nullptr);
  EXPECT_STREQ(PUBSCREEN, "Workbench");
  Read({});
  EXPECT_EQ(PORTNAME, nullptr);
}

TEST(Settings, PriorityIsSetOnlyWhenItParses) {
  Task* me = FindTask(nullptr);
  int8_t before = me->tc_Node.ln_Pri;
  SetProgramName("stakko");
  EXPECT_EQ(CaptureErrors([] { Read({"PRI=letters"}); }), "stakko: PRI=letters is not a number; the priority stays\n");
  EXPECT_EQ(me->tc_Node.ln_Pri, before);
  Read({"PRI=-5"});
  EXPECT_EQ(me->tc_Node.ln_Pri, -5);
  Read({"PRI=3 and more"});
  EXPECT_EQ(me->tc_Node.ln_Pri, 3);
  SetTaskPri(me, before);
}

TEST(CellSize, FromTheSettingsAndThePixelAspect) {
  struct Case {
    int32_t hdots, vdots, height, rows;
    uint16_t resX, resY;
    bool ok;
    int32_t wantH, wantV;
  };
  const Case cases[] = {
      {0, 0, 0, 25, 44, 44, true, 8, 8},
      {0, 10, 400, 25, 44, 44, true, 16, 16},  // HEIGHT wins over VDOTS
      {12, 9, 400, 25, 44, 44, true, 12, 9},   // both given: HEIGHT plays no part
      {0, 0, 0, 25, 22, 44, true, 16, 8},      // pixels twice as high as wide
      {0, 5, 0, 25, 44, 44, true, 5, 5},
      {0, 0, 10, 25, 44, 44, false, 0, 0},     // HEIGHT below ROWS: no cell
      {-3, -3, 0, 25, 44, 44, false, 0, 0},
      {0, 0, 2000000000, 25, 44, 44, false, 0, 0},  // past the largest window
  };
  for (const auto& k : cases) {
    COLUMNS = 10, ROWS = k.rows, HDOTS = k.hdots, VDOTS = k.vdots, HEIGHT = k.height;
    bool ok = ComputeCellSize(k.resX, k.resY);
    EXPECT_EQ(ok, k.ok) << k.hdots << " " << k.vdots << " " << k.height;
    if (!ok) continue;
    EXPECT_EQ(HDOTS, k.wantH) << k.hdots << " " << k.vdots << " " << k.height;
    EXPECT_EQ(VDOTS, k.wantV) << k.hdots << " " << k.vdots << " " << k.height;
  }
  COLUMNS = 10, ROWS = 25, HDOTS = VDOTS = HEIGHT = 0;
}

// The real program from a shell, with what it prints and its exit code.
struct ProgramRun {
  int code;
  std::string output;
};
// On a bus of its own, so that the port name "STAKKO" is free and the output
// is the game's alone; env entries come after and may name another bus.
ProgramRun RunFromShell(const std::vector<std::string>& env, const PrivateDisplay* display = nullptr) {
  StakkoProcess game;
  OwnBus bus;
  std::vector<std::string> all = {bus.Env()};
  all.insert(all.end(), env.begin(), env.end());
  if (display) all.push_back("DISPLAY=" + display->name());
  StartStakkoFromShell(&game, {}, all);
  int code = WaitChild(&game, 30000);
  return {code, game.Output()};
}

TEST(StartUp, SetUpFailuresFromAShellPrintTheirTextAndEndWith5) {
  PrivateDisplay display;
  struct Case {
    std::vector<std::string> env;
    int code;
    std::string output;
  };
  const Case cases[] = {
      {{"STAKKO_MISSING_LIBRARIES=graphics.library"}, 20, ""},
      {{"STAKKO_MISSING_LIBRARIES=dos.library"}, 20, ""},
      {{"STAKKO_FAIL=port:1"}, 5, "No memory\n"},                       // timer reply port
      {{"STAKKO_FAIL=port:2"}, 5, "No memory\n"},                       // command port
      {{"STAKKO_FAIL=alloc:1"}, 5, "No memory\n"},                      // fall timer request
      {{"STAKKO_FAIL=device:1"}, 5, "Can't open timer.device\n"},
      {{"STAKKO_FAIL=bitmap:1"}, 5, "Can't open window\n"},              // the window's own bitmap
      {{"STAKKO_FAIL=bitmap:2"}, 5, "No memory\n"},                      // the block images
      {{"STAKKO_FAIL=alloc:2"}, 5, "No memory\n"},                      // the board
      {{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}, 5, "No session bus for the command port\n"},
  };
  for (const auto& k : cases) {
    ProgramRun r = RunFromShell(k.env, &display);
    EXPECT_EQ(r.code, k.code) << k.env[0] << "\n" << r.output;
    EXPECT_EQ(r.output, k.output) << k.env[0];
  }
  // No display: the window cannot open; the reason goes to standard error too.
  ProgramRun r = RunFromShell({"DISPLAY=:9999"});
  EXPECT_EQ(r.code, 5);
  EXPECT_NE(r.output.find("Can't open window\n"), std::string::npos) << r.output;
}

// A display that cannot be opened is named on standard error, with the reason
// its socket shows; the start then ends with "Can't open window" and 5.
TEST(StartUp, ADisplayThatCannotOpenIsNamedWithTheReason) {
  // A display that wants a cookie: this test has it (for the readiness check),
  // the game is given none.
  std::string dir = ::testing::TempDir() + UniqueName("xauth");
  ASSERT_EQ(Shell("mkdir -p " + dir + " && xauth -f " + dir + "/cookie add :0 MIT-MAGIC-COOKIE-1 " +
                  "00112233445566778899aabbccddeeff && echo made"), "made");
  setenv("XAUTHORITY", (dir + "/cookie").c_str(), 1);
  PrivateDisplay locked({"-auth", dir + "/cookie"});
  unsetenv("XAUTHORITY");
  ASSERT_FALSE(locked.name().empty()) << "Xvfb did not start";
  struct Case {
    std::vector<std::string> env;
    std::string said;  // the line on standard error, up to SDL's own words
  };
  const Case cases[] = {
      {{"DISPLAY=:9999"},
       "stakko: can't open the display \":9999\": no X server listens at /tmp/.X11-unix/X9999 (SDL: "},
      {{"DISPLAY=unix:9999.0"}, "stakko: can't open the display \"unix:9999.0\": no X server listens at "
                                "/tmp/.X11-unix/X9999 (SDL: "},
      {{"DISPLAY=:nine"}, "stakko: can't open the display \":nine\", which is no display name (HOST:NUMBER) (SDL: "},
      {{"DISPLAY=" + locked.name(), "XAUTHORITY=/nonexistent"},
       "stakko: can't open the display \"" + locked.name() +
           "\": its X server does not let this program in (is XAUTHORITY right?) (SDL: "},
      {{"DISPLAY=", "WAYLAND_DISPLAY=stakko-none", "XDG_RUNTIME_DIR=" + dir},
       "stakko: can't open the Wayland display \"stakko-none\": no compositor listens at " + dir +
           "/stakko-none (SDL: "},
      {{"DISPLAY=:9999", "WAYLAND_DISPLAY=/nonexistent/wl"},
       "stakko: can't open the display \":9999\": no X server listens at /tmp/.X11-unix/X9999; nor the Wayland "
       "display \"/nonexistent/wl\": no compositor listens at /nonexistent/wl (SDL: "},
  };
  for (const Case& k : cases) {
    ProgramRun r = RunFromShell(k.env);
    EXPECT_EQ(r.code, 5) << k.env[0];
    EXPECT_NE(r.output.find("Can't open window\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(k.said), std::string::npos) << "wanted: " << k.said << "\ngot:\n" << r.output;
  }
  Shell("rm -rf " + dir);
}

TEST(StartUp, AShellStartReadsNoArguments) {
  // A bus of its own: a shell start always takes the port name "STAKKO".
  PrivateDisplay display;
  std::string script = "export DISPLAY=" + display.name() + "; " STAKKO_BIN " COLUMNS=5 LEVEL=9 PORTNAME=X & " +
                       "for i in $(seq 3000); do " STAKKO_SEND " STAKKO COLUMNS 2>/dev/null && break; sleep 0.02; done; " +
                       STAKKO_SEND " STAKKO ROWS; " STAKKO_SEND " STAKKO QUIT >/dev/null; wait $!; echo exit $?";
  std::string out = Shell("dbus-run-session -- sh -c '" + script + "' 2>/dev/null");
  EXPECT_EQ(out, "10\n25\nexit 0");
}

TEST(StartUp, ADesktopStartShowsFailuresInARequesterWhileTheWindowIsOpen) {
  PrivateDisplay display;
  StakkoProcess game;
  // The third allocation of a desktop start is the board: the window is open by then.
  ASSERT_TRUE(StartStakko(&game, "", {"STAKKO_FAIL=alloc:3"}, false, &display));
  // The message box is found by its name in the window tree.
  std::string requester, tree;
  for (int i = 0; i < 1500 && requester.empty() && ChildRunning(game); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tree = display.Shell("xwininfo -root -tree");
    requester = display.Shell("xwininfo -root -tree | awk '/\"Stakko Error\"/ {print $1; exit}'");
  }
  ASSERT_FALSE(requester.empty()) << tree << game.Output();
  EXPECT_NE(tree.find("\"Stakko\":"), std::string::npos)
      << "the playfield window stays open while the text shows:\n" << tree << game.Output();
  // Ok, by its Return key; pressed again while the box may not take keys yet.
  int code = -1;
  for (int i = 0; i < 40 && code < 0; ++i) {
    display.Shell("xdotool windowfocus --sync " + requester + " key Return 2>/dev/null");
    for (int j = 0; j < 25 && ChildRunning(game); ++j) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ChildRunning(game)) code = WaitChild(&game, 5000);
  }
  EXPECT_EQ(code, 5);
  EXPECT_EQ(game.Output().find("No memory"), std::string::npos) << "nothing on standard output";
}

// A requester ends with its program: a break (SIGTERM, SIGINT) ends the
// program as it does during play, with the exit code of a failed start; a
// kill takes the box along. Nothing of the box keeps the command port's
// name, so a new game gets it at once.
TEST(StartUp, ARequesterEndsWithItsProgramAndKeepsNoPortName) {
  PrivateDisplay display;
  struct Case {
    int signal;
    int code;
  };
  const Case cases[] = {{SIGTERM, 5}, {SIGINT, 5}, {SIGKILL, 128 + SIGKILL}};
  for (const Case& k : cases) {
    if (UnderThreadSanitizer && k.signal != SIGKILL) continue;  // see UnderThreadSanitizer
    StakkoProcess game;
    // The third allocation of a desktop start is the board: the command port
    // is public and the window open when the box shows.
    ASSERT_TRUE(StartStakko(&game, "", {"STAKKO_FAIL=alloc:3"}, true, &display)) << game.Output();
    std::string box = display.AwaitWindowTitled("Stakko Error", [&game] { return ChildRunning(game); });
    ASSERT_FALSE(box.empty()) << k.signal << game.Output();
    auto signalled = std::chrono::steady_clock::now();
    SignalChild(game, k.signal);
    EXPECT_EQ(WaitChild(&game, 30000), k.code) << k.signal << game.Output();
    auto ended = std::chrono::steady_clock::now();
    bool held = true;
    for (int i = 0; i < 2000 && held; ++i) {
      Forbid();
      held = FindPort(game.port.c_str()) != nullptr;
      Permit();
      if (held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(held) << "the port name outlives the game (signal " << k.signal << ")";
    auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
    std::printf("figure: signal %d: the game ended %.1f ms after it, the port name free %.1f ms after that\n",
                k.signal, ms(signalled, ended), ms(ended, std::chrono::steady_clock::now()));
    for (int i = 0; i < 1500 && display.ShowsWindowTitled("Stakko Error"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(display.ShowsWindowTitled("Stakko Error")) << "the box outlives the game (signal " << k.signal << ")";
  }
}

// The window's size on a 1280 x 1024 display: the playfield in pixels, times
// the scale, chosen by SCALE or fitted into 85% of the display.
TEST(WindowSize, CellsTimesTheScale) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  struct Case {
    const char* types;
    int32_t width, height;  // display pixels
  };
  const Case cases[] = {
      {"", 320, 800},                       // 80 x 200, fitted: 4 (1024 * 0.85 / 200)
      {"SCALE=1", 80, 200},                 // unscaled pixels
      {"SCALE=2", 160, 400},
      {"SCALE=0", 320, 800},                // fitted, as when not given
      {"HDOTS=16;VDOTS=16", 320, 800},      // cells twice the size, the fitted scale half
      {"HDOTS=16;VDOTS=16;SCALE=1", 160, 400},
      {"SCALE=5;COLUMNS=12;ROWS=20", 480, 800},
  };
  for (const Case& k : cases) {
    StakkoProcess game;
    ASSERT_TRUE(StartStakko(&game, k.types, {}, true, &display)) << k.types << game.Output();
    std::string window = display.Shell("xdotool search --sync --pid " + std::to_string(game.pid) + " | head -1");
    std::string geometry = display.Shell("xdotool getwindowgeometry --shell " + window);
    EXPECT_NE(geometry.find("WIDTH=" + std::to_string(k.width) + "\n"), std::string::npos) << k.types << geometry;
    EXPECT_NE(geometry.find("HEIGHT=" + std::to_string(k.height) + "\n"), std::string::npos) << k.types << geometry;
    Client client;
    client.Send(game.port, "QUIT");
    EXPECT_EQ(WaitChild(&game, 30000), 0) << k.types << game.Output();
  }
}

// Two games under one port name: the second opens its window but is sent no
// command until the first ends; it says so when it starts.
TEST(StartUp, ASecondGameUnderOnePortNameSaysItWaits) {
  PrivateDisplay display;
  StakkoProcess first, second;
  ASSERT_TRUE(StartStakko(&first, "COLUMNS=5", {}, true, &display)) << first.Output();
  const std::string said = "stakko: port " + first.port + " is in use; this game will answer once the other ends\n";
  ASSERT_TRUE(StartStakko(&second, "PORTNAME=" + first.port + ";COLUMNS=7", {}, false, &display));
  for (int i = 0; i < 6000 && second.Output().find(said) == std::string::npos && ChildRunning(second); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(second.Output(), said);
  Client client;
  EXPECT_EQ(client.Send(first.port, "COLUMNS").rc, 5) << "the first game answers";
  client.Send(first.port, "QUIT");
  EXPECT_EQ(WaitChild(&first, 20000), 0);
  EXPECT_EQ(first.Output(), "") << "the first game had the name to itself";
  // Now the second has the name.
  int32_t columns = client.Send(first.port, "COLUMNS").rc;
  for (int i = 0; i < 6000 && columns != 7; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    columns = client.Send(first.port, "COLUMNS").rc;
  }
  EXPECT_EQ(columns, 7);
  client.Send(first.port, "QUIT");
  EXPECT_EQ(WaitChild(&second, 20000), 0);
}

TEST(StartUp, APortNameTooLongForTheBusIsSaidSo) {
  // The bus name is "stakko.Port.p" and the name with every byte but a letter
  // or digit written as three: 242 letters fit, or 70 blanks and 32 letters.
  PrivateDisplay display;
  const std::string unique = "T" + std::to_string(getpid());
  const size_t letters = 242 - unique.size();
  struct Case {
    std::string name;
    bool fits;
  };
  const Case cases[] = {
      {unique + std::string(letters, 'A'), true},
      {unique + std::string(letters + 1, 'A'), false},
      {unique + std::string(70, ' ') + std::string(letters - 210, 'B'), true},
      {unique + std::string(70, ' ') + std::string(letters - 209, 'B'), false},
      {std::string(81, '_'), false},
      {std::string(100000, 'x'), false},
  };
  for (const auto& k : cases) {
    StakkoProcess game;
    if (k.fits) {
      ASSERT_TRUE(StartStakko(&game, "PORTNAME=" + k.name + ";", {}, true, &display))
          << k.name.size() << "\n" << game.Output();
      Client client;
      EXPECT_EQ(client.Send(game.port, "QUIT").rc, 0);
      EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
      continue;
    }
    // Before the window opens; with no display the requester's text goes to
    // standard error.
    ASSERT_TRUE(StartStakko(&game, "PORTNAME=" + k.name + ";", {"DISPLAY=", "WAYLAND_DISPLAY="}, false));
    EXPECT_EQ(WaitChild(&game, 20000), 5) << k.name.size();
    EXPECT_EQ(game.Output(), "stakko: Stakko Error: Port name too long\n") << k.name.size();
  }
}

// A public screen that does not exist ends the start like any other
// failure, saying so: here, with no display, on standard error.
TEST(StartUp, AMissingPublicScreenIsNamed) {
  const std::pair<std::string, std::string> cases[] = {
      {"PUBSCREEN=NoSuchScreen", "stakko: Stakko Error: no public screen named NoSuchScreen\n"},
      {"PUBSCREEN=", "stakko: Stakko Error: no public screen named \"\"\n"},
  };
  for (const auto& [types, said] : cases) {
    StakkoProcess game;
    ASSERT_TRUE(StartStakko(&game, types, {"DISPLAY", "WAYLAND_DISPLAY"}, false));
    EXPECT_EQ(WaitChild(&game, 20000), 5) << types;
    EXPECT_EQ(game.Output(), said) << types;
  }
}

// Settings whose text is not taken are said on the game's standard error,
// and the game plays with the defaults.
TEST(StartUp, SettingsNotTakenAreSaidAndTheDefaultsPlay) {
  PrivateDisplay display;
  StakkoProcess game;
  ASSERT_TRUE(StartStakko(&game, "COLUMNS=abc;ROWS=2;LEVEL=99", {}, true, &display)) << game.Output();
  Client client;
  EXPECT_EQ(client.Send(game.port, "COLUMNS").rc, 10);
  EXPECT_EQ(client.Send(game.port, "ROWS").rc, 25);
  client.Send(game.port, "QUIT");
  EXPECT_EQ(WaitChild(&game, 30000), 0);
  EXPECT_EQ(game.Output(),
            "stakko: COLUMNS=abc is not a number above 3; COLUMNS is 10\n"
            "stakko: ROWS=2 is not a number above 3; ROWS is 25\n"
            "stakko: LEVEL=99 is not a number from 0 to 16; LEVEL is 3\n");
}

}  // namespace
