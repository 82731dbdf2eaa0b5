// The Player's reaction trace (STAKKO_PLAYER_TRACE; its format in
// player/README.md, "The reaction trace") read back, and set beside the
// game's trace of the same run: both take their times from the one steady
// clock, so each piece's "NEWP" to "DROP" comes apart into its hops
// between the programs and the steps inside each.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bench/live/conversation.h"

// One piece as the Player wrote it.
struct PlayerTraceLine {
  int64_t noticeNs = 0;  // output: its notice taken, steady clock
  // output: microseconds after the notice, -1 for a step that did not come:
  // the reading posted, the notice answered, the reading's last return
  // taken (the job handed over), the result taken, "DROP" posted.
  double readingPosted = -1, noticeReplied = -1, handedOver = -1, doneSeen = -1, dropPosted = -1;
  int32_t wakeUps = -1;  // output: from the notice to "DROP" (-1: a trace without the count)
};

// The lines of the trace at path, those that reached "DROP"; an older
// trace without the wake-up count gives the times alone.
std::vector<PlayerTraceLine> ReadPlayerTrace(const std::string& path);

// The parts of "NEWP" to "DROP", in the order they come: the way of each
// message between the programs (with the wake-up of the one it reaches),
// and each program's own work.
enum Hop {
  NoticeWay,     // the game posts "NEWP", the Player takes it
  PlayerReads,   // the Player posts its reading
  ReadingWay,    // the game answers the reading's "BOARD"
  GameAnswers,   // the game answers the rest of the reading ("P", "X", "Y")
  ReturnsWay,    // the Player takes the reading's last return
  PlayerMoves,   // the Player searches and posts its moves up to "DROP"
  MovesWay,      // the game takes "DROP"
  Hops
};
extern const char* const HopNames[Hops];

// Each joined piece's hops, microseconds, and its NEWP to DROP by the
// Player's wake-ups.
struct HopTimes {
  std::vector<double> parts[Hops];
  long joined = 0;     // pieces of the game's trace with their line of the Player's
  long unjoined = 0;   // lines of the Player's with no piece read wholly its own
  // NEWP to DROP (the game's), by the Player's wake-ups: 1, 2, 3, 4, 5 and more.
  static constexpr int WakeUpClasses = 5;
  std::vector<double> byWakeUps[WakeUpClasses];
};

// Sets each line beside the piece it was written for: the last piece that
// entered before its notice was taken, whose reading is its own and whose
// steps fall in order between the game's (times of seen in microseconds
// from startNanos).
void JoinHops(const Conversation& seen, int64_t startNanos, const std::vector<PlayerTraceLine>& lines,
              HopTimes* out);
