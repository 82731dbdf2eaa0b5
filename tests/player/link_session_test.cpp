// The game link's record of the pieces, driven without the bus: tables of
// event sequences (notices, returns, search results, posts that fail) and
// the commands each event must give, with STRONG and without.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "player/link_session.h"

namespace {
using Strings = std::vector<std::string>;

// The J entering in orientation 0 at x 4; with the result orientation 9,
// box column 0 its moves are these (the empty board's choice).
const std::string JMoves = "ROT LEFT LEFT LEFT LEFT DROP";

// Carries the session's commands out into a log, failing the posts it is
// told to, and keeps each post's tag for the returns a script brings.
struct Recorder {
  std::string out;                      // this event's commands
  std::map<std::string, CommandTag> tags;  // "TEXT" and "TEXT#piece": the latest post's tag
  std::map<std::string, int> failing;   // text: posts of it still to fail
  std::vector<LinkJob> searches;
};

bool Record(const LinkCommand& c, void* data) {
  Recorder& r = *static_cast<Recorder*>(data);
  auto add = [&](const std::string& word) { r.out += (r.out.empty() ? "" : " ") + word; };
  switch (c.kind) {
    case LinkCommandKind::Post: {
      const std::string text(c.text, size_t(c.length));
      if (r.failing[text] > 0) {
        --r.failing[text];
        add(text + "(failed)");
        return false;
      }
      add(text);
      r.tags[text] = c.tag;
      r.tags[text + "#" + std::to_string(c.tag.piece)] = c.tag;
      return true;
    }
    case LinkCommandKind::KeepBoard:
      add("keep");
      return true;
    case LinkCommandKind::Search: {
      std::ostringstream s;
      s << "search#" << c.job.piece << "(" << c.job.orientation << "," << c.job.row << "," << c.job.x << ","
        << c.job.arrival << ")";
      add(s.str());
      r.searches.push_back(c.job);
      return true;
    }
    case LinkCommandKind::Trace:
      return true;  // the trace's steps: not the link's commands
    case LinkCommandKind::Fail:
      add("FAIL");
      return true;
  }
  return true;
}

// One step of a script:
//   connect | top | newp | start             the return of "CONNECT", a notice
//   ret TEXT[#PIECE] [VALUE]                 a return, with the tag its post had
//                                            (the latest of that text, or of that
//                                            text for that piece); VALUE 0 if none
//   result#PIECE O COLUMN [locked]           a search result
//   fail TEXT                                the next post of TEXT fails
struct Script {
  LinkSession session;
  Recorder recorder;
  // Each step's commands, space-separated ("" for none).
  Strings Run(const Strings& steps) {
    Strings got;
    for (const std::string& step : steps) {
      std::istringstream in(step);
      std::string word;
      in >> word;
      recorder.out.clear();
      LinkEvent e;
      if (word == "fail") {
        std::string text;
        in >> text;
        ++recorder.failing[text];
        got.push_back("");
        continue;
      }
      if (word == "connect") e.kind = LinkEventKind::Connected;
      else if (word == "top") e.kind = LinkEventKind::Tick;
      else if (word == "newp") e.kind = LinkEventKind::NewPiece;
      else if (word == "start") e.kind = LinkEventKind::NewGame;
      else if (word == "ret") {
        std::string what;
        int32_t value = 0;
        in >> what >> value;
        e.kind = LinkEventKind::Return;
        e.tag = recorder.tags[what];
        text = what.substr(0, what.find('#'));
        e.text = text.c_str();
        e.value = value;
      } else if (word.rfind("result#", 0) == 0) {
        e.kind = LinkEventKind::Result;
        e.piece = uint32_t(std::stoul(word.substr(7)));
        std::string locked;
        in >> e.orientation >> e.column >> locked;
        e.lockedFirst = locked == "locked";
      } else {
        ADD_FAILURE() << "no such step: " << step;
      }
      StepSession(&session, e, {Record, &recorder});
      got.push_back(recorder.out);
    }
    return got;
  }
  std::string text;  // the return's text being stepped

  Script(bool strong, bool fast) : session(StartSession(strong, fast)) {}
};

struct Case {
  const char* what;
  bool strong, fast;
  std::vector<std::pair<std::string, std::string>> steps;  // step, the commands it must give
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    Script script(k.strong, k.fast);
    Strings steps, want;
    for (const auto& [step, commands] : k.steps) {
      steps.push_back(step);
      want.push_back(commands);
    }
    const Strings got = script.Run(steps);
    for (size_t i = 0; i < steps.size(); ++i)
      EXPECT_EQ(got[i], want[i]) << k.what << ", step " << i << " (" << steps[i] << ")";
  }
}

