// The strong weights as data and the tuner, through the stakko-selfplay
// program: weights files read or refused, the BCTS table's games, a tuner
// run resumed from its checkpoint or spread through job files by xargs -P
// giving exactly the tables of one uninterrupted local run, and Ctrl-C
// leaving the last checkpoint whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Its copies would each remove the same directory when destroyed, so hand it on by reference, as
// Tune does. The path goes into shell commands: the removal puts it in single quotes, while the ls
// commands of the tests below use it bare, so it must hold no blanks or quotes.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& what) : path(::testing::TempDir() + UniqueName(what)) {
    mkdir(path.c_str(), 0700);
  }
  ~TempDir() { Shell("rm -rf '" + path + "'"); }
  // Replaces an earlier file of that name, which lets a loop reuse one name for its cases. The
  // stream is a temporary and closes at the end of its statement, so the text is written out
  // before the path is returned. Since text is a std::string, NUL bytes inside it are written too.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(path + "/" + name) << text;
    return path + "/" + name;
  }
};

// Takes the arguments by value, so putting the program in front leaves the caller's list as it was
// and one list can serve several runs.
ProgramResult SelfPlay(Strings arguments) {
  arguments.insert(arguments.begin(), SELFPLAY_PROGRAM);
  return RunToEnd(arguments);
}

// Waits for a file another process writes; false after a generous limit.
bool AwaitFile(const std::string& path) {
  // The steady clock keeps the limit right even when the wall clock is set during the wait.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The else belongs to the inner if: each round either gives up past the limit or sleeps 5 ms.
  // Only the file's existence is tested, not that its contents are complete.
  while (access(path.c_str(), F_OK) != 0)
    if (std::chrono::steady_clock::now() > limit) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return true;
}

// Ends a child a failed test leaves running.
struct KillOnExit {
  // A reference, so the destructor sees the child as it stands at the end of the scope, after any
  // WaitChild of the test's own. The Child must be declared before its guard.
  Child& child;
  ~KillOnExit() {
    if (ChildRunning(child)) {
      // The wait after the kill reaps the child, so it is gone before the TempDir, declared
      // earlier in the tests and therefore destroyed later, removes the directory it writes to.
      SignalChild(child, SIGKILL);
      WaitChild(&child);
    }
  }
};

// "game N: ..." lines of a --list run.
std::string GameLines(const std::string& out) {
  std::string kept;
  // Finds "game " anywhere but keeps it only at the start of a line; in "best game 3" the byte
  // before it is a blank, so that line is dropped. The search goes on from the line's end. If the
  // last line has no newline, end is npos: substr takes the rest and the next find ends the loop.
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
      {"# all comments\n\n   \n", ":3: no weight in it"},
      {"", ":1: no weight in it"},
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
  // All cases go through the one file "w", rewritten each time, so the path in front of the
  // message is the same and only the text differs.
  for (const Case& k : cases) {
    const std::string path = dir.Write("w", k.text);
    StrongWeights w;
    char why[256] = "";
    const bool ok = LoadStrongWeights(path.c_str(), &w, why, sizeof why);
    EXPECT_EQ(ok, k.error == nullptr) << k.text << why;
    // rfind with position 0 asks whether the message begins with the path and the expected text,
    // so a case may give just the start of a long message.
    if (k.error) EXPECT_EQ(std::string(why).rfind(path + k.error, 0), 0u) << why;
  }
  // Names not given weigh 0; "bcts" is no file.
  StrongWeights w;
  char why[256];
  ASSERT_TRUE(LoadStrongWeights(dir.Write("w", "holes 10\ndeep_wells 7\nunfit_pieces -40\n").c_str(), &w, why, sizeof why));
  // Checks all the features and not just the three in the file, because a weight missing from the
  // file has to come out as 0 and not as some built-in value.
  for (int32_t f = 0; f < StrongFeatureCount; ++f)
    EXPECT_EQ(w.weight[f], f == FeatureHoles ? 10 : f == FeatureDeepWells ? 7 : f == FeatureUnfitPieces ? -40 : 0)
        << StrongFeatureNames[f];
  ASSERT_TRUE(LoadStrongWeights("bcts", &w, why, sizeof why));
  // The file read just before left this weight at 0, so 4808 can only come from the built-in
  // table.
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
  // So many games are asked for that a harness which began to play before it read the weights
  // would show it in its output, which has to stay empty.
  ProgramResult r = SelfPlay({"--strong", "--weights", bad, "--games", "100000", "--max-pieces", "0"});
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(bad + ":2: unknown name \"frob\""), std::string::npos) << r.err;
  r = SelfPlay({"--strong", "--weights", dir.path + "/none"});
  EXPECT_EQ(r.code, 10);
  EXPECT_NE(r.err.find(dir.path + "/none: No such file or directory"), std::string::npos) << r.err;

  // The BCTS table written out as a file plays the games of "bcts".
  dir.Write("bcts.w", FormatStrongWeights(BctsWeights, "the BCTS table\nas a file"));
  // Each line of the note gets its own "# ", so a note of two lines still reads back as comments.
  EXPECT_EQ(FileText(dir.path + "/bcts.w").rfind("# the BCTS table\n# as a file\nlanding_height 1263\n", 0), 0u);
  const Strings games = {"--strong", "--games", "4", "--seed", "31", "--columns", "8", "--rows", "14", "--list"};
  // Three copies of the same games that differ only in --weights, so a difference in the game
  // lines comes from the table alone.
  Strings a = games, b = games, c = games;
  a.insert(a.end(), {"--weights", "bcts"});
  b.insert(b.end(), {"--weights", dir.path + "/bcts.w"});
  c.insert(c.end(), {"--weights", dir.Write("other", "holes 5000\nlanding_height 100\n")});
  const std::string bcts = GameLines(SelfPlay(a).out), file = GameLines(SelfPlay(b).out);
  // Game n has seed 31 + n - 1, so game 4 has seed 34. This also proves that there are lines to
  // compare: two empty strings would pass the next check.
  EXPECT_NE(bcts.find("game 4: seed 34"), std::string::npos) << bcts;
  EXPECT_EQ(bcts, file);
  // The counter-check: another table must give other games, or the equality above would hold even
  // if --weights were ignored.
  EXPECT_NE(GameLines(SelfPlay(c).out), bcts);
}

