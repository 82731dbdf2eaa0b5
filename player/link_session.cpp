#include "player/link_session.h"

#include <cstring>

#include "pieces/pieces.h"

namespace {
constexpr int32_t ReadingParts = 4;
const char* const PartText[ReadingParts] = {"BOARD", "P", "X", "Y"};

struct Context {
  LinkSession* session;
  const LinkOutput* out;
};

bool CarryOut(const Context& c, const LinkCommand& command) { return c.out->carryOut(command, c.out->data); }

bool Post(const Context& c, const char* text, bool resultWanted = false, CommandTag tag = {}) {
  LinkCommand command;
  command.text = text;
  command.length = int32_t(std::strlen(text));
  command.resultWanted = resultWanted;
  command.tag = tag;
  return CarryOut(c, command);
}

void Trace(const Context& c, TraceStep step) {
  LinkCommand command;
  command.kind = LinkCommandKind::Trace;
  command.step = step;
  CarryOut(c, command);
}

void Search(const Context& c, const LinkJob& job) {
  LinkCommand command;
  command.kind = LinkCommandKind::Search;
  command.job = job;
  CarryOut(c, command);
}

// A return's text equals word exactly, case and all (our own texts come back
// unchanged).
bool IsText(const char* text, const char* word) { return text && std::strcmp(text, word) == 0; }

int32_t LagEstimate(const LinkSession& s) {
  int32_t most = 0;
  for (int32_t i = 0; i < s.lagCount; ++i) most = s.lags[i] > most ? s.lags[i] : most;
  return most;
}

// The first move of a result came back: the fall steps since its job's
// hand-over are the lag (at one a step, less the fall before the move,
// which is the pacing's own).
void MeasureLag(LinkSession* s, uint32_t jobTicks) {
  int32_t falls = int32_t(s->ticks - jobTicks);
  if (!s->fast) --falls;
  s->lags[s->lagNext] = falls > 0 ? falls : 0;
  s->lagNext = (s->lagNext + 1) % LinkSession::LagWindow;
  if (s->lagCount < LinkSession::LagWindow) ++s->lagCount;
}

// The sender NextMove posts each move through.
bool SendMove(const char* text, int32_t length, void* data) {
  const Context& c = *static_cast<const Context*>(data);
  PieceSession& p = c.session->piece;
  LinkCommand command;
  command.text = text;
  command.length = length;
  if (p.watchFirstMove) {
    p.watchFirstMove = false;
    command.tag.piece = p.number;
    command.tag.firstMove = true;
    command.tag.jobTicks = p.jobTicks;
  }
  return CarryOut(c, command);
}

// The next move of the result, from the piece's record; false after "DROP".
bool SendNextMove(const Context& c) {
  PieceSession& p = c.session->piece;
  Context self = c;
  const bool more = NextMove(p.bestOrientation, p.bestColumn, &p.moves, SendMove, &self);
  if (!more) Trace(c, TraceStep::DropPosted);
  return more;
}

// The next piece's record. Without STRONG the values read carry over, as
// the chain writes them; nothing else of the earlier piece does: its moves
// still to go, its job and its result are dropped.
void NextPiece(LinkSession* s) {
  PieceSession next;
  next.number = s->piece.number + 1;
  if (!s->strong) {
    next.orientation = s->piece.orientation;
    next.x = s->piece.x;
    next.y = s->piece.y;
    next.moves = s->piece.moves;
  }
  s->piece = next;
}

// A new piece's reading: without STRONG "BOARD", the chain's first; with
// STRONG all four at once, up to one that cannot be posted, which drops
// the reading. Without STRONG the reading on connecting is the chain's
// alone: it drops nothing of a notice's before it (a script's).
void StartReading(const Context& c, bool notice) {
  LinkSession* s = c.session;
  if (!s->strong) {
    if (notice) NextPiece(s);
    Post(c, "BOARD", true);
    return;
  }
  NextPiece(s);
  PieceSession& p = s->piece;
  for (int32_t i = 0; i < ReadingParts; ++i) {
    CommandTag tag;
    tag.piece = p.number;
    tag.part = int8_t(i);
    if (!Post(c, PartText[i], i == 0, tag)) {
      p.readingDropped = true;
      return;
    }
    p.partsOut = uint8_t(p.partsOut | (1u << i));
  }
}

// STRONG: the job, searched from where the piece will be when its first
// move lands: the row it has reached (the returned row plus the fall steps
// since) plus the lag.
void HandOver(const Context& c) {
  LinkSession* s = c.session;
  PieceSession& p = s->piece;
  p.jobRow = p.y + int32_t(s->ticks - p.ticksAtY);
  p.jobTicks = s->ticks;
  p.researched = false;
  p.resultWanted = true;
  Search(c, {p.number, p.orientation, p.y, p.x, p.jobRow + LagEstimate(*s)});
  Trace(c, TraceStep::HandedOver);
}

// STRONG: a return of a reading's command. One of an earlier piece, or of a
// reading dropped, is only taken.
void TakeReadingReturn(const Context& c, const LinkEvent& e) {
  LinkSession* s = c.session;
  PieceSession& p = s->piece;
  const uint8_t bit = uint8_t(1u << e.tag.part);
  if (e.tag.piece != p.number || !(p.partsOut & bit)) return;
  p.partsOut = uint8_t(p.partsOut & ~bit);
  if (p.readingDropped) return;
  switch (e.tag.part) {
    case 0: {
      LinkCommand keep;
      keep.kind = LinkCommandKind::KeepBoard;  // a refused board keeps the last, as without STRONG
      CarryOut(c, keep);
      break;
    }
    case 1:
      p.orientation = e.value;
      if (e.value < 0 || e.value >= OrientationCount) p.readingDropped = true;  // not the game's
      break;
    case 2:
      p.x = e.value;
      break;
    default:
      p.y = e.value;
      p.ticksAtY = s->ticks;
  }
  if (p.partsOut == 0 && !p.readingDropped) HandOver(c);
}

// Without STRONG: a return carries its chain on by its text.
void TakeChainReturn(const Context& c, const LinkEvent& e) {
  LinkSession* s = c.session;
  PieceSession& p = s->piece;
  if (IsText(e.text, "P")) {
    if (e.value >= 0 && e.value < OrientationCount) {  // anything else stops this reading
      p.orientation = p.moves.orientation = e.value;
      Post(c, "X");
    }
  } else if (IsText(e.text, "X")) {
    p.x = p.moves.x = e.value;
    Post(c, "Y");
  } else if (IsText(e.text, "Y")) {
    p.y = e.value;
    p.resultWanted = true;
    // The moves of an earlier result may have turned the record since "P":
    // the chain reads the one record of the piece, as it stands.
    Search(c, {p.number, p.moves.orientation, p.y, p.moves.x, 0});
    Trace(c, TraceStep::HandedOver);
  } else if (IsText(e.text, "BOARD")) {
    LinkCommand keep;
    keep.kind = LinkCommandKind::KeepBoard;
    CarryOut(c, keep);
    Post(c, "P");
  }
}

// STRONG, at a result: a piece that has fallen past the row its job was
// searched from before any move went out is searched again, once, from
// where it will be now.
bool SearchAgainIfLate(const Context& c) {
  LinkSession* s = c.session;
  PieceSession& p = s->piece;
  const int32_t lag = LagEstimate(*s), fallen = int32_t(s->ticks - p.jobTicks);
  if (p.researched || fallen <= lag) return false;
  p.researched = true;
  Search(c, {p.number, p.orientation, p.y, p.x, p.jobRow + fallen + lag});
  return true;
}

void TakeResult(const Context& c, const LinkEvent& e) {
  LinkSession* s = c.session;
  PieceSession& p = s->piece;
  if (!p.resultWanted) return;  // a stale job's result: not carried out
  if (s->strong && e.piece != p.number) return;  // a dropped reading's
  if (s->strong && SearchAgainIfLate(c)) return;
  p.resultWanted = false;
  Trace(c, TraceStep::DoneSeen);
  p.bestOrientation = e.orientation;
  p.bestColumn = e.column;
  if (s->strong) {
    // The piece locks before a move could land: one sent would fall on the
    // next piece.
    if (e.lockedFirst) return;
    p.moves = {p.orientation, p.x};
    p.watchFirstMove = true;
  }
  if (s->fast) {
    while (SendNextMove(c)) {
    }
  } else {
    p.movesPending = true;
  }
}
}  // namespace

