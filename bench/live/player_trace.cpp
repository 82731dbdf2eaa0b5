/*
 * Splits the time from "NEWP" to "DROP" into hops by laying the Player's own times over the
 * game's. ReadPlayerTrace keeps the lines that reached "DROP"; JoinHops finds each line's piece by
 * time, checks that the steps of both sides interleave in order, and counts the line as joined or
 * unjoined.
 */
#include "bench/live/player_trace.h"

#include <algorithm>
#include <fstream>
#include <sstream>

const char* const HopNames[Hops] = {
    "NEWP to the Player (way)", "Player posts its reading", "reading to the game (way)",
    "game answers P, X, Y",     "returns to the Player (way)", "Player searches, moves",
    "moves to the game (way)",
};

std::vector<PlayerTraceLine> ReadPlayerTrace(const std::string& path) {
  std::vector<PlayerTraceLine> lines;
  std::ifstream in(path);
  bool wakes = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      // Each "#" line decides afresh whether a sixth column is the wake-up count for the lines
      // below it.
      wakes = line.find("wake_ups") != std::string::npos;
      continue;
    }
    std::istringstream fields(line);
    PlayerTraceLine l;
    double v[6] = {-1, -1, -1, -1, -1, -1};
    int n = 0;
    if (!(fields >> l.noticeNs)) continue;
    while (n < 6 && fields >> v[n]) ++n;
    // A line needs all five times, and the fifth, "DROP", must have come; other steps may still be
    // -1 here.
    if (n < 5 || v[4] < 0) continue;
    l.readingPosted = v[0], l.noticeReplied = v[1], l.handedOver = v[2], l.doneSeen = v[3], l.dropPosted = v[4];
    if (wakes && n == 6) l.wakeUps = int32_t(v[5]);
    lines.push_back(l);
  }
  return lines;
}

void JoinHops(const Conversation& seen, int64_t startNanos, const std::vector<PlayerTraceLine>& lines,
              HopTimes* out) {
  const std::vector<PieceSeen>& pieces = seen.pieces;
  for (const PlayerTraceLine& l : lines) {
    double notice = double(l.noticeNs - startNanos) / 1000.0;
    // The last piece that entered before the notice was taken.
    auto after = std::upper_bound(pieces.begin(), pieces.end(), notice,
                                  [](double at, const PieceSeen& p) { return at < p.newpMicros; });
    // The search needs pieces sorted by newpMicros. With entries at 100, 900 and 1700 and a notice
    // at 950, after is the third piece and the line belongs to the second; at begin() no piece had
    // entered yet.
    if (after == pieces.begin() || l.readingPosted < 0 || l.handedOver < 0) {
      ++out->unjoined;
      continue;
    }
    const PieceSeen& p = *(after - 1);
    double posted = notice + l.readingPosted, taken = notice + l.handedOver, dropped = notice + l.dropPosted;
    // Each step after the one before, on either side: else the line was
    // written for another notice (a "START", a reading dropped).
    bool inOrder = p.read && p.newpMicros <= notice && posted <= p.readMicros && p.readMicros <= p.answeredMicros &&
                   p.answeredMicros <= taken && taken <= dropped && dropped <= p.dropMicros;
    if (!inOrder) {
      ++out->unjoined;
      continue;
    }
    ++out->joined;
    // Each part starts where the one before ends, so the seven add up to dropMicros - newpMicros.
    const double parts[Hops] = {notice - p.newpMicros, l.readingPosted,      p.readMicros - posted,
                                p.answeredMicros - p.readMicros, taken - p.answeredMicros, dropped - taken,
                                p.dropMicros - dropped};
    for (int h = 0; h < Hops; ++h) out->parts[h].push_back(parts[h]);
    // Class n is at index n - 1 and the last takes the rest: 2 wake-ups go to index 1, 7 to index
    // 4. A line without the count (-1) is left out.
    if (l.wakeUps >= 1)
      out->byWakeUps[std::min(l.wakeUps, int32_t(HopTimes::WakeUpClasses)) - 1].push_back(p.dropMicros -
                                                                                           p.newpMicros);
  }
}