// A population of 6 gives the tables 0 to 5 in each generation, which is why the tests wait for a
// job file ending in -t5. Change the population and those names must change too.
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
  // Adds the pacing to the runs that start afresh. The resumed run below is deliberately not given
  // it, so its pacing and lag can only come from the checkpoint.
  auto paced = [&](Strings more) {
    more.insert(more.end(), pacing.begin(), pacing.end());
    return more;
  };
  // The yardstick: the checkpoint and the table of this run are what the resumed and the spread
  // run are compared with.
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
  // The 6 skips the newline and "mean ", which leaves the stream at the first number. The leading
  // newline in the search keeps it to a line that starts with the key.
  std::istringstream means(checkpoint.substr(checkpoint.find("\nmean ") + 6));
  for (int64_t w : mean.weight) {
    double m = 0;
    means >> m;
    // llround rounds halves away from zero: 12.5 becomes 13 and -12.5 becomes -13. The weights
    // file has to round the same way.
    EXPECT_EQ(w, int64_t(std::llround(m))) << checkpoint;
  }
  // Without pacing options the checkpoint still has to spell out the defaults, fast and 0.
  EXPECT_NE(checkpoint.find(pacing.empty() ? "\npacing fast\nlag 0\n" : "\npacing steps\nlag 1\n"),
            std::string::npos)
      << checkpoint;

  ProgramResult part = SelfPlay(Tune(dir, "part", paced({"--generations", "1"})));
  ASSERT_EQ(part.code, 0) << part.err;
  // The checkpoint holds the run's own options: only the end moves on.
  ProgramResult rest = SelfPlay({"--tune", "--resume", dir.path + "/part.ck", "--generations", "3", "--checkpoint",
                   dir.path + "/rest.ck", "--out", dir.path + "/rest.w"});
  ASSERT_EQ(rest.code, 0) << rest.err;
  // Generation 1 was played by the first part, so a line for it here would mean that the resumed
  // run had started over.
  EXPECT_EQ(rest.out.find("generation 1/3"), std::string::npos) << rest.out;
  EXPECT_NE(rest.out.find("generation 3/3"), std::string::npos) << rest.out;
  // Compared as whole text, so anything that differs between the runs, such as their output paths
  // or the jobs directory, must stay out of the checkpoint.
  EXPECT_EQ(FileText(dir.path + "/rest.ck"), checkpoint);
  EXPECT_EQ(FileText(dir.path + "/rest.w"), FileText(dir.path + "/whole.w"));

  const std::string jobs = dir.path + "/jobs";
  mkdir(jobs.c_str(), 0700);
  Strings spread = Tune(dir, "spread", paced({"--generations", "3", "--jobs-dir", jobs}));
  // StartChild is called directly here, without SelfPlay, so the program has to be put in front by
  // hand.
  spread.insert(spread.begin(), SELFPLAY_PROGRAM);
  Child tuner;
  ASSERT_TRUE(StartChild(&tuner, spread, {}, {.out = Io::Pipe}));
  KillOnExit guard{tuner};
  for (int g = 0; g < 3; ++g) {
    // Table 5 is the last of the generation, so its job is taken as the sign that the other five
    // are there for the ls below.
    ASSERT_TRUE(AwaitFile(jobs + "/g" + std::to_string(g) + "-t5.job")) << "generation " << g;
    // xargs runs up to four evaluators at once, one job each, so the results arrive in no fixed
    // order. It exits with an error if an evaluator fails, and then "evaluated" is not printed.
    const std::string run = "ls " + jobs + "/g" + std::to_string(g) + "-t*.job | xargs -P 4 -n 1 " +
                            SELFPLAY_PROGRAM + " --evaluate && echo evaluated";
    ASSERT_EQ(Shell(run), "evaluated") << "generation " << g;
  }
  // Reads to the end of the output before waiting, since a child blocked on a full pipe would
  // never exit. It can only come after the loop, because the tuner does not finish until its jobs
  // are evaluated.
  const std::string out = ReadAll(tuner.out);
  EXPECT_EQ(WaitChild(&tuner), 0) << out;
  EXPECT_EQ(FileText(dir.path + "/spread.ck"), checkpoint);
  EXPECT_EQ(FileText(dir.path + "/spread.w"), FileText(dir.path + "/whole.w"));
  // Counts whatever is left in the directory, so result files must be gone as well as the jobs.
  EXPECT_EQ(Shell("ls " + jobs + " | wc -l"), "0") << "the job files are cleared away";
}

