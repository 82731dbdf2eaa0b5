// --help and --version of every installed program: answered before anything
// else is read or opened (no bus, no display needed), exit code 0, the same
// version everywhere; every other argument keeps its meaning.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

struct Program {
  const char* name;
  const char* path;
  int manualSection;
};
const Program Programs[] = {
    {"stakko", BIN_stakko, 6},          {"stakko-player", BIN_stakko_player, 6},
    {"stakko-send", BIN_stakko_send, 1}, {"stakko-cx", BIN_stakko_cx, 1},
    {"stakko-launch", BIN_stakko_launch, 1}, {"stakko-selfplay", BIN_stakko_selfplay, 1},
};

// Nothing for a program to reach: were the words not taken first, the
// programs would fail or wait here instead of answering.
const std::vector<std::string> NothingToReach = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "DISPLAY",
                                                 "WAYLAND_DISPLAY", "STAKKO_ICON"};

ProgramResult RunWith(const Program& p, std::vector<std::string> args) {
  args.insert(args.begin(), p.path);
  return RunToEnd(args, NothingToReach);
}

TEST(Arguments, EveryProgramAnswersHelpAndVersion) {
  for (const Program& p : Programs) {
    ProgramResult help = RunWith(p, {"--help"});
    EXPECT_EQ(help.code, 0) << p.name << "\n" << help.out << help.err;
    EXPECT_EQ(help.err, "") << p.name;
    EXPECT_EQ(help.out.find("sage: " + std::string(p.name)), 1u) << p.name << " starts with its usage:\n" << help.out;
    std::string manual = "man " + std::to_string(p.manualSection) + " " + p.name;
    EXPECT_NE(help.out.find(manual), std::string::npos) << p.name << " names its manual:\n" << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << p.name;

    ProgramResult version = RunWith(p, {"--version"});
    EXPECT_EQ(version.code, 0) << p.name << "\n" << version.err;
    EXPECT_EQ(version.out, std::string(p.name) + " (Stakko) " STAKKO_VERSION "\n");
    EXPECT_EQ(version.err, "") << p.name;
  }
}

// The options a program's --help lists are those its manual describes, one
// by one: an option in one and not the other is a text that says what the
// program does not.
TEST(Arguments, EachHelpListsTheOptionsOfItsManual) {
  const std::regex helpOption("(^|[^-\\w])(--?[a-z][a-z-]*)"), manualOption("((\\\\-)+[a-z][a-z\\\\-]*)");
  for (const Program& p : Programs) {
    std::set<std::string> help, manual;
    const std::string text = RunWith(p, {"--help"}).out;
    for (std::sregex_iterator m(text.begin(), text.end(), helpOption), end; m != end; ++m) help.insert((*m)[2]);
    // The manual's options are the items of its lists (.TP), each on the line after.
    std::istringstream page(FileText(MAN_DIR "/" + std::string(p.name) + "." + std::to_string(p.manualSection)));
    bool item = false;
    for (std::string line; std::getline(page, line); item = line.rfind(".TP", 0) == 0) {
      if (!item) continue;
      for (std::sregex_iterator m(line.begin(), line.end(), manualOption), end; m != end; ++m) {
        std::string name = (*m)[1];
        for (size_t at; (at = name.find("\\-")) != std::string::npos;) name.replace(at, 2, "-");
        manual.insert(name);
      }
    }
    EXPECT_FALSE(help.empty()) << p.name;
    EXPECT_EQ(help, manual) << p.name;
  }
}

// The version texts inside the two programs carry the build's one version,
// the one --version prints.
TEST(Arguments, TheVersionTextsCarryTheOneVersion) {
  const std::pair<const char*, std::string> texts[] = {
      {BIN_stakko, "$VER:Stakko " STAKKO_VERSION " (2.3.2001)"},
      {BIN_stakko_player, "$VER:Player " STAKKO_VERSION " (2.3.2001)"},
  };
  for (const auto& [path, text] : texts) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find(text + '\0'), std::string::npos) << path << " carries " << text;
  }
}

TEST(Arguments, TheWordsWinWhereverTheyStandAndOnlyBeforeADoubleDash) {
  auto find = [](const char* name) {
    for (const Program& p : Programs)
      if (std::string(p.name) == name) return p;
    return Programs[0];
  };
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int code;
    std::string outStart;  // what standard output starts with
  };
  const Case cases[] = {
      // Arguments that would otherwise be read (or, for stakko, ignored).
      {"stakko", {"COLUMNS=5", "--version"}, 0, "stakko (Stakko)"},
      {"stakko-player", {"FAST", "--help"}, 0, "Usage: stakko-player"},
      {"stakko-player", {"--version", "H=ELSEWHERE"}, 0, "stakko-player (Stakko)"},
      {"stakko-launch", {"--help"}, 0, "Usage: stakko-launch"},
      {"stakko-send", {"-r", "STAKKO", "BOARD", "--version"}, 0, "stakko-send (Stakko)"},
      {"stakko-cx", {"kill", "--version"}, 0, "stakko-cx (Stakko)"},
      {"stakko-selfplay", {"--games", "5", "--help"}, 0, "usage: stakko-selfplay"},
      // After "--" they are text like any other: here a command nobody gets.
      {"stakko-send", {"STAKKO", "--", "--help"}, 20, ""},
      // Without them, the programs do what they always did.
      {"stakko-launch", {"/nonexistent.desktop"}, 20, ""},
      {"stakko-cx", {"list"}, 20, ""},
  };
  for (const Case& k : cases) {
    ProgramResult r = RunWith(find(k.program), k.args);
    std::string label = std::string(k.program) + " " + k.args[0] + " " + k.args.back();
    EXPECT_EQ(r.code, k.code) << label << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, k.outStart.size()), k.outStart) << label << "\n" << r.out;
    if (k.code != 0) {
      EXPECT_NE(r.err, "") << label << " says why it failed";
    }
  }
}

