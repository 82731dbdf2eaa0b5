// What a new user met, as command lines: each with the message and the exit
// code it gives now. On a bus of the test's own, so the default port names
// are free; a row may have a program hold a port name while it runs.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/display.h"
#include "tests/support/process.h"

namespace {

using Strings = std::vector<std::string>;

struct Row {
  std::string what;
  Strings argv;
  int code;
  Strings out;     // texts its standard output holds
  Strings err;     // and its standard error
  Strings absent;  // texts neither holds
  std::string holder = "";  // a port name stakko-send -l holds until the row's first error text is said
};

const std::string Selfplay = BIN_stakko_selfplay, Player = BIN_stakko_player;

TEST(NewUser, EachCommandLineSaysWhatItDoes) {
  OwnBus bus;
  ASSERT_TRUE(bus.ok());
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  const std::string dir = ::testing::TempDir() + UniqueName("new-user");
  ASSERT_EQ(Shell("rm -rf " + dir + " && mkdir -p " + dir + " && echo ok"), "ok");
  // A finished tuning run of one generation, to go on with.
  const std::string ck = dir + "/run.ck";
  ASSERT_EQ(RunToEnd({Selfplay, "--tune", "--columns", "4", "--rows", "6", "--population", "2", "--elite", "1",
                      "--games", "1", "--generations", "1", "--checkpoint", ck, "--out", dir + "/run.w"})
                .code,
            0);
  // The Player's desktop entry, as a user copies it, naming no game that runs.
  const std::string entry = dir + "/player.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nX-Stakko-Program=stakko-player\nX-Stakko-ToolTypes=HOSTNAME="
                       << UniqueName("nogame") << ";\n";
  const std::string noGame = "Please start Stakko first.\n";
  const Strings tunerOptions = {"--population", "--elite", "--generations", "--spread", "--noise", "--noise-fall",
                                "--checkpoint", "--resume", "--out", "--mean", "--jobs-dir", "--evaluate"};
  const std::vector<Row> rows = {
      {"an empty weights file is no table", {Player, "WEIGHTS=/dev/null"}, 5,
       {"Can't use the weights /dev/null:1: no weight in it: a weights file names one feature at least.\n"}, {}, {}},
      {"WEIGHTS takes the next word as its value", {Player, "WEIGHTS", "-x.weights"}, 5,
       {"Can't use the weights -x.weights: No such file or directory.\n"}, {}, {"unknown switch"}},
      {"the Player's help names WEIGHTS and sixteen features", {Player, "--help"}, 0,
       {"[WEIGHTS=file]", "WEIGHTS=file   the strong evaluation's weights", "(sixteen features)",
        "the platform's text for the fault"},
       {}, {"eight features"}},
      {"the harness's help lists the tuner's options", {Selfplay, "--help"}, 0, tunerOptions, {},
       {"see the manual for its options"}},
      {"a second Player of a held name says so and waits", {Player}, 0, {noGame},
       {"stakko-player: port PLAYER is in use; this Player will play once the other ends\n"}, {}, "PLAYER"},
      {"--resume goes on with the tuning it names", {Selfplay, "--resume", ck, "--out", dir + "/more.w",
       "--checkpoint", dir + "/more.ck"}, 0, {"best table", "written to " + dir + "/more.w"}, {}, {"lines per game"}},
      {"--resume of no checkpoint", {Selfplay, "--resume", dir + "/none.ck"}, 10, {},
       {"stakko-selfplay: cannot read the checkpoint " + dir + "/none.ck: No such file or directory\n"}, {}},
      {"--population without --tune", {Selfplay, "--population", "5"}, 5, {},
       {"stakko-selfplay: --population is an option of --tune (see --help)\n"}, {}},
      {"--out without --tune", {Selfplay, "--out", "x.w"}, 5, {}, {"--out is an option of --tune"}, {}},
      {"--mean without --tune", {Selfplay, "--mean", "x.w"}, 5, {}, {"--mean is an option of --tune"}, {}},
      {"--jobs-dir without --tune", {Selfplay, "--jobs-dir", dir}, 5, {}, {"--jobs-dir is an option of --tune"}, {}},
      {"--spread without --tune", {Selfplay, "--spread", "5"}, 5, {}, {"--spread is an option of --tune"}, {}},
      {"a game option cannot change a resumed run", {Selfplay, "--resume", ck, "--rows", "20"}, 5, {},
       {"stakko-selfplay: --rows cannot go with --resume: the checkpoint holds the run's games and method\n"}, {}},
      {"./scripts/play ends with a Player that refuses its arguments", {"/bin/bash", PLAY_SCRIPT, "--bogus"}, 10, {},
       {"stakko-player: unknown switch \"--bogus\"", "play: the Player ended (exit code 10); the game ends with it\n"},
       {}},
      {"stakko-launch in its build tree runs the build's Player", {BIN_stakko_launch, entry}, 0, {},
       {"stakko-player: Stakko Player Error: Please start Stakko first.\n"}, {"can't run"}},
      {"stakko-send with no text", {BIN_stakko_send, "STAKKO"}, 10, {},
       {"stakko-send: missing the text to send to \"STAKKO\" (see --help)\n"}, {}},
      {"a refused Player argument: the platform's text, then the defaults", {Player, "FROB=1"}, 0,
       {"wrong number of arguments\n" + noGame}, {}, {}},
      {"a port name past the \"CONNECT\" text's 21 characters", {Player, std::string(22, 'P')}, 5,
       {"PORTNAME is longer than 21 characters"}, {}, {}},
      {"one game on one thread", {Selfplay, "--games", "1", "--jobs", "1", "--columns", "4", "--rows", "6"}, 0,
       {" 1 game on 1 thread\n", "(1 game that ended)"}, {}, {"1 threads", "1 games"}},
  };
  // Nothing of the build on the PATH: the launcher finds the Player in its
  // tree, and the script takes the build's programs.
  const Strings env = {bus.Env(), "PATH=/usr/bin:/bin", "DISPLAY=" + display.name(), "WAYLAND_DISPLAY",
                       "XDG_DATA_HOME=" + dir, "STAKKO_PLAY_PROGRAMS=" BUILD_DIR, "STAKKO_ICON"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Child holder, run;
    if (!row.holder.empty()) {
      ASSERT_TRUE(
          StartChild(&holder, {BIN_stakko_send, "-l", row.holder}, {bus.Env()}, {.out = Io::Null, .err = Io::Log}));
      ASSERT_TRUE(AwaitLine(holder, "stakko-send: listening as \"" + row.holder + "\"", 20000)) << holder.Output();
    }
    // The launcher's desktop start reports in a requester: with no display, on standard error.
    Strings rowEnv = env;
    if (row.argv[0] == BIN_stakko_launch) rowEnv[2] = "DISPLAY";
    ASSERT_TRUE(StartChild(&run, row.argv, rowEnv, {.out = Io::Pipe, .err = Io::Log}));
    if (!row.holder.empty()) {
      std::string said = row.err[0];
      said.pop_back();
      EXPECT_TRUE(AwaitLine(run, said, 20000)) << run.Output();
      SignalChild(holder, SIGTERM);
      WaitChild(&holder, 20000);
    }
    const std::string out = ReadAll(run.out, 60000);
    const int code = WaitChild(&run, 60000);
    const std::string err = run.Output();
    EXPECT_EQ(code, row.code) << out << err;
    for (const std::string& text : row.out) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    for (const std::string& text : row.err) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
    for (const std::string& text : row.absent) {
      EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
      EXPECT_EQ(err.find(text), std::string::npos) << text << "\n" << err;
    }
  }
  Shell("rm -rf " + dir);
}

}  // namespace
