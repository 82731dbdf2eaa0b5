/*
 * Follows the conversation between a client and the game from a bus monitor and later judges where
 * each piece landed. The monitor thread passes each message to one handler, which holds the lock,
 * remembers posts to the game and pairs each return with its post. Notices open new pieces,
 * returns build up a reading, and the moves after it shift an aim that is stored in the piece when
 * the decision closes. The judging step reads the finished list, so the thread must be stopped
 * first.
 */
#include "bench/live/observer.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench/support/bare_bus.h"
#include "pieces/pieces.h"

namespace {

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A serial is unique only within one connection, so the sender's name is part of the key. A call
// from ":1.7" with serial 42 gives ":1.7/42", and its return, addressed to ":1.7" with reply
// serial 42, gives the same key.
std::string KeyOf(const char* name, uint64_t serial) { return std::string(name ? name : "") + "/" + std::to_string(serial); }

// A sender may address the game by its well-known name or by the unique name that owns it, so both
// count.
bool ToGame(const Observer& o, const char* destination) {
  return destination && (o.gameName == destination || o.gameOwner == destination);
}

// The pointer goes stale at the next push_back into pieces, so fetch it anew for each message.
PieceSeen* Current(Observer* o) { return o->pieces.empty() ? nullptr : &o->pieces.back(); }
int64_t CurrentIndex(const Observer& o) { return int64_t(o.pieces.size()) - 1; }

// The decision's aim becomes its piece's choice: all its moves came
// ("DROP"), or no more will (the next piece, or a new reading).
void CloseDecision(Observer* o, bool allMoves) {
  if (o->decision < 0 || o->decision >= int64_t(o->pieces.size())) return;
  PieceSeen& p = o->pieces[size_t(o->decision)];
  p.chosenOrientation = o->aimOrientation;
  // The aim is kept in the coordinates of the "X" return, while landings use the box's leftmost
  // column. With aimX 3 and an xOffset of 1 the chosen column is 4.
  p.chosenColumn = o->aimX + player::Orientations[o->aimOrientation].xOffset;
  p.allMoves = allMoves;
  o->decision = -1;
}

// A notice from the game to its client.
void OnNotice(Observer* o, const std::string& text, double micros) {
  if (text == "TOP") {
    ++o->tops;
  } else if (text == "NEWP") {
    // With movesAtOnce the decision stays open past this notice, so a "DROP" arriving later still
    // closes the piece it was made for and is marked late.
    if (!o->movesAtOnce) CloseDecision(o, false);  // the Player drops the moves not sent yet
    PieceSeen p;
    p.game = o->game;
    p.newpMicros = micros;
    p.topsAtEntry = o->tops;
    o->pieces.push_back(std::move(p));
    ++o->newps;
  } else if (text == "START") {
    if (!o->pieces.empty()) ++o->game;  // the first game's came before anyone listened
  } else if (text == "QUIT") {
    o->quitSeen = true;
  }
}

// A move command of the Player's: the first of a decision fixes the fall
// steps, "DROP" closes it with the aim.
void OnMove(Observer* o, const std::string& text, double micros) {
  if (o->decision < 0 || o->decision >= int64_t(o->pieces.size())) return;
  PieceSeen& p = o->pieces[size_t(o->decision)];
  if (!o->firstMoveSeen) {
    o->firstMoveSeen = true;
    // With 9 "TOP" notices at entry, 12 at the reading and 14 now, the piece took 2 steps after
    // the reading and 5 after entry.
    p.stepsAfterReading = int32_t(o->tops - o->topsAtReading);
    p.stepsAfterEntry = int32_t(o->tops - p.topsAtEntry);
  }
  if (text == "ROT") {
    o->aimOrientation = player::Orientations[o->aimOrientation].next;
  } else if (text == "RIGHT") {
    ++o->aimX;
  } else if (text == "LEFT") {
    --o->aimX;
  } else if (text == "DROP") {
    p.dropMicros = micros;
    // Must come before CloseDecision, which resets decision to -1.
    p.lateDrop = o->decision != CurrentIndex(*o);
    CloseDecision(o, true);
  }
}

// The return of one of the Player's commands.
void OnReturn(Observer* o, const std::string& text, sd_bus_message* m, double micros) {
  int32_t result = 0;
  const void* bytes = nullptr;
  size_t length = 0;
  int present = 0;
  // The fields are read in the order they lie in the message: result, bytes, flag. A return of
  // another shape fails here and changes nothing. The bytes belong to the message, so the board
  // below takes a copy.
  if (sd_bus_message_read(m, "i", &result) < 0 || sd_bus_message_read_array(m, 'y', &bytes, &length) < 0 ||
      sd_bus_message_read(m, "b", &present) < 0)
    return;
  int64_t now = CurrentIndex(*o);
  if (text == "BOARD") {
    if (result != 0 || !present || length != size_t(o->columns) * size_t(o->rows)) return;
    o->board.columns = o->columns;
    o->board.rows = o->rows;
    o->board.cells.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
    o->boardPiece = now;
    // Only the first board of a piece's life is kept as before; later readings update o->board
    // alone.
    if (PieceSeen* p = Current(o); p && p->before.cells.empty()) p->before = o->board;
  } else if (text == "P") {
    o->orientation = result;
    o->orientationPiece = now;
  } else if (text == "X") {
    o->x = result;
    o->columnPiece = now;
  } else if (text == "Y") {
    // The reading is whole: the moves that follow aim from it.
    if (o->boardPiece < 0 || o->orientation < 0 || o->orientation >= OrientationCount) return;
    // Runs before the aim is overwritten below, because it stores the old aim in the old
    // decision's piece.
    CloseDecision(o, false);  // a later reading replaces the search of an earlier one
    o->decision = o->boardPiece;
    o->aimOrientation = o->orientation;
    o->aimX = o->x;
    o->topsAtReading = o->tops;
    o->firstMoveSeen = false;
    if (PieceSeen* p = Current(o); p && o->boardPiece == now && p->readMicros >= 0 && p->answeredMicros < 0)
      p->answeredMicros = micros;
    // The reading counts as whole only if the board, orientation and column all returned while the
    // same piece was current. If a "NEWP" comes between "BOARD" and "X", boardPiece is 4 while now
    // is 5, so piece 4 is marked unread, yet the moves that follow are still credited to it.
    if (o->boardPiece >= 0 && o->boardPiece < int64_t(o->pieces.size()))
      o->pieces[size_t(o->boardPiece)].read =
          o->boardPiece == now && o->orientationPiece == now && o->columnPiece == now;
  }
}

int OnMessage(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* o = static_cast<Observer*>(data);
  // Taken before the lock, so time spent waiting for it does not count in the stamp.
  double micros = double(NowNanos() - o->startNanos) / 1000.0;
  uint8_t type = 0;
  sd_bus_message_get_type(m, &type);
  std::lock_guard<std::mutex> guard(o->lock);
  if (type == SD_BUS_MESSAGE_METHOD_CALL) {
    const char* member = sd_bus_message_get_member(m);
    if (!member || std::strcmp(member, "Post") != 0) return 1;
    uint32_t action = 0;
    const void* bytes = nullptr;
    size_t length = 0;
    if (sd_bus_message_read(m, "u", &action) < 0 || sd_bus_message_read_array(m, 'y', &bytes, &length) < 0)
      return 1;
    std::string text(static_cast<const char*>(bytes), length);
    // A Post not addressed to the game is taken as a notice from it.
    if (!ToGame(*o, sd_bus_message_get_destination(m))) {
      OnNotice(o, text, micros);
      return 1;
    }
    uint64_t cookie = 0;
    sd_bus_message_get_cookie(m, &cookie);
    o->calls.push_back({KeyOf(sd_bus_message_get_sender(m), cookie), text});
    if (text.rfind("CONNECT", 0) == 0) o->connected = true;
    if (text == "BOARD" && Current(o) && Current(o)->readMicros < 0) Current(o)->readMicros = micros;
    if (text == "ROT" || text == "LEFT" || text == "RIGHT" || text == "DROP") OnMove(o, text, micros);
    return 1;
  }
  if (type == SD_BUS_MESSAGE_METHOD_RETURN || type == SD_BUS_MESSAGE_METHOD_ERROR) {
    uint64_t cookie = 0;
    if (sd_bus_message_get_reply_cookie(m, &cookie) < 0) return 1;
    std::string key = KeyOf(sd_bus_message_get_destination(m), cookie);
    // Returns of calls that were not posted to the game find no key and are dropped. An error
    // return removes its call too but leaves the reading as it was.
    for (size_t i = 0; i < o->calls.size(); ++i) {
      if (o->calls[i].key != key) continue;
      std::string text = o->calls[i].text;
      o->calls.erase(o->calls.begin() + long(i));
      if (type == SD_BUS_MESSAGE_METHOD_RETURN) OnReturn(o, text, m, micros);
      break;
    }
  }
  return 1;  // a monitor never answers
}

}  // namespace