TEST(Tuner, ResumedAndSpreadRunsFindTheTablesOfOneRun) {
  // An empty list stands for the default pacing, and the helper then expects "fast" and lag 0 in
  // the checkpoint.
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
  // Only generation 0 is evaluated. The jobs of generation 1 get no results, so the tuner is still
  // in the middle of that generation when the signal comes.
  ASSERT_EQ(Shell("ls " + jobs + "/g0-t*.job | xargs -P 4 -n 1 " + std::string(SELFPLAY_PROGRAM) +
                  " --evaluate && echo evaluated"),
            "evaluated");
  ASSERT_TRUE(AwaitFile(jobs + "/g1-t5.job"));  // generation 1 is checkpointed before these go out
  SignalChild(tuner, SIGINT);
  const std::string out = ReadAll(tuner.out);
  // 130 is 128 + 2, the shell's usual exit code for a program ended by SIGINT.
  EXPECT_EQ(WaitChild(&tuner), 130) << out;
  // File names count generations from 0 and messages from 1, so the jobs g1-t*.job belong to
  // "generation 2".
  EXPECT_NE(out.find("interrupted in generation 2"), std::string::npos) << out;
  // Neither --generations nor --jobs-dir is given: the end at generation 2 comes from the
  // checkpoint, and the games are played locally.
  ProgramResult rest = SelfPlay({"--tune", "--resume", dir.path + "/cut.ck", "--checkpoint", dir.path + "/rest.ck",
                                 "--out", dir.path + "/rest.w"});
  ASSERT_EQ(rest.code, 0) << rest.err;
  EXPECT_EQ(FileText(dir.path + "/rest.ck"), FileText(dir.path + "/whole.ck"));
  EXPECT_EQ(FileText(dir.path + "/rest.w"), FileText(dir.path + "/whole.w"));
}

