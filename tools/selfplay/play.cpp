#include "tools/selfplay/play.h"

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "pieces/pieces.h"
#include "platform/processors.h"
#include "player/moves.h"
#include "rules/board.h"
#include "rules/game.h"
#include "rules/host.h"
#include "rules/score.h"
#include "rules/settings.h"

namespace {

thread_local bool PieceCame = false;

void NoticeHeard(const char* text, int32_t length) {
  if (length == 4 && std::memcmp(text, "NEWP", 4) == 0) PieceCame = true;
}

const RulesHost ListeningHost = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, NoticeHeard, nullptr};

size_t Cells() { return size_t(COLUMNS) * size_t(ROWS); }

int64_t Occupied() {
  int64_t n = 0;
  for (size_t i = 0, cells = Cells(); i < cells; ++i) n += Board[i] != 0;
  return n;
}

// The falling piece, moved by the rules.
struct Piece {
  int32_t o, x, y;
};

// One proposed move settled by the rules; the position follows the game.
void Propose(Piece* p, int32_t o, int32_t x, int32_t y) {
  ResolveMove(p->o, p->x, p->y, &o, &x, &y);
  *p = {o, x, y};
}

// A move command carried out the way the game's command port does.
bool CarryOut(const char* text, int32_t length, void* data) {
  Piece* p = static_cast<Piece*>(data);
  const std::string_view move(text, size_t(length));
  if (move == "ROT") Propose(p, stakko::Orientations[p->o].next, p->x, p->y);
  else if (move == "LEFT") Propose(p, p->o, p->x - 1, p->y);
  else if (move == "RIGHT") Propose(p, p->o, p->x + 1, p->y);
  else if (move == "DROP") Propose(p, p->o, p->x, DropRow(p->o, p->x, p->y));
  return true;
}

// A move the Player sent, and when it reaches the game: after that many
// fall steps of the game. The game carries it out on the piece falling then,
// which need not be the piece it was meant for.
struct SentMove {
  int64_t sent;    // fall steps of the game before the Player sends it
  int64_t at;      // fall steps of the game before it arrives
  int64_t piece;   // the piece it was sent for
  char text[6];    // "ROT", "LEFT", "RIGHT", "DROP"
  int32_t length;
};

// The moves one piece's result sends, in NextMove's order.
struct MovesOfAPiece {
  std::vector<SentMove>* way;
  int64_t piece;
};
bool NoteMove(const char* text, int32_t length, void* data) {
  auto* m = static_cast<MovesOfAPiece*>(data);
  SentMove move{0, 0, m->piece, {}, length};
  std::memcpy(move.text, text, size_t(length));
  m->way->push_back(move);
  return true;
}

// Processor time of one pair of clock readings, taken off each search.
int64_t ClockCost() {
  int64_t least = INT64_MAX;
  for (int i = 0; i < 64; ++i) {
    int64_t a = ThreadCpuNanoseconds(), b = ThreadCpuNanoseconds();
    if (b - a < least) least = b - a;
  }
  return least;
}

constexpr int64_t ProgressEvery = 4096;  // pieces between progress updates

}  // namespace

bool PrepareGames(const GameSetup& setup, GameMemory* memory) {
  if (!BoardSizeFits(setup.columns, setup.rows)) return false;
  COLUMNS = setup.columns;
  ROWS = setup.rows;
  LEVEL = setup.level;
  const size_t cells = Cells();
  const size_t summaryWords = (SearchSummaryBytes(setup.columns, setup.rows) + 7) / 8;
  *memory = {new (std::nothrow) uint8_t[cells], new (std::nothrow) uint8_t[cells], new (std::nothrow) uint8_t[cells],
             new (std::nothrow) uint8_t[cells], new (std::nothrow) uint64_t[summaryWords]};
  if (!memory->board || !memory->copy || !memory->placed || !memory->lookahead || !memory->summaries) {
    EndGames(memory);
    return false;
  }
  Board = memory->board;
  BindRulesHost(&ListeningHost);
  return true;
}

void EndGames(GameMemory* memory) {
  BindRulesHost(nullptr);
  Board = nullptr;
  delete[] memory->board;
  delete[] memory->copy;
  delete[] memory->placed;
  delete[] memory->lookahead;
  delete[] static_cast<uint64_t*>(memory->summaries);
  *memory = {};
}