LinkSession StartSession(bool strong, bool fast) {
  LinkSession session;
  session.strong = strong;
  session.fast = fast;
  return session;
}

void StepSession(LinkSession* session, const LinkEvent& e, const LinkOutput& out) {
  const Context c{session, &out};
  LinkSession* s = session;
  switch (e.kind) {
    case LinkEventKind::Connected:
      // The piece falling now is read like any other; without "TOP" no tick
      // notice would ever come.
      StartReading(c, false);
      if (Post(c, "TOP")) {
        s->linked = true;
      } else {
        LinkCommand fail;
        fail.kind = LinkCommandKind::Fail;
        CarryOut(c, fail);
        Post(c, "DISCONNECT");  // we are its client: leave as on a break
      }
      break;
    case LinkEventKind::Tick:
      ++s->ticks;
      if (s->piece.movesPending) s->piece.movesPending = SendNextMove(c);
      break;
    case LinkEventKind::NewPiece:
    case LinkEventKind::NewGame:
      Trace(c, TraceStep::Notice);
      if (s->strong && e.kind == LinkEventKind::NewGame) s->lagCount = s->lagNext = 0;  // a new game: its own lag
      StartReading(c, true);
      Trace(c, TraceStep::ReadingPosted);
      break;
    case LinkEventKind::Return:
      if (e.tag.firstMove) MeasureLag(s, e.tag.jobTicks);
      if (!s->strong) TakeChainReturn(c, e);
      else if (e.tag.piece != 0 && e.tag.part >= 0) TakeReadingReturn(c, e);
      // Anything else (the moves, "TOP", a reading's return not kept) leads
      // to nothing.
      break;
    case LinkEventKind::Result:
      TakeResult(c, e);
      break;
  }
}