TEST(Tuner, BadArgumentsAndFilesThatCannotBeWrittenEndTheRun) {
  TempDir dir("tune-bad");
  // The exit codes tell the kinds of failure apart: 10 for an input file that cannot be used, 5
  // for refused arguments, 20 for an output that cannot be written.
  struct Case {
    Strings arguments;
    int code;
    std::string error;
  } cases[] = {
      {{"--evaluate", dir.path + "/none.job"}, 10, "none.job: No such file or directory"},
      {{"--tune", "--resume", dir.path + "/none.ck"}, 10, "none.ck: No such file or directory"},
      {{"--tune", "--population", "4", "--elite", "5"}, 5, "--elite 5 is more than --population 4"},
      {{"--tune", "--population", "1"}, 5, "--population needs a number, 2..100000, not \"1\""},
      {{"--tune", "--checkpoint", dir.path + "/no/such/dir/ck", "--population", "2", "--elite", "1", "--games",
        "1", "--rows", "6", "--columns", "4"},
       20, "cannot write the checkpoint"},
      // A device is no file to replace: it is left as it is.
      {{"--tune", "--checkpoint", dir.path + "/ck", "--out", "/dev/full", "--population", "2", "--elite", "1",
        "--games", "1", "--generations", "1", "--rows", "6", "--columns", "4"},
       20, "cannot write /dev/full: not a regular file"},
      {{"--tune", "--checkpoint", dir.path + "/ck", "--out", dir.path + "/o.w", "--mean", "/dev/full",
        "--population", "2", "--elite", "1", "--games", "1", "--generations", "1", "--rows", "6", "--columns", "4"},
       20, "cannot write /dev/full: not a regular file"},
      {{"--tune", "--checkpoint", dir.path, "--population", "2", "--elite", "1", "--games", "1", "--rows", "6",
        "--columns", "4"},
       20, "cannot write the checkpoint " + dir.path + ": not a regular file"},
  };
  for (const Case& k : cases) {
    ProgramResult r = SelfPlay(k.arguments);
    EXPECT_EQ(r.code, k.code) << k.arguments.back() << r.err;
    EXPECT_NE(r.err.find(k.error), std::string::npos) << r.err;
  }
  // The cases share the directory, so this sees what all of them left: "ck" from the runs that
  // fail only at a later output, "o.w" from the one that fails at --mean. ls -A also lists names
  // that begin with a dot, so a hidden temporary would show.
  EXPECT_EQ(Shell("ls -A " + dir.path), "ck\no.w") << "no temporary left behind";
  struct stat full;
  ASSERT_EQ(stat("/dev/full", &full), 0);
  // Replacing the file by renaming another over it would leave a regular file here, if the test
  // may write in /dev.
  EXPECT_TRUE(S_ISCHR(full.st_mode)) << "/dev/full is still the device";
}

// A job with every key, as the tuner writes one.
std::string GoodJob() {
  std::string job = "# a job\ngeneration 4\ntable 2\nseed 7\ngames 2\ncolumns 6\nrows 8\nlevel 3\nlook-ahead 0\n"
                    "breadth 12\nmax-pieces 1000\npacing fast\nlag 0\n";
  for (int32_t f = 0; f < StrongFeatureCount; ++f)
    job += "weight " + std::string(StrongFeatureNames[f]) + " " + std::to_string(BctsWeights.weight[f]) + "\n";
  return job;
}

// The text with its first line that starts with `line` made into `by`
// ("" takes the line out).
std::string Edit(std::string text, const std::string& line, const std::string& by) {
  // The name is matched as a prefix, so "lag" finds "lag 0"; a caller adds a blank where another
  // key could start the same way.
  size_t at = text.rfind(line, 0) == 0 ? 0 : text.find("\n" + line);
  // A name that is not there gives a text of a different kind, so a mistyped case fails on its
  // message instead of testing the unchanged file.
  if (at == std::string::npos) return "no line " + line;
  // The find stopped on the newline before the line; this steps past it, so that newline stays.
  // From "a 1\nlag 0\n" with "lag" taken out, at goes from 3 to 4, end is 9, and the six
  // characters removed leave "a 1\n".
  if (at > 0) ++at;
  const size_t end = text.find('\n', at);
  text.replace(at, end + 1 - at, by.empty() ? "" : by + "\n");
  return text;
}

// Counts newlines, so it equals the number of lines only for a text that ends in one.
size_t Lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// The text is a std::string and not a C string, because some cases hold a NUL byte.
struct Malformed {
  std::string what;
  std::string text;
  std::string error;  // after "FILE:"
};

