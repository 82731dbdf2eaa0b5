// --help and --version of every installed program: answered before anything
// else is read or opened (no bus, no display needed), exit code 0, the same
// version everywhere; every other argument keeps its meaning.
#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace
