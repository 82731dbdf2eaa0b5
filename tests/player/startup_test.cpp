// Start-up: the command template and the tool types read into the settings
// (in-process, through the real dos and icon services), and the program's
// start as a real process: its texts, exit codes and set-up failures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/exec.h"
#include "platform/dos.h"
#include "player/startup.h"
#include "tests/player/player_harness.h"
#include "tests/support/display.h"

namespace {
using Strings = std::vector<std::string>;

// What fn wrote to standard output.
template <typename Fn>
std::string CaptureOutput(Fn fn) {
  // Text the test program has already buffered has to leave through the old descriptor 1, or it
  // would land in the capture.
  fflush(stdout);
  char path[] = "/tmp/stakko-player-out-XXXXXX";
  int file = mkstemp(path);
  // The redirection is done on the descriptor, not on the stdout stream, so output written
  // straight to descriptor 1 is caught too. The copy in saved is the way back.
  int saved = dup(1);
  dup2(file, 1);
  fn();
  // What fn left in the buffer goes to the file only if it is flushed before descriptor 1 is put
  // back; later it would show on the real output and be absent from the result.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(file);
  // A stream of its own starts reading at the first byte, wherever the writes left the position of
  // file.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  unlink(path);
  return s.str();
}

// The defaults are what ResetPlayerSettings leaves behind, so a case states only what its words
// change, and Expected{} means that they change nothing.
struct Expected {
  std::string port = "PLAYER", host = "STAKKO";
  bool fast = false, recurs = false, strong = false;
  int cxpri = 0;
  int pri = 0;  // the task's priority afterwards (it starts at 0)
  std::string output;
  // Null means no WEIGHTS was given, which differs from one given with an empty value.
  const char* weights = nullptr;
};

void Check(const Expected& want, const std::string& output, const std::string& what) {
  EXPECT_EQ(PlayerSettings.PORTNAME, want.port) << what;
  EXPECT_EQ(PlayerSettings.HOSTNAME, want.host) << what;
  EXPECT_EQ(PlayerSettings.FAST, want.fast) << what;
  EXPECT_EQ(PlayerSettings.RECURS, want.recurs) << what;
  EXPECT_EQ(PlayerSettings.STRONG, want.strong) << what;
  EXPECT_EQ(PlayerSettings.CXPRI, want.cxpri) << what;
  // The priority is read from the running task: PRI takes effect on the task that reads the
  // settings, here the test's own.
  EXPECT_EQ(FindTask(nullptr)->tc_Node.ln_Pri, want.pri) << what;
  // Null becomes "(none)", since a std::string cannot be made from a null pointer, and an empty
  // value still compares as different from it.
  EXPECT_EQ(PlayerSettings.WEIGHTS ? std::string(PlayerSettings.WEIGHTS) : "(none)",
            want.weights ? want.weights : "(none)")
      << what;
  EXPECT_EQ(output, want.output) << what;
}

TEST(Settings, CommandTemplate) {
  auto with = [](auto change) {
    Expected e;
    change(e);
    return e;
  };
  const std::string fault = "wrong number of arguments\n";
  // Words without a keyword fill PORTNAME, then HOSTNAME; keywords match in either case, and P and
  // H stand for the first two. CXPRI keeps the low byte as a signed number: 300 - 256 = 44, and
  // 200 - 256 = -56. A faulty line changes no setting at all: with "FAST", "FROB=1" the FAST
  // before the fault does not count either. STRONG is a switch, so "STRONG=1" is a fault here,
  // unlike the same form as a tool type.
  const std::pair<Strings, Expected> cases[] = {
      {{}, Expected{}},
      {{"FROB=1"}, with([&](Expected& e) { e.output = fault; })},
      {{"FAST", "FROB=1"}, with([&](Expected& e) { e.output = fault; })},
      {{"PRI"}, with([](Expected& e) { e.output = "value after keyword missing\n"; })},
      {{"PRI=x"}, with([](Expected& e) { e.output = "bad number\n"; })},
      {{"MINE", "THEIRS"}, with([](Expected& e) { e.port = "MINE", e.host = "THEIRS"; })},
      {{"h=THEIRS", "p", "MINE"}, with([](Expected& e) { e.port = "MINE", e.host = "THEIRS"; })},
      {{"PORTNAME=", "fast", "RECURS"}, with([](Expected& e) { e.port = "", e.fast = e.recurs = true; })},
      {{"PRI=-3"}, with([](Expected& e) { e.pri = -3; })},
      {{"CXPRI=300"}, with([](Expected& e) { e.cxpri = 44; })},
      {{"CXPRI", "200"}, with([](Expected& e) { e.cxpri = -56; })},
      {{"CXPRI=-1"}, with([](Expected& e) { e.cxpri = -1; })},
      {{"Strong", "FAST"}, with([](Expected& e) { e.strong = e.fast = true; })},
      {{"STRONG=1"}, with([](Expected& e) { e.output = "wrong number of arguments\n"; })},
      {{"STRONG", "weights=/some/tuned.w"}, with([](Expected& e) { e.strong = true, e.weights = "/some/tuned.w"; })},
      {{"WEIGHTS", "bcts"}, with([](Expected& e) { e.weights = "bcts"; })},
      {{"WEIGHTS"}, with([](Expected& e) { e.output = "value after keyword missing\n"; })},
  };
  for (const auto& [args, want] : cases) {
    std::vector<std::string> words = {"stakko-player"};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers are taken once words is complete, because adding a string could move the others
    // and leave earlier pointers dangling.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    SetCommandLine(int(argv.size()), argv.data());
    ResetPlayerSettings();
    // The priority outlives a case: after "PRI=-3" the next one would start at -3 without this.
    SetTaskPri(FindTask(nullptr), 0);
    RDArgs* handle = nullptr;
    std::string output = CaptureOutput([&] { handle = ReadPlayerArguments(); });
    std::string what = args.empty() ? "(none)" : args[0];
    Check(want, output, what);
    // Strings handed out by ReadArgs live until FreeArgs, so the handle is kept until Check has
    // compared the settings.
    FreeArgs(handle);
  }
  // Later tests in this process start from priority 0 again.
  SetTaskPri(FindTask(nullptr), 0);
}

TEST(Settings, ToolTypes) {
  auto with = [](auto change) {
    Expected e;
    change(e);
    return e;
  };
  // A switch counts by its presence, so "FAST=NO" turns it on, while a name in parentheses is no
  // entry. Numbers are read as far as their digits go: "5x" gives 5, and "abc" leaves the default.
  // CX_PRIORITY wraps to a signed byte as CXPRI does in the template: 300 gives 44. No case
  // expects any output, even for a bad number or an unknown name. "WEIGHTS=" gives an empty text,
  // not null.
  const std::pair<Strings, Expected> cases[] = {
      {{}, Expected{}},
      {{"FAST=NO"}, with([](Expected& e) { e.fast = true; })},
      {{"recurs", "(FAST)"}, with([](Expected& e) { e.recurs = true; })},
      {{"STRONG=NO"}, with([](Expected& e) { e.strong = true; })},
      {{"(STRONG)"}, Expected{}},
      {{"PRI=5x"}, with([](Expected& e) { e.pri = 5; })},
      {{"PRI=abc"}, Expected{}},
      {{"CX_PRIORITY=300"}, with([](Expected& e) { e.cxpri = 44; })},
      {{"CX_PRIORITY=200"}, with([](Expected& e) { e.cxpri = -56; })},
      {{"CX_PRIORITY=-1"}, with([](Expected& e) { e.cxpri = -1; })},
      {{"CX_PRIORITY=high"}, Expected{}},
      {{"CXPRI=7"}, Expected{}},  // the template's keyword is no tool type
      {{"PORTNAME="}, with([](Expected& e) { e.port = ""; })},
      {{"PORTNAME=Mine", "HOSTNAME=Game 2"}, with([](Expected& e) { e.port = "Mine", e.host = "Game 2"; })},
      {{"STRONG", "WEIGHTS=my weights"}, with([](Expected& e) { e.strong = true, e.weights = "my weights"; })},
      {{"WEIGHTS="}, with([](Expected& e) { e.weights = ""; })},
  };
  for (const auto& [types, want] : cases) {
    // A copy, because the list needs writable char pointers and the cases are const.
    std::vector<std::string> texts = types;
    std::vector<char*> list;
    for (auto& t : texts) list.push_back(t.data());
    // A tool type array has no length; the null pointer ends it.
    list.push_back(nullptr);
    ResetPlayerSettings();
    SetTaskPri(FindTask(nullptr), 0);
    std::string output = CaptureOutput([&] { ReadPlayerToolTypes(list.data()); });
    Check(want, output, types.empty() ? "(none)" : types[0]);
    // There is no RDArgs handle on this path, so the names are released by this call, after Check
    // has read them.
    FreePlayerNameCopies();
  }
  SetTaskPri(FindTask(nullptr), 0);
}

// The program itself. Runs without a game use names no other test has.
struct PlayerRun {
  Strings args;
  Strings env;
  int exitCode;
  // The whole output, compared for equality, so an extra message fails the run as a missing one
  // does.
  std::string output;
};

void RunPlayer(const PlayerRun& run, const std::string& what) {
  Child player;
  ASSERT_TRUE(StartPlayer(&player, run.args, run.env));
  // The wait comes before the output is compared, so the text is that of a finished process. A
  // wrong exit code also prints it, as the reason is usually there.
  EXPECT_EQ(WaitChild(&player, 20000), run.exitCode) << what << "\n" << player.Output();
  EXPECT_EQ(player.Output(), run.output) << what;
}

TEST(Program, WithoutTheGame) {
  OwnBus bus;  // the default names on a bus of our own
  ASSERT_TRUE(bus.ok());
  const std::string port = "PORTNAME=" + UniqueName("pl"), host = "HOSTNAME=" + UniqueName("nogame");
  const std::string text = "Please start Stakko first.\n";
  // The first run uses unique names on the tests' common bus, the others the default names on the
  // private one. A faulty command line is reported, but the start goes on with the defaults, so
  // both texts appear and the code stays 0. The "?" prompt ends without a new line, which puts the
  // next text behind it on the same line.
  const PlayerRun runs[] = {
      {{port, host}, {}, 0, text},
      {{}, {bus.Env()}, 0, text},
      {{"FROB=1"}, {bus.Env()}, 0, "wrong number of arguments\n" + text},
      {{"?"}, {bus.Env()}, 0, "P=PORTNAME,H=HOSTNAME,PRI/N/K,FAST/S,RECURS/S,CXPRI/N/K,STRONG/S,WEIGHTS/K: " + text},
  };
  for (const auto& run : runs) RunPlayer(run, run.args.empty() ? "(none)" : run.args[0]);
}

TEST(Program, APortNameTooLongForTheNoticesIsRefused) {
  OwnBus bus;  // no game anywhere: a Player that got past the check would say so
  ASSERT_TRUE(bus.ok());
  const std::string refused = "PORTNAME is longer than 21 characters: the game would send its notices to no port.\n";
  const std::string noGame = "Please start Stakko first.\n";
  // The limit is tested on both sides: 21 characters get as far as looking for the game, 22 do
  // not. The refused runs expect no word about the game, so the length is checked before the game
  // is looked for.
  const PlayerRun runs[] = {
      {{std::string(21, 'P')}, {bus.Env()}, 0, noGame},
      {{std::string(22, 'P')}, {bus.Env()}, 5, refused},
      {{"P=" + std::string(40, 'x'), "FAST"}, {bus.Env()}, 5, refused},
      {{"PORTNAME", ""}, {bus.Env()}, 0, noGame},  // the empty name is short enough
  };
  for (const auto& run : runs) RunPlayer(run, run.args[0]);
}

// A weights file the search cannot use ends the start before anything else
// is set up: the message names the file and the line. One it can use, or
// the built-in "bcts", lets the start go on (to the missing game).
TEST(Program, WeightsFilesAreReadBeforeTheStart) {
  OwnBus bus;
  ASSERT_TRUE(bus.ok());
  // The process id keeps test runs at the same time apart, and mkdir fails if the directory is
  // already there.
  const std::string dir = ::testing::TempDir() + "player-weights-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  auto write = [&](const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // Player reads it.
    std::ofstream(dir + "/" + name) << text;
    return dir + "/" + name;
  };
  // Holds both places for a comment, a line of its own and the end of a value's line.
  const std::string good = write("good", "# tuned\nholes 2000\ndanger 500  # the entry rows\n");
  const std::string unknown = write("unknown", "holes 2000\n\nfrob 1\n");
  const std::string number = write("number", "holes 20x\n");
  const std::string noGame = "Please start Stakko first.\n";
  // Only the first run gives STRONG. The unusable files end the start with 5 without it, so
  // WEIGHTS is checked even where the evaluation is not asked for.
  const PlayerRun runs[] = {
      {{"STRONG", "WEIGHTS=" + good}, {bus.Env()}, 0, noGame},
      {{"WEIGHTS", "bcts"}, {bus.Env()}, 0, noGame},
      {{"WEIGHTS=" + unknown}, {bus.Env()}, 5, "Can't use the weights " + unknown + ":3: unknown name \"frob\".\n"},
      {{"WEIGHTS=" + number},
       {bus.Env()},
       5,
       "Can't use the weights " + number + ":1: \"20x\" is not a whole number from -1000000 to 1000000.\n"},
      {{"WEIGHTS=" + dir + "/none"},
       {bus.Env()},
       5,
       "Can't use the weights " + dir + "/none: No such file or directory.\n"},
  };
  // Labelled by the last word, since the first is "STRONG" in one run and the bare keyword in
  // another.
  for (const auto& run : runs) RunPlayer(run, run.args.back());
  // rmdir takes only an empty directory, so the files go first.
  for (const char* name : {"good", "unknown", "number"}) std::remove((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

TEST(Program, MissingLibrariesEndWith20AndNoMessage) {
  const Strings libraries = {"dos.library", "intuition.library", "utility.library", "rexxsyslib.library",
                             "commodities.library"};
  // Each run withholds a single library, which shows that each one is needed by itself.
  for (const auto& library : libraries)
    RunPlayer({{"PORTNAME=" + UniqueName("pl")}, {"STAKKO_MISSING_LIBRARIES=" + library}, 20, ""}, library);
  // icon.library is only wanted on a desktop start, and then not needed.
  RunPlayer({{"PORTNAME=" + UniqueName("pl"), "HOSTNAME=" + UniqueName("nogame")},
             {"STAKKO_MISSING_LIBRARIES=icon.library"}, 0, "Please start Stakko first.\n"},
            "icon.library");
}

TEST(Program, SetUpFailures) {
  const Strings names = {"PORTNAME=" + UniqueName("pl"), "HOSTNAME=" + UniqueName("nogame")};
  // No game runs under these names, yet only the set-up text is expected, and code 5 instead of 0:
  // the ports, the broker and the search task are all set up before the missing game is reported.
  const PlayerRun runs[] = {
      {names, {"STAKKO_FAIL=port:1"}, 5, "No memory.\n"},
      {names, {"STAKKO_FAIL=port:2"}, 5, "No memory.\n"},
      {names, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"}, 5, "Can't create broker.\n"},
      {names, {"STAKKO_FAIL=proc:1"}, 5, "Can't create search task.\n"},
  };
  for (const auto& run : runs) RunPlayer(run, run.env[0]);
}

TEST(Program, CarriesItsVersionText) {
  std::ifstream in(PLAYER_BIN, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // The end byte is part of the search, so the text must stop right after the bracket. It is added
  // as a character because a zero inside the literal would end the conversion to std::string.
  EXPECT_NE(s.str().find(std::string("$VER:Player " STAKKO_VERSION " (2.3.2001)") + '\0'), std::string::npos);
}

TEST(Program, DesktopStartReportsInARequester) {
  // No display here: the requester's text goes to standard error with its title.
  OwnBus bus;
  ASSERT_TRUE(bus.ok());
  char dir[] = "/tmp/stakko-player-icon-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string icon = std::string(dir) + "/stakko-player.desktop";
  // The names come from the icon alone, as the run passes no arguments; semicolons separate the
  // tool types.
  std::ofstream(icon) << "[Desktop Entry]\nType=Application\nName=Stakko Player\nX-Stakko-Program=stakko-player\n"
                      << "X-Stakko-ToolTypes=HOSTNAME=" << UniqueName("nogame") << ";PORTNAME=" << UniqueName("pl") << ";FAST\n";
  // The requester's title stands between the program's name and the text.
  const std::string shown = "stakko-player: Stakko Player Error: Please start Stakko first.\n";
  RunPlayer({{}, {"STAKKO_ICON=" + icon, "DISPLAY=", "WAYLAND_DISPLAY="}, 0, shown}, "tool types");
  // An icon that cannot be read: the defaults, here on a bus of our own.
  RunPlayer({{}, {"STAKKO_ICON=" + std::string(dir) + "/missing.desktop", "DISPLAY=", bus.Env()}, 0, shown},
            "no icon");
}

// A requester ends with its program: Ctrl-C while "Please start Stakko
// first." shows ends the Player as it ends during play, and nothing of the
// box keeps the Player's port name.
TEST(Program, ABreakEndsTheRequesterAndTheNameIsFree) {
  if (UnderThreadSanitizer) GTEST_SKIP() << "a break cannot reach a program waiting in waitpid under ThreadSanitizer";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  char dir[] = "/tmp/stakko-player-icon-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string icon = std::string(dir) + "/stakko-player.desktop";
  const std::string port = UniqueName("plbox");
  std::ofstream(icon) << "[Desktop Entry]\nType=Application\nName=Stakko Player\nX-Stakko-Program=stakko-player\n"
                      << "X-Stakko-ToolTypes=HOSTNAME=" << UniqueName("nogame") << ";PORTNAME=" << port << "\n";
  Child player;
  ASSERT_TRUE(StartPlayer(&player, {}, {"STAKKO_ICON=" + icon, "DISPLAY=" + display.name(), "WAYLAND_DISPLAY"}));
  std::string box = display.AwaitWindowTitled("Stakko Player Error", [&player] { return ChildRunning(player); });
  ASSERT_FALSE(box.empty()) << player.Output();
  // FindPort needs Forbid, as the port may go away at any moment after Permit. Only the yes or no
  // leaves the lambda, not the pointer.
  auto held = [&port] {
    Forbid();
    bool found = FindPort(port.c_str()) != nullptr;
    Permit();
    return found;
  };
  // This also proves that held() can see the name, without which the check after the break would
  // mean nothing.
  EXPECT_TRUE(held()) << "the Player's port is public while the box shows";
  SignalChild(player, SIGINT);
  EXPECT_EQ(WaitChild(&player, 30000), 0) << player.Output();
  EXPECT_EQ(player.Output(), "") << "the box showed the text; nothing else is said";
  bool still = true;
  // The name may go a little later than the process, so it is polled for up to 2000 times 10 ms,
  // 20 s. The assignment in the condition keeps the last answer for the check below.
  for (int i = 0; i < 2000 && (still = held()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(still) << "the Player's port name outlives it";
  // The box gets 1500 times 20 ms, 30 s, to close; the check after the loop looks once more.
  for (int i = 0; i < 1500 && display.ShowsWindowTitled("Stakko Player Error"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(display.ShowsWindowTitled("Stakko Player Error")) << "the box outlives the Player";
  // The icon file is still in the directory, so rmdir would not be enough.
  Shell(std::string("rm -rf ") + dir);
}

// A second Player whose port name another holds says so, as the game does,
// and plays once the other ends: it sends the game nothing meanwhile, so
// the notices stay the first one's, and ending it then ends nothing of the
// first one's link.
TEST(Program, ASecondPlayerOfOneNameWaitsForTheFirst) {
  for (const bool firstEnds : {true, false}) {
    SCOPED_TRACE(firstEnds ? "the first ends" : "the second ends while it waits");
    // Names of each round's own: the bus may still hold the last round's
    // names a moment after their programs have ended.
    const std::string round = firstEnds ? "a" : "b";
    const std::string game = UniqueName("game2p" + round), name = UniqueName("two" + round);
    const std::string said = "stakko-player: port " + name + " is in use; this Player will play once the other ends\n";
    Child fake, first, second;
    ASSERT_TRUE(StartFakeGame(&fake, game));
    ASSERT_TRUE(StartPlayer(&first, {"P=" + name, "H=" + game}));
    ASSERT_TRUE(AwaitLine(fake, "cmd TOP", 20000)) << fake.Output();
    ASSERT_TRUE(StartPlayer(&second, {"P=" + name, "H=" + game}));
    ASSERT_TRUE(AwaitLine(second, said.substr(0, said.size() - 1), 20000)) << second.Output();
    // The notices still reach the first: its reading answers this one.
    ASSERT_TRUE(NoticeAndAwait(fake, "NEWP"));
    Child& ended = firstEnds ? first : second;
    Child& left = firstEnds ? second : first;
    SignalChild(ended, SIGINT);
    EXPECT_EQ(WaitChild(&ended, 20000), 0) << ended.Output();
    if (firstEnds) {
      // The second takes the name over and connects after the first's goodbye.
      ASSERT_TRUE(AwaitLine(fake, "cmd CONNECT " + name, 20000, 2)) << fake.Output();
      const std::vector<std::string> commands = Commands(fake);
      const auto goodbye = std::find(commands.begin(), commands.end(), "DISCONNECT");
      ASSERT_NE(goodbye, commands.end());
      EXPECT_EQ(std::count(commands.begin(), goodbye, "COLUMNS"), 1) << fake.Output();
      EXPECT_EQ(std::find(goodbye, commands.end(), "COLUMNS") - goodbye, 1) << "it starts only then";
    }
    ASSERT_TRUE(NoticeAndAwait(fake, "NEWP")) << "the Player left gets the notices\n"
                                               << fake.Output() << "the second said:\n" << second.Output();
    SignalChild(left, SIGINT);
    EXPECT_EQ(WaitChild(&left, 20000), 0) << left.Output();
    const std::vector<std::string> commands = Commands(fake);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "CONNECT " + name), firstEnds ? 2 : 1) << fake.Output();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "DISCONNECT"), firstEnds ? 2 : 1) << fake.Output();
    EXPECT_EQ(commands.back(), "DISCONNECT") << "the last goodbye is the one of the Player that played last";
    EXPECT_EQ(first.Output(), "");
    EXPECT_EQ(second.Output(), said) << "the waiting one says so, once";
    Cue(fake, "exit");
    WaitChild(&fake, 20000);
  }
}

}  // namespace
