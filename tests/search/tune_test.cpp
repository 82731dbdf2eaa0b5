// The strong weights as data and the tuner, through the stakko-selfplay
// program: weights files read or refused, the BCTS table's games, a tuner
// run resumed from its checkpoint or spread through job files by xargs -P
// giving exactly the tables of one uninterrupted local run, and Ctrl-C
// leaving the last checkpoint whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "search/weights.h"
#include "tests/support/process.h"

namespace {

using Strings = std::vector<std::string>;

struct TempDir {
  std::string path;
  explicit TempDir(const std::string& what) : path(::testing::TempDir() + UniqueName(what)) {
    mkdir(path.c_str(), 0700);
  }
  ~TempDir() { Shell("rm -rf '" + path + "'"); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(path + "/" + name) << text;
    return path + "/" + name;
  }
};

ProgramResult SelfPlay(Strings arguments) {
  arguments.insert(arguments.begin(), SELFPLAY_PROGRAM);
  return RunToEnd(arguments);
}

// Waits for a file another process writes; false after a generous limit.
bool AwaitFile(const std::string& path) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (access(path.c_str(), F_OK) != 0)
    if (std::chrono::steady_clock::now() > limit) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return true;
}

// Ends a child a failed test leaves running.
struct KillOnExit {
  Child& child;
  ~KillOnExit() {
    if (ChildRunning(child)) {
      SignalChild(child, SIGKILL);
      WaitChild(&child);
    }
  }
};

// "game N: ..." lines of a --list run.
std::string GameLines(const std::string& out) {
  std::string kept;
  for (size_t at = 0; (at = out.find("game ", at)) != std::string::npos;) {
    const size_t end = out.find('\n', at);
    if (at == 0 || out[at - 1] == '\n') kept += out.substr(at, end - at) + "\n";
    at = end;
  }
  return kept;
}

TEST(Weights, FilesAreReadOrRefusedWithTheFileAndLine) {
  TempDir dir("weights");
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"# all comments\n\n   \n", nullptr},
      {"holes 10\ndanger -3 # a comment\n\tdeep_wells\t+7\r\n", nullptr},
      {"holes 10\nHoles 3\n", ":2: unknown name \"Holes\""},
      {"unfit_pieces 5\nunfit_piece 3\n", ":2: unknown name \"unfit_piece\""},
      {"unfit_pieces 5\nunfit_pieces 5\n", ":2: \"unfit_pieces\" given twice"},
      {"holes\n", ":1: \"holes\" has no value"},
      {"holes 1 2\n", ":1: more than a name and a value"},
      {"holes 1\nwells 2\nholes 3\n", ":3: \"holes\" given twice"},
      {"tall 1.5\n", ":1: \"1.5\" is not a whole number"},
      {"tall 1000001\n", ":1: \"1000001\" is not a whole number"},
      {"tall 99999999999999999999\n", ":1: \"99999999999999999999\" is not a whole number"},
  };
  for (const Case& k : cases) {
    const std::string path = dir.Write("w", k.text);
    StrongWeights w;
    char why[256] = "";
    const bool ok = LoadStrongWeights(path.c_str(), &w, why, sizeof why);
    EXPECT_EQ(ok, k.error == nullptr) << k.text << why;
    if (k.error) EXPECT_EQ(std::string(why).rfind(path + k.error, 0), 0u) << why;
  }
  // Names not given weigh 0; "bcts" is no file.
  StrongWeights w;
  char why[256];
  ASSERT_TRUE(LoadStrongWeights(dir.Write("w", "holes 10\ndeep_wells 7\nunfit_pieces -40\n").c_str(), &w, why, sizeof why));
  for (int32_t f = 0; f < StrongFeatureCount; ++f)
    EXPECT_EQ(w.weight[f], f == FeatureHoles ? 10 : f == FeatureDeepWells ? 7 : f == FeatureUnfitPieces ? -40 : 0)
        << StrongFeatureNames[f];
  ASSERT_TRUE(LoadStrongWeights("bcts", &w, why, sizeof why));
  EXPECT_EQ(w.weight[FeatureRowsWithHoles], 4808);
  EXPECT_FALSE(LoadStrongWeights(dir.path.c_str(), &w, why, sizeof why)) << "a directory";
  EXPECT_FALSE(LoadStrongWeights((dir.path + "/none").c_str(), &w, why, sizeof why));
  EXPECT_EQ(std::string(why), dir.path + "/none: No such file or directory");
}

