/*
 * Builds a record of each piece from the messages between Player and game, then judges and
 * compares the finished records. FollowNotice, FollowCommand and FollowReturn all change one
 * Conversation and must be called in the order the messages were seen. "NEWP" appends a piece, the
 * "Y" return opens a decision for the piece whose board was read, and moves shift its aim until
 * "DROP", a new reading or the next "NEWP" writes the aim into the piece. JudgeLandings then
 * explains the step from one piece's board to the next, and CompareSights pairs two such records
 * by index.
 */
#include "bench/live/conversation.h"

#include <algorithm>

#include "pieces/pieces.h"

namespace {

PieceSeen* Current(Conversation* c) { return c->pieces.empty() ? nullptr : &c->pieces.back(); }
// Gives -1 while no piece has entered, the same value that marks boardPiece, orientationPiece and
// columnPiece as unset.
int64_t CurrentIndex(const Conversation& c) { return int64_t(c.pieces.size()) - 1; }

// The decision's aim becomes its piece's choice: all its moves came
// ("DROP"), or no more will (the next piece, or a new reading).
void CloseDecision(Conversation* c, bool allMoves) {
  // With no decision open this returns at once, so a "NEWP" or a new reading may close one that
  // "DROP" has closed already.
  if (c->decision < 0 || c->decision >= int64_t(c->pieces.size())) return;
  PieceSeen& p = c->pieces[size_t(c->decision)];
  p.chosenOrientation = c->aimOrientation;
  // aimX is in the terms of the "X" return, while chosenColumn is the box's leftmost column. With
  // aimX 6, an xOffset of -1 would give column 5.
  p.chosenColumn = c->aimX + player::Orientations[c->aimOrientation].xOffset;
  p.allMoves = allMoves;
  c->decision = -1;
}

// A move command of the Player's: the first of a decision fixes the fall
// steps, "DROP" closes it with the aim.
void FollowMove(Conversation* c, const std::string& text, double micros) {
  if (c->decision < 0 || c->decision >= int64_t(c->pieces.size())) return;
  PieceSeen& p = c->pieces[size_t(c->decision)];
  // Counts are taken at the first move alone, whichever it is, even a lone "DROP". With 12 "TOP"
  // notices at entry, 13 at the "Y" return and 15 now, stepsAfterReading is 2 and stepsAfterEntry
  // is 3.
  if (!c->firstMoveSeen) {
    c->firstMoveSeen = true;
    p.stepsAfterReading = int32_t(c->tops - c->topsAtReading);
    p.stepsAfterEntry = int32_t(c->tops - p.topsAtEntry);
  }
  if (text == "ROT") {
    c->aimOrientation = player::Orientations[c->aimOrientation].next;
  } else if (text == "RIGHT") {
    ++c->aimX;
  } else if (text == "LEFT") {
    --c->aimX;
  } else if (text == "DROP") {
    p.dropMicros = micros;
    // Under movesAtOnce a "NEWP" leaves the decision open, so its "DROP" may come when a later
    // piece is current. This must be worked out before CloseDecision resets decision to -1.
    p.lateDrop = c->decision != CurrentIndex(*c);
    CloseDecision(c, true);
  }
}

// One side of a difference, in a few words.
std::string Said(const PieceSeen& p, Landing landing) {
  long cells = 0;
  for (uint8_t cell : p.before.cells) cells += cell != 0;
  // " cut" marks an aim whose moves did not reach "DROP". "TOP 12+3" means 12 notices before entry
  // and 3 more up to the first move; a piece without a move shows "+-1".
  return std::string(p.read ? "read" : "unread") + ", " +
         (p.before.cells.empty() ? std::string("no board") : std::to_string(cells) + " cells") + ", aim " +
         std::to_string(p.chosenOrientation) + "/" + std::to_string(p.chosenColumn) +
         (p.allMoves ? "" : " cut") + (p.lateDrop ? ", late DROP" : "") + ", TOP " + std::to_string(p.topsAtEntry) +
         "+" + std::to_string(p.stepsAfterEntry) + ", landing " + std::to_string(int(landing));
}

}  // namespace

void FollowNotice(Conversation* c, const std::string& text, double micros) {
  if (text == "TOP") {
    ++c->tops;
  } else if (text == "NEWP") {
    if (!c->movesAtOnce) CloseDecision(c, false);  // the Player drops the moves not sent yet
    PieceSeen p;
    p.game = c->game;
    p.newpMicros = micros;
    p.topsAtEntry = c->tops;
    c->pieces.push_back(std::move(p));
  } else if (text == "START") {
    if (!c->pieces.empty()) ++c->game;  // the first game's came before anyone listened
  } else if (text == "QUIT") {
    c->quit = true;
  }
}

void FollowCommand(Conversation* c, const std::string& text, double micros) {
  if (text.rfind("CONNECT", 0) == 0) c->connected = true;
  // The first "BOARD" of a piece sets the time and later ones leave it. One sent before any piece
  // entered has no record to go to.
  if (text == "BOARD" && Current(c) && Current(c)->readMicros < 0) Current(c)->readMicros = micros;
  if (text == "ROT" || text == "LEFT" || text == "RIGHT" || text == "DROP") FollowMove(c, text, micros);
}