// Every file the tuner reads is refused, whole, with its file and line:
// a job or a checkpoint that leaves a key out never plays with a default, a
// result must be its job's (the seed too) and count no negative lines, and
// a weights file names one weight at least.
TEST(TunerFiles, MalformedJobsCheckpointsResultsAndWeightsAreRefusedWithTheFileAndLine) {
  TempDir dir("tune-malformed");
  const std::string job = GoodJob();
  const std::string end = std::to_string(Lines(job) - 1);  // one line fewer, where a missing key is said
  const Malformed jobs[] = {
      {"no max-pieces", Edit(job, "max-pieces", ""), end + ": no \"max-pieces\" line before the end"},
      {"no pacing", Edit(job, "pacing", ""), end + ": no \"pacing\" line before the end"},
      {"no lag", Edit(job, "lag", ""), end + ": no \"lag\" line before the end"},
      {"no seed", Edit(job, "seed", ""), end + ": no \"seed\" line before the end"},
      {"a weight left out", Edit(job, "weight tall", ""), end + ": no \"weight tall\" line before the end"},
      {"an unknown key", Edit(job, "lag", "lag 0\nfrob 1"), "14: unknown name \"frob\""},
      {"an unknown weight", Edit(job, "weight tall", "weight frob 2"), "25: unknown name \"weight frob\""},
      {"a key twice", Edit(job, "rows", "rows 8\nrows 9"), "8: \"rows\" given twice"},
      {"a board too small", Edit(job, "rows", "rows 3"), "7: \"3\" is not a whole number from 4 to 2147483647"},
      {"no pacing word", Edit(job, "pacing", "pacing slow"), "12: \"slow\" is neither fast nor steps"},
      {"negative games", Edit(job, "games", "games -1"), "5: \"-1\" is not a whole number from 1 to 1000000"},
      {"a seed past 32 bits", Edit(job, "seed", "seed 4294967296"),
       "4: \"4294967296\" is not a whole number from 0 to 4294967295"},
      {"a weight without its value", Edit(job, "weight holes", "weight holes"), "18: \"weight holes\" has no value"},
      {"a weight too large", Edit(job, "weight holes", "weight holes 1000001"),
       "18: \"1000001\" is not a whole number from -1000000 to 1000000"},
      {"two values", Edit(job, "lag", "lag 0 1"), "13: more than a name and a value"},
      {"a NUL byte", Edit(job, "lag", std::string("lag 0\0", 6)), "13: a NUL byte"},
  };
  for (const Malformed& k : jobs) {
    const std::string path = dir.Write("bad.job", k.text);
    ProgramResult r = SelfPlay({"--evaluate", path});
    EXPECT_EQ(r.code, 10) << k.what << "\n" << r.err;
    // Compares the whole of the error output, so a second message or a warning would fail too.
    EXPECT_EQ(r.err, "stakko-selfplay: cannot use the job " + path + ":" + k.error + "\n") << k.what;
    // The result takes the job's name with .result in place of .job, so bad.job would have left
    // bad.result.
    EXPECT_NE(access((dir.path + "/bad.result").c_str(), F_OK), 0) << k.what << ": no result";
  }
  // The good job writes its result beside it, whole, in the same form.
  const std::string good = dir.Write("good.job", job);
  ASSERT_EQ(SelfPlay({"--evaluate", good}).code, 0);
  const std::string result = FileText(dir.path + "/good.result");
  EXPECT_EQ(result.rfind("# stakko-selfplay --evaluate result\ngeneration 4\ntable 2\nseed 7\ngames 2\nlines ", 0), 0u)
      << result;

  // A checkpoint of a run of one generation, and faults in it.
  const Strings one = {"--tune", "--columns", "6", "--rows", "9", "--population", "6", "--elite", "2", "--games", "3",
                       "--seed", "500", "--jobs", "2", "--generations", "1", "--checkpoint", dir.path + "/good.ck",
                       "--out", dir.path + "/one.w"};
  ASSERT_EQ(SelfPlay(one).code, 0);
  const std::string ck = FileText(dir.path + "/good.ck");
  const std::string ckEnd = std::to_string(Lines(ck) - 1);
  // One value for each of the 16 features. substr(2) cuts off " 1", so a case can put its own
  // first value there and still have 16, which leaves that value as the only fault.
  const std::string sixteen = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
  const Malformed checkpoints[] = {
      {"no pacing", Edit(ck, "pacing", ""), ckEnd + ": no \"pacing\" line before the end"},
      {"no lag", Edit(ck, "lag", ""), ckEnd + ": no \"lag\" line before the end"},
      {"no mean", Edit(ck, "mean", ""), ckEnd + ": no \"mean\" line before the end"},
      {"a short mean", Edit(ck, "mean", "mean 1 2 3"), "35: \"mean\" has 3 values, not 16"},
      {"a negative deviation", Edit(ck, "deviation", "deviation -1" + sixteen.substr(2)),
       "36: \"-1\" is not a number from 0 to 1e+300"},
      {"a word for a number", Edit(ck, "generation ", "generation x"), "2: \"x\" is not a whole number"},
      {"an elite above the population", Edit(ck, "elite", "elite 7"), "5: elite 7 is more than the population 6"},
      {"a best weight too large", Edit(ck, "best ", "best 2000000" + sixteen.substr(2)), "39: \"2000000\" is not"},
      {"an unknown key", Edit(ck, "lag", "lag 0\nlags 0"), "19: unknown name \"lags\""},
  };
  for (const Malformed& k : checkpoints) {
    const std::string path = dir.Write("bad.ck", k.text);
    ProgramResult r = SelfPlay({"--resume", path, "--checkpoint", dir.path + "/next.ck", "--out", dir.path + "/n.w"});
    EXPECT_EQ(r.code, 10) << k.what << "\n" << r.err;
    // Compared from the start only, since some cases give just the beginning of the message.
    EXPECT_EQ(r.err.rfind("stakko-selfplay: cannot resume from " + path + ":" + k.error, 0), 0u) << k.what << r.err;
    EXPECT_EQ(r.out, "") << k.what;
  }

  // Results, each put where a tuner waits for generation 0's table 0 (seed
  // 500, 3 games): the tuner ends on it.
  const std::string goodResult = "generation 0\ntable 0\nseed 500\ngames 3\nlines 10\nmean 3.333\n";
  const Malformed results[] = {
      {"another seed", Edit(goodResult, "seed", "seed 501"), "3: seed 501, not the job's 500"},
      {"another generation", Edit(goodResult, "generation", "generation 1"), "1: generation 1, not the job's 0"},
      {"other games", Edit(goodResult, "games", "games 4"), "4: games 4, not the job's 3"},
      {"negative lines", Edit(goodResult, "lines", "lines -5"),
       "5: \"-5\" is not a whole number from 0 to 9223372036854775807"},
      {"no lines", Edit(goodResult, "lines", ""), "5: no \"lines\" line before the end"},
      {"the old JSON", "{\"generation\": 0, \"table\": 0, \"games\": 3, \"lines\": 10}\n",
       "1: unknown name \"{\"generation\":\""},
  };
  std::vector<Child> tuners(std::size(results));
  struct KillAll {
    std::vector<Child>& children;
    ~KillAll() {
      // The unnamed guard is destroyed at the end of this statement, so each child is killed and
      // reaped before the next one is looked at.
      for (Child& c : children) KillOnExit{c};
    }
  } guard{tuners};
  // All the tuners are started before the first one is fed, so their start-up times overlap. Each
  // has its own jobs directory and checkpoint and cannot pick up another's files.
  for (size_t i = 0; i < std::size(results); ++i) {
    const std::string jobs = dir.path + "/jobs" + std::to_string(i);
    mkdir(jobs.c_str(), 0700);
    Strings a = {SELFPLAY_PROGRAM, "--tune", "--columns", "6", "--rows", "9", "--population", "2", "--elite", "1",
                 "--games", "3", "--seed", "500", "--jobs-dir", jobs, "--checkpoint", jobs + ".ck", "--out",
                 jobs + ".w"};
    ASSERT_TRUE(StartChild(&tuners[i], a, {}, {.out = Io::Null, .err = Io::Pipe}));
  }
  for (size_t i = 0; i < std::size(results); ++i) {
    const Malformed& k = results[i];
    const std::string jobs = dir.path + "/jobs" + std::to_string(i);
    // With a population of 2, table 1 is the last job. It never gets a result, so the tuner has to
    // end on the bad one of table 0 without waiting for the rest.
    ASSERT_TRUE(AwaitFile(jobs + "/g0-t1.job")) << k.what;
    std::ofstream(jobs + "/g0-t0.result.new") << k.text;
    // The rename makes the finished file appear under the awaited name in one step; written there
    // directly, the tuner could read half of it and report another error.
    ASSERT_EQ(rename((jobs + "/g0-t0.result.new").c_str(), (jobs + "/g0-t0.result").c_str()), 0);
    const std::string err = ReadAll(tuners[i].err);
    EXPECT_EQ(WaitChild(&tuners[i]), 10) << k.what << "\n" << err;
    EXPECT_EQ(err, "stakko-selfplay: cannot use the result " + jobs + "/g0-t0.result:" + k.error + "\n") << k.what;
  }

  // Weights files by the same reader: a subset of the names, but not none.
  const Malformed weights[] = {
      {"empty", "", "1: no weight in it: a weights file names one feature at least"},
      {"comments alone", "# all comments\n\n   \n", "3: no weight in it: a weights file names one feature at least"},
      {"a NUL byte", std::string("holes 1\nwells\0 2\n", 17), "2: a NUL byte"},
  };
  for (const Malformed& k : weights) {
    const std::string path = dir.Write("bad.w", k.text);
    ProgramResult r = SelfPlay({"--strong", "--weights", path, "--games", "1"});
    EXPECT_EQ(r.code, 10) << k.what << "\n" << r.err;
    EXPECT_EQ(r.err, "stakko-selfplay: --weights " + path + ":" + k.error + "\n") << k.what;
  }
  // A device may be read, though not replaced as an output: /dev/null reads as an empty file and
  // gets the message for one.
  ProgramResult null = SelfPlay({"--strong", "--weights", "/dev/null", "--games", "1"});
  EXPECT_EQ(null.code, 10);
  EXPECT_EQ(null.err,
            "stakko-selfplay: --weights /dev/null:1: no weight in it: a weights file names one feature at least\n");
}