bool StartObserver(Observer* o, const std::string& address, const std::string& gameName, int32_t columns,
                   int32_t rows, bool movesAtOnce) {
  o->gameName = gameName;
  o->movesAtOnce = movesAtOnce;
  o->columns = columns;
  o->rows = rows;
  o->startNanos = NowNanos();
  if (sd_bus_new(&o->bus) < 0 || sd_bus_set_address(o->bus, address.c_str()) < 0 ||
      sd_bus_set_bus_client(o->bus, 1) < 0 || sd_bus_start(o->bus) < 0) {
    std::fprintf(stderr, "bench-live: no monitor connection to %s\n", address.c_str());
    return false;
  }
  // The owner is looked up before BecomeMonitor, since a monitor connection may no longer send
  // calls.
  o->gameOwner = NameOwner(o->bus, gameName);
  if (o->gameOwner.empty()) {
    std::fprintf(stderr, "bench-live: %s has no owner\n", gameName.c_str());
    return false;
  }
  sd_bus_add_filter(o->bus, nullptr, OnMessage, o);
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  // The 3 is the length of the rule array and the final 0u is the flags argument. The rules for
  // returns and errors name no interface, so replies to other calls on the bus arrive as well and
  // OnMessage sorts them out by key.
  int rc = sd_bus_call_method(o->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.Monitoring", "BecomeMonitor", &error, nullptr, "asu", 3,
                              "type='method_call',interface='stakko.Port1',member='Post'", "type='method_return'",
                              "type='error'", 0u);
  if (rc < 0) {
    std::fprintf(stderr, "bench-live: BecomeMonitor: %s\n", error.message ? error.message : std::strerror(-rc));
    sd_bus_error_free(&error);
    return false;
  }
  sd_bus_error_free(&error);
  // The thread keeps the raw pointer, so the Observer must stay in place until StopObserver has
  // joined it. A positive result means more may be queued, so it loops without waiting.
  o->thread = std::thread([o] {
    while (!o->stop) {
      int r = sd_bus_process(o->bus, nullptr);
      if (r < 0) return;
      if (r == 0) sd_bus_wait(o->bus, 100000);  // woken by the bus; the limit only lets stop be seen
    }
  });
  return true;
}