void FollowReturn(Conversation* c, const std::string& text, int32_t result, const uint8_t* string, size_t length,
                  double micros) {
  int64_t now = CurrentIndex(*c);
  if (text == "BOARD") {
    // A failed, missing or wrongly sized board changes nothing, so boardPiece keeps the piece of
    // the last good one.
    if (result != 0 || !string || length != size_t(c->columns) * size_t(c->rows)) return;
    c->boardPiece = now;
    // Later readings in the same life do not replace the first board, which JudgeLandings takes as
    // the state before the piece landed.
    if (PieceSeen* p = Current(c); p && p->before.cells.empty()) {
      p->before.columns = c->columns;
      p->before.rows = c->rows;
      p->before.cells.assign(string, string + length);
    }
  } else if (text == "P") {
    c->orientation = result;
    c->orientationPiece = now;
  } else if (text == "X") {
    c->x = result;
    c->columnPiece = now;
  } else if (text == "Y") {
    // The reading is whole: the moves that follow aim from it.
    if (c->boardPiece < 0 || c->orientation < 0 || c->orientation >= OrientationCount) return;
    CloseDecision(c, false);  // a later reading replaces the search of an earlier one
    // The moves belong to the piece whose board was read, which is no longer the current one if a
    // "NEWP" came between "BOARD" and "Y".
    c->decision = c->boardPiece;
    c->aimOrientation = c->orientation;
    c->aimX = c->x;
    c->topsAtReading = c->tops;
    c->firstMoveSeen = false;
    // Pairs with readMicros: the first complete reading of the current piece sets the time, and
    // later ones do not move it.
    if (PieceSeen* p = Current(c); p && c->boardPiece == now && p->readMicros >= 0 && p->answeredMicros < 0)
      p->answeredMicros = micros;
    // If the board came back under piece 4 and a "NEWP" made 5 current before "P", then boardPiece
    // is 4 and now is 5, and piece 4 is marked as not wholly read.
    if (c->boardPiece >= 0 && c->boardPiece < int64_t(c->pieces.size()))
      c->pieces[size_t(c->boardPiece)].read =
          c->boardPiece == now && c->orientationPiece == now && c->columnPiece == now;
  }
}

std::vector<Landing> JudgeLandings(const Conversation& c) {
  std::vector<Landing> landings(c.pieces.size(), Landing::Unchecked);
  // The last piece has no later board to show its landing and stays Unchecked. Writing i + 1 <
  // size() keeps an empty list from wrapping the unsigned size below zero.
  for (size_t i = 0; i + 1 < c.pieces.size(); ++i) {
    const PieceSeen& p = c.pieces[i];
    const PieceSeen& next = c.pieces[i + 1];
    if (p.chosenOrientation < 0 || p.before.cells.empty() || next.before.cells.empty() || next.game != p.game)
      continue;
    Grid after;
    Placement chosen, found;
    // The chosen placement is tried first because FindLanding accepts any resting placement; it is
    // asked only when the chosen one does not explain the next board.
    if (DropFromTop(p.before, p.chosenOrientation, p.chosenColumn, &after, &chosen) &&
        SameCells(after, next.before))
      landings[i] = Landing::Chosen;
    else
      landings[i] = FindLanding(p.before, next.before, p.chosenOrientation, &found) ? Landing::Elsewhere
                                                                                     : Landing::Unexplained;
  }
  return landings;
}

// Indexed in step with differs in CompareSights and with SightsCompared::differ, so the three must
// keep one order.
const char* const ComparedFields[SightsCompared::Fields] = {
    "game", "board read", "reading whole", "aim", "moves up to DROP", "DROP after the next NEWP", "DROP seen",
    "TOP notices before its NEWP", "TOP notices from NEWP to the first move", "landing",
};

void CompareSights(const Conversation& a, const Conversation& b, SightsCompared* out) {
  ++out->runs;
  out->piecesA += long(a.pieces.size());
  out->piecesB += long(b.pieces.size());
  out->games += a.game != b.game;
  std::vector<Landing> landingsA = JudgeLandings(a), landingsB = JudgeLandings(b);
  // Pieces are paired by index, so one missed by either side shifts the pairs after it. The
  // surplus of the longer side shows in piecesA and piecesB but is not compared.
  size_t n = std::min(a.pieces.size(), b.pieces.size());
  out->compared += long(n);
  for (size_t i = 0; i < n; ++i) {
    const PieceSeen& p = a.pieces[i];
    const PieceSeen& q = b.pieces[i];
    const bool differs[SightsCompared::Fields] = {
        p.game != q.game,
        !SameCells(p.before, q.before),
        p.read != q.read,
        p.chosenOrientation != q.chosenOrientation || p.chosenColumn != q.chosenColumn,
        p.allMoves != q.allMoves,
        p.lateDrop != q.lateDrop,
        (p.dropMicros >= 0) != (q.dropMicros >= 0),
        p.topsAtEntry != q.topsAtEntry,
        p.stepsAfterEntry != q.stepsAfterEntry,
        landingsA[i] != landingsB[i],
    };
    for (int f = 0; f < SightsCompared::Fields; ++f) {
      if (!differs[f]) continue;
      ++out->differ[f];
      // The limit is for the whole tally, not for one run, since out gathers over many calls;
      // differ goes on counting after the examples are full.
      if (out->examples.size() < 8)
        out->examples.push_back("run " + std::to_string(out->runs) + ", piece " + std::to_string(i) + " (game " +
                                std::to_string(p.game) + ", of " + std::to_string(n) + "): " + ComparedFields[f] +
                                " (" + Said(p, landingsA[i]) + " against " + Said(q, landingsB[i]) + ")");
    }
    auto add = [](std::vector<double>* v, double from, double to) {
      // A negative time means not seen, so both sides must have the event. A at 1000 and B at
      // 1012.5 adds 12.5; a negative difference means B saw it first.
      if (from >= 0 && to >= 0) v->push_back(to - from);
    };
    add(&out->newp, p.newpMicros, q.newpMicros);
    add(&out->board, p.readMicros, q.readMicros);
    add(&out->answered, p.answeredMicros, q.answeredMicros);
    add(&out->drop, p.dropMicros, q.dropMicros);
  }
}