// Two evaluators of one job started together (a runner that retries, a
// job array task run twice) both succeed, and leave its one result, whole,
// and nothing else: each writes a temporary of its own and renames it.
TEST(Tuner, TwoEvaluatorsOfOneJobBothSucceedAndLeaveOneWholeResult) {
  TempDir dir("tune-twice");
  // One game on a 4 x 6 board with a low max-pieces keeps an evaluation short, as the loop below
  // may run 400 of them.
  std::string job = Edit(Edit(Edit(GoodJob(), "games", "games 1"), "columns", "columns 4"), "rows", "rows 6");
  job = Edit(job, "max-pieces", "max-pieces 200");
  const std::string path = dir.Write("g0-t0.job", job);
  // A run on its own gives the expected result; the job's seed fixes the games, so the runs in
  // pairs must match it to the byte.
  ASSERT_EQ(SelfPlay({"--evaluate", path}).code, 0);
  const std::string want = FileText(dir.path + "/g0-t0.result");
  ASSERT_EQ(want.rfind("# stakko-selfplay --evaluate result\ngeneration 4\n", 0), 0u) << want;
  int failed = 0;
  // Whether the two evaluators collide is a matter of timing, hence the many rounds. Five failed
  // rounds end the loop, which keeps the log short.
  for (int round = 0; round < 200 && failed < 5; ++round) {
    // Otherwise the result of the round before could pass for this one's.
    std::remove((dir.path + "/g0-t0.result").c_str());
    Child a, b;
    ASSERT_TRUE(StartChild(&a, {SELFPLAY_PROGRAM, "--evaluate", path}, {}, {.err = Io::Pipe}));
    ASSERT_TRUE(StartChild(&b, {SELFPLAY_PROGRAM, "--evaluate", path}, {}, {.err = Io::Pipe}));
    const std::string errA = ReadAll(a.err), errB = ReadAll(b.err);
    const int codeA = WaitChild(&a), codeB = WaitChild(&b);
    // The newlines become blanks so that the listing fits on one line. The text it is compared
    // with has no blank at its end, so this counts on Shell cutting it off.
    const std::string files = Shell("ls -A " + dir.path + " | tr '\\n' ' '");
    const std::string result = FileText(dir.path + "/g0-t0.result");
    const bool ok = codeA == 0 && codeB == 0 && files == "g0-t0.job g0-t0.result" && result == want;
    EXPECT_TRUE(ok) << "round " << round << ": exit " << codeA << " and " << codeB << "; files " << files << "\n"
                    << errA << errB << result;
    failed += ok ? 0 : 1;
  }
}

}  // namespace