// Without STRONG: the chain, its order and the choices of the plain Player.
TEST(LinkSession, WithoutStrongTheChainIsThePlainPlayers) {
  RunCases({
      {"connecting, then one move a tick notice after the result",
       false,
       false,
       {{"connect", "BOARD TOP"},
        {"ret BOARD", "keep P"},
        {"ret P 0", "X"},
        {"ret X 4", "Y"},
        {"ret Y 1", "search#0(0,1,4,0)"},
        {"ret TOP", ""},
        {"top", ""},
        {"result#0 9 0", ""},
        {"top", "ROT"},
        {"top", "LEFT"},
        {"top", "LEFT"},
        {"top", "LEFT"},
        {"top", "LEFT"},
        {"top", "DROP"},
        {"top", ""}}},
      {"FAST: every move at once",
       false,
       true,
       {{"newp", "BOARD"},
        {"ret BOARD", "keep P"},
        {"ret P 0", "X"},
        {"ret X 4", "Y"},
        {"ret Y 1", "search#1(0,1,4,0)"},
        {"result#1 9 0", JMoves},
        {"top", ""}}},
      {"a NEWP stops the moves still to go; the next piece is read from BOARD on",
       false,
       false,
       {{"newp", "BOARD"},
        {"ret BOARD", "keep P"},
        {"ret P 0", "X"},
        {"ret X 4", "Y"},
        {"ret Y 1", "search#1(0,1,4,0)"},
        {"result#1 9 0", ""},
        {"top", "ROT"},
        {"newp", "BOARD"},
        {"top", ""},
        {"ret BOARD", "keep P"},
        {"ret P 9", "X"},
        {"ret X 4", "Y"},
        {"ret Y 2", "search#2(9,2,4,0)"},
        {"result#2 9 0", ""},
        {"top", "LEFT"}}},
      {"START then NEWP: two readings, each handing over a job, each result carried out",
       false,
       true,
       {{"start", "BOARD"},
        {"newp", "BOARD"},
        {"ret BOARD", "keep P"},
        {"ret BOARD", "keep P"},
        {"ret P 0", "X"},
        {"ret P 0", "X"},
        {"ret X 4", "Y"},
        {"ret X 4", "Y"},
        {"ret Y 1", "search#2(0,1,4,0)"},
        {"result#2 9 0", JMoves},
        {"ret Y 1", "search#2(9,1,0,0)"},
        {"result#2 9 0", "DROP"}}},
      {"the result comes before a queued NEWP in the plain wake-up: its moves go out",
       false,
       true,
       {{"newp", "BOARD"},
        {"ret BOARD", "keep P"},
        {"ret P 0", "X"},
        {"ret X 4", "Y"},
        {"ret Y 1", "search#1(0,1,4,0)"},
        {"result#1 9 0", JMoves},
        {"newp", "BOARD"}}},
      {"a result after a NEWP is stale; a P outside 0..18 stops that reading",
       false,
       true,
       {{"newp", "BOARD"},
        {"ret BOARD", "keep P"},
        {"ret P 0", "X"},
        {"ret X 4", "Y"},
        {"ret Y 1", "search#1(0,1,4,0)"},
        {"newp", "BOARD"},
        {"result#1 9 0", ""},
        {"ret BOARD", "keep P"},
        {"ret P 19", ""}}},
      {"a failed post stops its chain; a failed move is passed over",
       false,
       true,
       {{"fail BOARD", ""},
        {"newp", "BOARD(failed)"},
        {"newp", "BOARD"},
        {"fail X", ""},
        {"ret BOARD", "keep P"},
        {"ret P 0", "X(failed)"},
        {"newp", "BOARD"},
        {"ret BOARD", "keep P"},
        {"ret P 0", "X"},
        {"ret X 4", "Y"},
        {"fail LEFT", ""},
        {"ret Y 1", "search#3(0,1,4,0)"},
        {"result#3 9 0", "ROT LEFT(failed) LEFT LEFT LEFT DROP"}}},
      {"a script's NEWP before the link is made: the reading on connecting drops nothing of it",
       false,
       true,
       {{"newp", "BOARD"},
        {"ret BOARD", "keep P"},
        {"ret P 0", "X"},
        {"ret X 4", "Y"},
        {"ret Y 1", "search#1(0,1,4,0)"},
        {"connect", "BOARD TOP"},
        {"result#1 9 0", JMoves}}},
      {"a TOP that cannot be posted on connecting fails the link and leaves",
       false,
       true,
       {{"fail TOP", ""}, {"connect", "BOARD TOP(failed) FAIL DISCONNECT"}}},
  });
}