// Arguments a program cannot take: each says why on standard error, after
// the program's name as it was invoked, and ends with its exit code for
// them; nothing reaches a bus or a display.
TEST(Arguments, WrongArgumentsAreNamedWithTheProgramAsInvoked) {
  const std::string dir = ::testing::TempDir() + UniqueName("names");
  ASSERT_EQ(Shell("rm -rf " + dir + " && mkdir -p " + dir + " && ln -s " BIN_stakko_send " " + dir +
                  "/my-send && echo ok"),
            "ok");
  struct Case {
    std::string path;
    std::vector<std::string> args;
    int code;
    std::string errStart;  // what standard error starts with
    std::string errHolds;  // and holds somewhere
  };
  const std::string usage = "Usage: stakko-player [PORTNAME]";
  const Case cases[] = {
      // A switch is no port name; a number after a keyword is its value, and
      // a word without a dash stays the port name as ever (here the Player
      // then finds no bus).
      {BIN_stakko_player, {"--bogus"}, 10, "stakko-player: unknown switch \"--bogus\"", usage},
      {BIN_stakko_player, {"FAST", "-x"}, 10, "stakko-player: unknown switch \"-x\"", usage},
      {BIN_stakko_player, {"P", "-dash"}, 5, "", ""},
      {BIN_stakko_player, {"PRI", "-5", "CXPRI", "-3"}, 5, "", ""},
      {BIN_stakko_player, {"STRNG"}, 5, "", ""},
      // An option without its value says what it needs.
      {BIN_stakko_send, {"-l"}, 10, "stakko-send: -l needs a port name", ""},
      {BIN_stakko_send, {"STAKKO", "--board"}, 10, "stakko-send: --board needs a number of columns", ""},
      {BIN_stakko_send, {"-l", "X", "-c"}, 10, "stakko-send: -c needs a number", ""},
      {BIN_stakko_send, {"-l", "X", "-n", "0"}, 10, "stakko-send: -n needs a count, 1 to 2147483647, not \"0\"", ""},
      {BIN_stakko_send, {"-l", "X", "-s"}, 10, "stakko-send: -s needs a result string", ""},
      {BIN_stakko_send, {"--frob"}, 10, "stakko-send: unknown option \"--frob\"", ""},
      {BIN_stakko_send, {}, 10, "stakko-send: missing port name", ""},
      {dir + "/my-send", {}, 10, "my-send: missing port name", ""},
      // The self-play harness says the range.
      {BIN_stakko_selfplay, {"--level", "99"}, 5, "stakko-selfplay: --level needs a number, 0..16, not \"99\"", ""},
      {BIN_stakko_selfplay, {"--jobs"}, 5, "stakko-selfplay: --jobs needs a number, 1..4096\n", ""},
      {BIN_stakko_selfplay, {"--plot"}, 5, "stakko-selfplay: --plot needs a value\n", ""},
      {BIN_stakko_launch, {}, 20, "stakko-launch: usage: stakko-launch ENTRY.desktop", ""},
  };
  for (const Case& k : cases) {
    std::vector<std::string> argv = k.args;
    argv.insert(argv.begin(), k.path);
    ProgramResult r = RunToEnd(argv, NothingToReach);
    std::string label = k.path + (k.args.empty() ? "" : " " + k.args[0]);
    EXPECT_EQ(r.code, k.code) << label << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.substr(0, k.errStart.size()), k.errStart) << label << "\n" << r.err;
    EXPECT_NE(r.err.find(k.errHolds), std::string::npos) << label << "\n" << r.err;
    if (k.code == 10) {
      EXPECT_EQ(r.out, "") << label;
    }
  }
  Shell("rm -rf " + dir);
}

// A listening stakko-send on a name another program holds says that it waits
// in the bus's queue, and ends like any listener.
TEST(Arguments, AListenerBehindAnotherSaysItWaitsInTheQueue) {
  const std::string name = UniqueName("queued");
  Child first, second;
  ASSERT_TRUE(StartChild(&first, {BIN_stakko_send, "-l", name}, {}, {.err = Io::Pipe}));
  EXPECT_EQ(ReadLine(first.err), "stakko-send: listening as \"" + name + "\"");
  ASSERT_TRUE(StartChild(&second, {BIN_stakko_send, "-l", name}, {}, {.err = Io::Pipe}));
  EXPECT_EQ(ReadLine(second.err),
            "stakko-send: port \"" + name + "\" is in use; this one waits in the queue and listens once the other " +
                "ends");
  SignalChild(second, SIGTERM);
  SignalChild(first, SIGTERM);
  EXPECT_EQ(WaitChild(&second, 20000), 0);
  EXPECT_EQ(WaitChild(&first, 20000), 0);
}

}  // namespace