// A table written by the tuner reads back; the harness refuses a bad one
// with exit 10 before any game, naming the file and the line.
TEST(Weights, TheHarnessTakesAFileOrBctsAndRefusesABadOne) {
  TempDir dir("harness-weights");
  const std::string bad = dir.Write("bad", "holes 1\nfrob 2\n");
  ProgramResult r = SelfPlay({"--strong", "--weights", bad, "--games", "100000", "--max-pieces", "0"});
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(bad + ":2: unknown name \"frob\""), std::string::npos) << r.err;
  r = SelfPlay({"--strong", "--weights", dir.path + "/none"});
  EXPECT_EQ(r.code, 10);
  EXPECT_NE(r.err.find(dir.path + "/none: No such file or directory"), std::string::npos) << r.err;

  // The BCTS table written out as a file plays the games of "bcts".
  std::FILE* f = std::fopen((dir.path + "/bcts.w").c_str(), "w");
  ASSERT_TRUE(f && WriteStrongWeights(f, BctsWeights, "the BCTS table\nas a file"));
  std::fclose(f);
  EXPECT_EQ(FileText(dir.path + "/bcts.w").rfind("# the BCTS table\n# as a file\nlanding_height 1263\n", 0), 0u);
  const Strings games = {"--strong", "--games", "4", "--seed", "31", "--columns", "8", "--rows", "14", "--list"};
  Strings a = games, b = games, c = games;
  a.insert(a.end(), {"--weights", "bcts"});
  b.insert(b.end(), {"--weights", dir.path + "/bcts.w"});
  c.insert(c.end(), {"--weights", dir.Write("other", "holes 5000\nlanding_height 100\n")});
  const std::string bcts = GameLines(SelfPlay(a).out), file = GameLines(SelfPlay(b).out);
  EXPECT_NE(bcts.find("game 4: seed 34"), std::string::npos) << bcts;
  EXPECT_EQ(bcts, file);
  EXPECT_NE(GameLines(SelfPlay(c).out), bcts);
}

const Strings SmallTune = {"--tune", "--columns", "6", "--rows", "9", "--population", "6", "--elite", "2",
                           "--games", "3", "--seed", "500", "--jobs", "2"};