void StopObserver(Observer* o) {
  o->stop = true;
  // The join comes before the connection is closed because the thread is still using it. After a
  // failed start there is no thread to join, but a connection left open is still released here.
  if (o->thread.joinable()) o->thread.join();
  if (o->bus) sd_bus_flush_close_unref(o->bus);
  o->bus = nullptr;
}

std::vector<Landing> JudgeLandings(const Observer& o) {
  std::vector<Landing> landings(o.pieces.size(), Landing::Unchecked);
  // The board after a piece is the first board read for the next one, so the last piece of the
  // run, and the last of each game, stay Unchecked.
  for (size_t i = 0; i + 1 < o.pieces.size(); ++i) {
    const PieceSeen& p = o.pieces[i];
    const PieceSeen& next = o.pieces[i + 1];
    if (p.chosenOrientation < 0 || p.before.cells.empty() || next.before.cells.empty() || next.game != p.game)
      continue;
    Grid after;
    Placement chosen, found;
    // A chosen placement that does not fit at the top goes on to the wider search, just like one
    // that left other cells.
    if (DropFromTop(p.before, p.chosenOrientation, p.chosenColumn, &after, &chosen) &&
        SameCells(after, next.before))
      landings[i] = Landing::Chosen;
    else
      landings[i] = FindLanding(p.before, next.before, p.chosenOrientation, &found) ? Landing::Elsewhere
                                                                                     : Landing::Unexplained;
  }
  return landings;
}