// With STRONG: one reading a piece, dropped with its job and result by the
// next "NEWP" or "START"; its returns in any order; nothing for a piece
// predicted to lock before its first move.
TEST(LinkSession, WithStrongEachPieceIsReadAndPlayedAlone) {
  const std::string Reading1 = "BOARD P X Y";
  RunCases({
      {"connecting reads the piece in one exchange, then TOP",
       true,
       true,
       {{"connect", Reading1 + " TOP"},
        {"ret Y#1 1", ""},
        {"ret X#1 4", ""},
        {"ret BOARD#1", "keep"},
        {"ret P#1 0", "search#1(0,1,4,1)"},
        {"result#1 9 0", JMoves},
        {"ret ROT", ""}}},
      {"START then NEWP: only the last reading plays",
       true,
       true,
       {{"start", Reading1},
        {"newp", Reading1},
        {"ret BOARD#1", ""},
        {"ret P#1 0", ""},
        {"ret X#1 4", ""},
        {"ret Y#1 1", ""},
        {"ret BOARD#2", "keep"},
        {"ret P#2 0", ""},
        {"ret X#2 4", ""},
        {"ret Y#2 1", "search#2(0,1,4,1)"},
        {"result#2 9 0", JMoves}}},
      {"a NEWP taken in before the result drops the reading, its job and its result",
       true,
       true,
       {{"newp", Reading1},
        {"ret BOARD#1", "keep"},
        {"ret P#1 0", ""},
        {"ret X#1 4", ""},
        {"ret Y#1 1", "search#1(0,1,4,1)"},
        {"newp", Reading1},
        {"result#1 9 0", ""},
        {"ret BOARD#2", "keep"},
        {"ret P#2 0", ""},
        {"ret X#2 4", ""},
        {"ret Y#2 2", "search#2(0,2,4,2)"},
        {"result#1 9 0", ""},
        {"result#2 9 0", JMoves}}},
      {"queued TOP notices without FAST: fall steps, searched again from lower, then one move a notice",
       true,
       false,
       {{"newp", Reading1},
        {"ret BOARD#1", "keep"},
        {"ret P#1 0", ""},
        {"ret X#1 4", ""},
        {"ret Y#1 1", "search#1(0,1,4,1)"},
        {"top", ""},
        {"top", ""},
        {"top", ""},
        {"result#1 9 0", "search#1(0,1,4,4)"},
        {"result#1 9 0", ""},
        {"top", "ROT"},
        {"top", "LEFT"}}},
      {"tick notices between Y and the last return are rows fallen",
       true,
       true,
       {{"newp", Reading1},
        {"ret Y#1 1", ""},
        {"top", ""},
        {"top", ""},
        {"ret BOARD#1", "keep"},
        {"ret P#1 0", ""},
        {"ret X#1 4", "search#1(0,1,4,3)"}}},
      {"a predicted lock sends nothing, not even DROP",
       true,
       true,
       {{"newp", Reading1},
        {"ret BOARD#1", "keep"},
        {"ret P#1 0", ""},
        {"ret X#1 4", ""},
        {"ret Y#1 20", "search#1(0,20,4,20)"},
        {"result#1 0 5 locked", ""},
        {"top", ""},
        {"newp", Reading1}}},
      {"a predicted lock without FAST: no move on the notices after it",
       true,
       false,
       {{"newp", Reading1},
        {"ret BOARD#1", "keep"},
        {"ret P#1 0", ""},
        {"ret X#1 4", ""},
        {"ret Y#1 20", "search#1(0,20,4,20)"},
        {"result#1 0 5 locked", ""},
        {"top", ""},
        {"top", ""}}},
      {"the first move's return measures the lag the next piece is searched with; START forgets it",
       true,
       true,
       {{"newp", Reading1},
        {"ret BOARD#1", "keep"},
        {"ret P#1 0", ""},
        {"ret X#1 4", ""},
        {"ret Y#1 1", "search#1(0,1,4,1)"},
        {"result#1 9 0", JMoves},
        {"top", ""},
        {"top", ""},
        {"ret ROT", ""},
        {"newp", Reading1},
        {"ret BOARD#2", "keep"},
        {"ret P#2 0", ""},
        {"ret X#2 4", ""},
        {"ret Y#2 1", "search#2(0,1,4,3)"},
        {"start", Reading1},
        {"ret BOARD#3", "keep"},
        {"ret P#3 0", ""},
        {"ret X#3 4", ""},
        {"ret Y#3 1", "search#3(0,1,4,1)"}}},
      {"a TOP that cannot be posted on connecting fails the link and leaves",
       true,
       true,
       {{"fail TOP", ""}, {"connect", Reading1 + " TOP(failed) FAIL DISCONNECT"}}},
  });
}

