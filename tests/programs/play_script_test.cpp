// scripts/play as a user meets it: --help prints the script's own usage and
// does nothing else, and on a machine without a session bus the script
// starts one for the game and prints the line that lets another shell reach
// it, with the Player or without.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/display.h"
#include "tests/support/process.h"

namespace {

const std::string ExportLine = "export DBUS_SESSION_BUS_ADDRESS='";

TEST(PlayScript, HelpPrintsTheScriptsUsageAndBuildsNothing) {
  for (const char* word : {"--help", "-h"}) {
    // No program can be found: building, installing or starting anything
    // would fail.
    ProgramResult r = RunToEnd({"/bin/bash", PLAY_SCRIPT, word}, {"PATH="});
    EXPECT_EQ(r.code, 0) << word << "\n" << r.err;
    EXPECT_EQ(r.out.rfind("Usage: ./scripts/play [--no-player | --help] [PLAYER OPTIONS...]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("DBUS_SESSION_BUS_ADDRESS"), std::string::npos) << "it says what happens without a bus";
    EXPECT_EQ(r.err, "") << word;
  }
}

// Waits, at most a minute, until a command run on that bus prints want.
bool AwaitAnswer(const std::vector<std::string>& argv, const std::string& bus, const std::string& want) {
  for (int i = 0; i < 1200; ++i) {
    if (RunToEnd(argv, {"DBUS_SESSION_BUS_ADDRESS=" + bus}).out == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(PlayScript, WithoutASessionBusItStartsOneAndPrintsTheLineForAnotherShell) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  const std::string dir = ::testing::TempDir() + UniqueName("play");
  ASSERT_EQ(Shell("rm -rf " + dir + " && mkdir -p " + dir + "/runtime " + dir + "/data && echo ok"), "ok");
  struct Case {
    std::vector<std::string> args;
    bool player;
  };
  const Case cases[] = {{{"--no-player"}, false}, {{"FAST"}, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0]);
    std::vector<std::string> argv = {"/bin/bash", PLAY_SCRIPT};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    // No bus named, none in the (empty) runtime directory; the programs of
    // this build, no build of the script's own.
    Child play;
    ASSERT_TRUE(StartChild(&play, argv,
                           {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY=" + display.name(), "WAYLAND_DISPLAY",
                            "XDG_RUNTIME_DIR=" + dir + "/runtime", "XDG_DATA_HOME=" + dir + "/data",
                            "STAKKO_PLAY_PROGRAMS=" BUILD_DIR},
                           {.out = Io::Null, .err = Io::Pipe}));
    std::string line;
    do line = ReadLine(play.err, 60000);
    while (line.rfind(ExportLine, 0) != 0 && line != "<eof>" && line != "<timeout>");
    ASSERT_EQ(line.rfind(ExportLine, 0), 0u) << "the last line read: " << line;
    ASSERT_EQ(line.back(), '\'');
    const std::string bus = line.substr(ExportLine.size(), line.size() - ExportLine.size() - 1);
    // Another shell with that line reaches the game, and the Player when it
    // was started.
    EXPECT_TRUE(AwaitAnswer({STAKKO_SEND, "STAKKO", "COLUMNS"}, bus, "10\n")) << bus;
    if (k.player) {
      EXPECT_TRUE(AwaitAnswer({"dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                               "string:stakko.Port.pPLAYER"},
                              bus, "   boolean true\n"));
    }
    EXPECT_EQ(RunToEnd({STAKKO_SEND, "STAKKO", "QUIT"}, {"DBUS_SESSION_BUS_ADDRESS=" + bus}).code, 0);
    EXPECT_EQ(WaitChild(&play, 60000), 0) << "the game's end ends the script, its bus and the Player";
  }
  Shell("rm -rf " + dir);
}

// Whether the bus name has an owner on that bus.
bool NameHeld(const std::string& bus, const std::string& name) {
  return RunToEnd({"dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                   "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                  {"DBUS_SESSION_BUS_ADDRESS=" + bus})
             .out == "   boolean true\n";
}

// The script watches its own game and Player: beside another program that
// holds the port STAKKO its Player waits for its own game to have the port
// (and so never plays the other one), and a Player that ends (here on
// arguments it refuses) ends the game and the script with its exit code,
// instead of leaving a window with no Player.
TEST(PlayScript, ItWatchesItsOwnGameAndPlayer) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  OwnBus bus;
  ASSERT_TRUE(bus.ok());
  const std::string dir = ::testing::TempDir() + UniqueName("play-own");
  ASSERT_EQ(Shell("rm -rf " + dir + " && mkdir -p " + dir + " && echo ok"), "ok");
  const std::vector<std::string> env = {bus.Env(), "DISPLAY=" + display.name(), "WAYLAND_DISPLAY",
                                        "XDG_DATA_HOME=" + dir, "STAKKO_PLAY_PROGRAMS=" BUILD_DIR};
  {
    SCOPED_TRACE("beside another holder of STAKKO");
    Child other, play;
    ASSERT_TRUE(StartChild(&other, {STAKKO_SEND, "-l", "STAKKO"}, {bus.Env()}, {.out = Io::Log, .err = Io::Log}));
    ASSERT_TRUE(AwaitLine(other, "stakko-send: listening as \"STAKKO\"", 20000)) << other.Output();
    ASSERT_TRUE(StartChild(&play, {"/bin/bash", PLAY_SCRIPT, "FAST"}, env, {.out = Io::Null, .err = Io::Log}));
    ASSERT_TRUE(AwaitLine(play, "play: another program holds the port STAKKO; the Player starts once this game has it",
                          60000))
        << play.Output();
    SignalChild(other, SIGTERM);
    EXPECT_EQ(WaitChild(&other, 20000), 0);
    // The listener got nothing: the Player waited for the game that took the port over.
    EXPECT_EQ(other.Output(), "stakko-send: listening as \"STAKKO\"\n");
    // The Player plays: the first piece, which waits for space, is dropped
    // by it alone. Only then the game is ended, so the QUIT cannot fall
    // into the Player's start.
    bool playing = false;
    for (int i = 0; i < 1200 && !(playing = std::atoi(RunToEnd({STAKKO_SEND, "STAKKO", "Y"}, {bus.Env()}).out.c_str()) > 1);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(playing) << play.Output();
    EXPECT_EQ(RunToEnd({STAKKO_SEND, "STAKKO", "QUIT"}, {bus.Env()}).code, 0);
    EXPECT_EQ(WaitChild(&play, 60000), 0) << play.Output();
  }
  {
    SCOPED_TRACE("a Player that refuses its arguments");
    ProgramResult r = RunToEnd({"/bin/bash", PLAY_SCRIPT, "--bogus"}, env);
    EXPECT_EQ(r.code, 10) << r.err;
    EXPECT_NE(r.err.find("stakko-player: unknown switch \"--bogus\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("play: the Player ended (exit code 10); the game ends with it\n"), std::string::npos) << r.err;
    EXPECT_FALSE(NameHeld(bus.address(), "stakko.Port.pSTAKKO")) << "the game is gone";
  }
  Shell("rm -rf " + dir);
}

// The game and the Player run each in a session of their own, away from
// the terminal's; Ctrl-C and a termination of the script still end both,
// and the script ends with the game's code.
TEST(PlayScript, CtrlCAndTerminationReachTheGameAndThePlayer) {
  OwnBus bus;  // the default port names, STAKKO and PLAYER
  ASSERT_TRUE(bus.ok());
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  const std::string dir = ::testing::TempDir() + UniqueName("play-break");
  ASSERT_EQ(Shell("rm -rf " + dir + " && mkdir -p " + dir + " && echo ok"), "ok");
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    Child play;
    ASSERT_TRUE(StartChild(&play, {"/bin/bash", PLAY_SCRIPT, "FAST"},
                           {bus.Env(), "DISPLAY=" + display.name(), "WAYLAND_DISPLAY", "XDG_DATA_HOME=" + dir,
                            "STAKKO_PLAY_PROGRAMS=" BUILD_DIR},
                           {.out = Io::Null, .err = Io::Null}));
    for (int i = 0; i < 1200 && !NameHeld(bus.address(), "stakko.Port.pPLAYER") && ChildRunning(play); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(NameHeld(bus.address(), "stakko.Port.pPLAYER")) << "the Player did not start";
    std::string game = Shell("pgrep -P " + std::to_string(play.pid) + " -x stakko");
    ASSERT_FALSE(game.empty());
    EXPECT_NE(getsid(pid_t(std::stol(game))), getsid(play.pid)) << "the game runs in the script's session";
    SignalChild(play, signal);
    EXPECT_EQ(WaitChild(&play, 60000), 0);
    EXPECT_FALSE(NameHeld(bus.address(), "stakko.Port.pSTAKKO")) << "the game is still there";
    EXPECT_FALSE(NameHeld(bus.address(), "stakko.Port.pPLAYER")) << "the Player is still there";
  }
  Shell("rm -rf " + dir);
}

}  // namespace