GameResult PlayGame(const GameSetup& setup, GameMemory* memory, uint32_t seed, const std::atomic<bool>* stop,
                    GameProgress* progress, PieceHook hook, void* hookData) {
  static thread_local const int64_t clockCost = ClockCost();
  GameResult result;
  SearchJob job;
  job.columns = COLUMNS;
  job.rows = ROWS;
  job.board = memory->copy;
  job.lookAhead = setup.lookAhead;
  job.evaluation = setup.strong ? SearchEvaluation::Strong : SearchEvaluation::HeightAndHoles;
  // With STRONG the search chooses as the Player does: among what the moves
  // reach at this pacing and lag.
  job.pacing = setup.oneAStep ? SearchPacing::OneAStep : SearchPacing::AtOnce;
  job.weights = &setup.weights;
  job.lookAheadBreadth = setup.lookAheadBreadth;
  SearchScratch scratch{memory->placed, memory->lookahead, memory->summaries};

  stakko::srand(seed);
  Piece piece{};
  Running = 1;
  StartGame(&piece.o, &piece.x, &piece.y);
  int64_t occupied = 0;
  // The game's fall steps so far, and the moves on their way to it, in the
  // order they arrive (a piece's own come after any of the piece before).
  int64_t falls = 0;
  std::vector<SentMove> way;
  size_t arrived = 0;  // of way, those carried out
  while (Running) {
    if (setup.maxPieces > 0 && result.pieces >= setup.maxPieces) {
      result.capped = true;
      break;
    }
    if (stop && stop->load(std::memory_order_relaxed)) {
      result.stopped = true;
      break;
    }
    ++result.pieces;
    std::memcpy(memory->copy, Board, Cells());
    job.orientation = piece.o;
    job.row = piece.y;
    job.x = piece.x;
    job.arrival = piece.y + setup.lag;
    if (hook) hook(job, hookData);
    // The clock is a system call, a fifth of a strong game's time: only
    // read it where the summary reports it.
    const int64_t start = setup.timed ? ThreadCpuNanoseconds() : 0;
    const SearchResult found = FindPlacement(job, &scratch);
    if (setup.timed) result.searchNanoseconds += ThreadCpuNanoseconds() - start - clockCost;
    ++result.searches;
    result.placements += int64_t(found.placements);

    // The moves as the Player sends them, from its own record of the piece.
    // All at once: sent as the piece enters (the harness's search takes no
    // time), they reach the game the lag's fall steps later. One a fall step:
    // the first is sent on the first fall step's notice and arrives the lag's
    // fall steps after it, each later one on its own step's notice, arriving
    // at once. With no placement at all the piece is dropped where it stands;
    // with STRONG a piece the search says locks before its first move can
    // land gets none.
    const int64_t entry = falls;
    PieceRecord record{piece.o, piece.x};
    const int32_t here = piece.x + player::Orientations[piece.o].xOffset;
    const int32_t bestO = found.found ? found.orientation : piece.o;
    const int32_t bestColumn = found.found ? found.column : here;
    if (!(setup.strong && found.lockedFirst)) {
      MovesOfAPiece sent{&way, result.pieces};
      const size_t first = way.size();
      while (NextMove(bestO, bestColumn, &record, NoteMove, &sent)) {
      }
      for (size_t i = first; i < way.size(); ++i) {
        const int64_t k = int64_t(i - first);
        way[i].at = entry + setup.lag + (setup.oneAStep ? k + 1 : 0);
        way[i].sent = !setup.oneAStep ? entry : k == 0 ? entry + 1 : way[i].at;
      }
    }
    // The piece falls a step at a time, each move carried out as it
    // arrives, on the piece falling then, until a fall step locks it.
    PieceCame = false;
    Piece last = piece;  // where the piece stood before the step that locked it
    for (;;) {
      for (; arrived < way.size() && way[arrived].at <= falls; ++arrived) {
        result.carried += way[arrived].piece != result.pieces;
        CarryOut(way[arrived].text, way[arrived].length, &piece);
      }
      last = piece;
      ++falls;
      Propose(&piece, piece.o, piece.x, piece.y + 1);
      if (!Running || PieceCame) break;
    }
    // The piece locked at the step just made. Its moves sent before it and
    // still on their way fall on the next piece, as the game carries them
    // out; those not sent yet never are (the "NEWP" comes before the next
    // step's notice and stops them).
    size_t kept = 0;
    for (size_t i = arrived; i < way.size(); ++i) {
      if (way[i].piece == result.pieces && way[i].sent >= falls) continue;
      way[kept++] = way[i];
    }
    way.resize(kept);
    arrived = 0;
    if (last.o != bestO || last.x + player::Orientations[last.o].xOffset != bestColumn) ++result.offTarget;
    const int64_t now = Occupied();
    result.lines += (occupied + 4 - now) / COLUMNS;
    occupied = now;
    if (progress && result.pieces % ProgressEvery == 0) {
      progress->pieces.store(result.pieces, std::memory_order_relaxed);
      progress->lines.store(result.lines, std::memory_order_relaxed);
    }
  }
  result.score = Score;
  if (result.searchNanoseconds < 0) result.searchNanoseconds = 0;
  return result;
}