Strings Tune(const TempDir& dir, const std::string& name, Strings more) {
  Strings a = SmallTune;
  a.insert(a.end(), {"--checkpoint", dir.path + "/" + name + ".ck", "--out", dir.path + "/" + name + ".w"});
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// A run resumed from its checkpoint, and a run whose games went out as job
// files evaluated by xargs -P, end with the tables of one local run, at
// either pacing: the checkpoint and the jobs carry the pacing and the lag.
void ExpectResumedAndSpreadRunsFindTheTablesOfOneRun(const Strings& pacing) {
  TempDir dir("tune");
  auto paced = [&](Strings more) {
    more.insert(more.end(), pacing.begin(), pacing.end());
    return more;
  };
  ProgramResult whole = SelfPlay(Tune(dir, "whole", paced({"--generations", "3", "--mean", dir.path + "/mean.w"})));
  ASSERT_EQ(whole.code, 0) << whole.err;
  EXPECT_NE(whole.out.find("generation 3/3: best "), std::string::npos) << whole.out;
  StrongWeights w;
  char why[256];
  ASSERT_TRUE(LoadStrongWeights((dir.path + "/whole.w").c_str(), &w, why, sizeof why)) << why;
  const std::string checkpoint = FileText(dir.path + "/whole.ck");
  EXPECT_NE(checkpoint.find("\ngeneration 3\n"), std::string::npos) << checkpoint;
  // --mean writes the checkpoint's mean, rounded, as a weights file.
  StrongWeights mean;
  ASSERT_TRUE(LoadStrongWeights((dir.path + "/mean.w").c_str(), &mean, why, sizeof why)) << why;
  std::istringstream means(checkpoint.substr(checkpoint.find("\nmean ") + 6));
  for (int64_t w : mean.weight) {
    double m = 0;
    means >> m;
    EXPECT_EQ(w, int64_t(std::llround(m))) << checkpoint;
  }
  EXPECT_NE(checkpoint.find(pacing.empty() ? "\npacing fast\nlag 0\n" : "\npacing steps\nlag 1\n"),
            std::string::npos)
      << checkpoint;

  ProgramResult part = SelfPlay(Tune(dir, "part", paced({"--generations", "1"})));
  ASSERT_EQ(part.code, 0) << part.err;
  // The checkpoint holds the run's own options: only the end moves on.
  ProgramResult rest = SelfPlay({"--tune", "--resume", dir.path + "/part.ck", "--generations", "3", "--checkpoint",
                   dir.path + "/rest.ck", "--out", dir.path + "/rest.w"});
  ASSERT_EQ(rest.code, 0) << rest.err;
  EXPECT_EQ(rest.out.find("generation 1/3"), std::string::npos) << rest.out;
  EXPECT_NE(rest.out.find("generation 3/3"), std::string::npos) << rest.out;
  EXPECT_EQ(FileText(dir.path + "/rest.ck"), checkpoint);
  EXPECT_EQ(FileText(dir.path + "/rest.w"), FileText(dir.path + "/whole.w"));

  const std::string jobs = dir.path + "/jobs";
  mkdir(jobs.c_str(), 0700);
  Strings spread = Tune(dir, "spread", paced({"--generations", "3", "--jobs-dir", jobs}));
  spread.insert(spread.begin(), SELFPLAY_PROGRAM);
  Child tuner;
  ASSERT_TRUE(StartChild(&tuner, spread, {}, {.out = Io::Pipe}));
  KillOnExit guard{tuner};
  for (int g = 0; g < 3; ++g) {
    ASSERT_TRUE(AwaitFile(jobs + "/g" + std::to_string(g) + "-t5.job")) << "generation " << g;
    const std::string run = "ls " + jobs + "/g" + std::to_string(g) + "-t*.job | xargs -P 4 -n 1 " +
                            SELFPLAY_PROGRAM + " --evaluate && echo evaluated";
    ASSERT_EQ(Shell(run), "evaluated") << "generation " << g;
  }
  const std::string out = ReadAll(tuner.out);
  EXPECT_EQ(WaitChild(&tuner), 0) << out;
  EXPECT_EQ(FileText(dir.path + "/spread.ck"), checkpoint);
  EXPECT_EQ(FileText(dir.path + "/spread.w"), FileText(dir.path + "/whole.w"));
  EXPECT_EQ(Shell("ls " + jobs + " | wc -l"), "0") << "the job files are cleared away";
}

TEST(Tuner, ResumedAndSpreadRunsFindTheTablesOfOneRun) {
  ExpectResumedAndSpreadRunsFindTheTablesOfOneRun({});
}

TEST(Tuner, ResumedAndSpreadRunsKeepThePacingAndTheLag) {
  ExpectResumedAndSpreadRunsFindTheTablesOfOneRun({"--pacing", "steps", "--lag", "1"});
}

// Ctrl-C in the middle of a generation leaves the last checkpoint whole: a
// run resumed from it ends like the uninterrupted one.
TEST(Tuner, InterruptLeavesTheLastCheckpointWhole) {
  TempDir dir("tune-interrupt");
  ASSERT_EQ(SelfPlay(Tune(dir, "whole", {"--generations", "2"})).code, 0);
  const std::string jobs = dir.path + "/jobs";
  mkdir(jobs.c_str(), 0700);
  Strings a = Tune(dir, "cut", {"--generations", "2", "--jobs-dir", jobs});
  a.insert(a.begin(), SELFPLAY_PROGRAM);
  Child tuner;
  ASSERT_TRUE(StartChild(&tuner, a, {}, {.out = Io::Pipe}));
  KillOnExit guard{tuner};
  ASSERT_TRUE(AwaitFile(jobs + "/g0-t5.job"));
  ASSERT_EQ(Shell("ls " + jobs + "/g0-t*.job | xargs -P 4 -n 1 " + std::string(SELFPLAY_PROGRAM) +
                  " --evaluate && echo evaluated"),
            "evaluated");
  ASSERT_TRUE(AwaitFile(jobs + "/g1-t5.job"));  // generation 1 is checkpointed before these go out
  SignalChild(tuner, SIGINT);
  const std::string out = ReadAll(tuner.out);
  EXPECT_EQ(WaitChild(&tuner), 130) << out;
  EXPECT_NE(out.find("interrupted in generation 2"), std::string::npos) << out;
  ProgramResult rest = SelfPlay({"--tune", "--resume", dir.path + "/cut.ck", "--checkpoint", dir.path + "/rest.ck",
                                 "--out", dir.path + "/rest.w"});
  ASSERT_EQ(rest.code, 0) << rest.err;
  EXPECT_EQ(FileText(dir.path + "/rest.ck"), FileText(dir.path + "/whole.ck"));
  EXPECT_EQ(FileText(dir.path + "/rest.w"), FileText(dir.path + "/whole.w"));
}

TEST(Tuner, BadJobsAndCheckpointsAreRefused) {
  TempDir dir("tune-bad");
  struct Case {
    Strings arguments;
    int code;
    const char* error;
  } cases[] = {
      {{"--evaluate", dir.path + "/none.job"}, 10, "cannot read the job"},
      {{"--evaluate", dir.Write("a.job", "generation 0\ntable 0\nseed 1\ngames 2\nrows 3\n")}, 10, "a.job:5: cannot read"},
      {{"--evaluate", dir.Write("b.job", "generation 0\ntable 0\nweight frob 2\n")}, 10, "b.job:3: cannot read"},
      {{"--evaluate", dir.Write("c.job", "generation 0\ntable 0\n")}, 10, "is not a whole job"},
      {{"--tune", "--resume", dir.Write("x.ck", "generation 1\n")}, 10, "not a whole checkpoint"},
      {{"--tune", "--resume", dir.Write("y.ck", "generation x\n")}, 10, "line 1: cannot read"},
      {{"--tune", "--population", "4", "--elite", "5"}, 5, "more than --population"},
      {{"--tune", "--population", "1"}, 5, "needs a number in range"},
      {{"--tune", "--checkpoint", dir.path + "/no/such/dir/ck", "--population", "2", "--elite", "1", "--games",
        "1", "--rows", "6", "--columns", "4"},
       20, "cannot write the checkpoint"},
      // A table that cannot be written whole, the close's flush included.
      {{"--tune", "--checkpoint", dir.path + "/ck", "--out", "/dev/full", "--population", "2", "--elite", "1",
        "--games", "1", "--generations", "1", "--rows", "6", "--columns", "4"},
       20, "cannot write /dev/full"},
      {{"--tune", "--checkpoint", dir.path + "/ck", "--out", dir.path + "/o.w", "--mean", "/dev/full",
        "--population", "2", "--elite", "1", "--games", "1", "--generations", "1", "--rows", "6", "--columns", "4"},
       20, "cannot write /dev/full"},
  };
  for (const Case& k : cases) {
    ProgramResult r = SelfPlay(k.arguments);
    EXPECT_EQ(r.code, k.code) << k.arguments.back() << r.err;
    EXPECT_NE(r.err.find(k.error), std::string::npos) << r.err;
  }
  // A good job writes its result beside it, whole.
  const std::string job = dir.Write("good.job", "generation 4\ntable 2\nseed 7\ngames 2\ncolumns 6\nrows 8\n"
                                                "weight holes 3000\nweight landing_height 1000\n");
  ASSERT_EQ(SelfPlay({"--evaluate", job}).code, 0);
  const std::string result = FileText(dir.path + "/good.result");
  EXPECT_EQ(result.rfind("{\"generation\": 4, \"table\": 2, \"games\": 2, \"lines\": ", 0), 0u) << result;
}

}  // namespace