// With STRONG the four returns of a reading may straddle a lock: the game
// answers some, the fall step locks the piece, its "NEWP" comes, then the
// rest. Whatever the order and wherever the notice falls, only the new
// piece's reading hands over a job and its result alone sends moves; with
// the whole reading before the notice, the job's result after it is dropped.
TEST(LinkSession, WithStrongReturnsThatStraddleALockGiveOnlyTheNewPiecesMoves) {
  const Strings parts = {"BOARD", "P", "X", "Y"};
  const int32_t values[] = {0, 0, 4, 1};
  std::vector<int> order = {0, 1, 2, 3};
  int cases = 0;
  do {
    for (int cut = 1; cut <= 4; ++cut) {
      for (bool fast : {true, false}) {
        Script script(true, fast);
        Strings steps = {"connect"};
        auto ret = [&](int piece, int part) {
          steps.push_back("ret " + parts[size_t(part)] + "#" + std::to_string(piece) + " " +
                          std::to_string(values[part]));
        };
        for (int i = 0; i < cut; ++i) ret(1, order[size_t(i)]);
        steps.push_back("newp");
        if (cut == 4) steps.push_back("result#1 9 0");  // the whole reading came before the lock
        for (int i = cut; i < 4; ++i) ret(1, order[size_t(i)]);
        for (int i = 0; i < 4; ++i) ret(2, order[size_t(i)]);
        steps.push_back("result#2 9 0");
        for (int i = 0; i < 7; ++i) steps.push_back("top");
        const Strings got = script.Run(steps);
        std::string all;
        for (const std::string& g : got)
          if (!g.empty()) all += (all.empty() ? "" : " ") + g;
        // Every command but the posts of readings and the board kept.
        std::string moves;
        std::istringstream in(all);
        for (std::string w; in >> w;)
          if (w != "BOARD" && w != "P" && w != "X" && w != "Y" && w != "TOP" && w != "keep")
            moves += (moves.empty() ? "" : " ") + w;
        const std::string want = std::string(cut == 4 ? "search#1(0,1,4,1) " : "") + "search#2(0,1,4,1) " + JMoves;
        EXPECT_EQ(moves, want) << "order " << order[0] << order[1] << order[2] << order[3] << ", the lock after "
                               << cut << (fast ? ", FAST" : "");
        ++cases;
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(cases, 24 * 4 * 2);
}

// With STRONG a post of the reading that fails, at each of the four places,
// drops that reading: nothing after it is posted, the returns of those
// posted hand over no job; the next piece's reading plays.
TEST(LinkSession, WithStrongAFailedPostAtEachPlaceDropsThatReading) {
  const Strings parts = {"BOARD", "P", "X", "Y"};
  for (size_t failing = 0; failing < parts.size(); ++failing) {
    Script script(true, true);
    Strings steps = {"fail " + parts[failing], "newp"};
    for (size_t i = 0; i < failing; ++i) steps.push_back("ret " + parts[i] + "#1 " + (i == 2 ? "4" : "0"));
    steps.insert(steps.end(), {"newp", "ret BOARD#2", "ret P#2 0", "ret X#2 4", "ret Y#2 1", "result#2 9 0"});
    const Strings got = script.Run(steps);
    std::string posted;
    for (size_t i = 0; i < failing; ++i) posted += parts[i] + " ";
    EXPECT_EQ(got[1], posted + parts[failing] + "(failed)") << parts[failing];
    for (size_t i = 0; i < failing; ++i) EXPECT_EQ(got[2 + i], "") << parts[failing] << ": its return " << parts[i];
    const size_t next = 2 + failing;
    EXPECT_EQ(got[next], "BOARD P X Y") << parts[failing];
    EXPECT_EQ(got[next + 4], "search#2(0,1,4,1)") << parts[failing];
    EXPECT_EQ(got[next + 5], JMoves) << parts[failing];
    EXPECT_EQ(script.recorder.searches.size(), 1u) << parts[failing];
  }
  // A move that cannot be posted is passed over, as NextMove does; a first
  // move that cannot be posted measures no lag.
  Script script(true, true);
  const Strings got = script.Run({"fail ROT", "newp", "ret BOARD#1", "ret P#1 0", "ret X#1 4", "ret Y#1 1",
                                  "result#1 9 0", "top", "ret LEFT", "newp", "ret BOARD#2", "ret P#2 0",
                                  "ret X#2 4", "ret Y#2 1"});
  EXPECT_EQ(got[6], "ROT(failed) LEFT LEFT LEFT LEFT DROP");
  EXPECT_EQ(got[13], "search#2(0,1,4,1)") << "no lag measured: the first move never went out";
}

}  // namespace
