// The game link's record of the pieces it plays, with pure transitions: an
// event in (the return of "CONNECT", a notice, the return of one of its
// commands, a search result), the commands it leads to out, each post's
// failure taken in at once. No messages, tasks or bus: the game link
// (game_link.cpp) carries the commands out and brings the events; the tests
// drive it directly.
//
// Without STRONG the chain is the plain Player's: each "NEWP" or "START"
// posts "BOARD", each return carries its chain on by its text, the values
// read are the link's latest whichever chain brought them, and every "Y"
// hands over a job. With STRONG a piece is read in one exchange ("BOARD",
// "P", "X", "Y" posted together, their returns told apart by the tag each
// post carries), a "NEWP" or "START" drops every earlier reading with its
// job and its result, and a piece predicted to lock before its first move
// can land gets no move at all.
#pragma once
#include <cstdint>

#include "player/moves.h"
#include "player/trace.h"

// What a post belongs to: given back with its return.
struct CommandTag {
  uint32_t piece = 0;       // the piece it was posted for; 0 for none (the link's own, untagged)
  int8_t part = -1;         // with STRONG, a reading's command: 0 "BOARD", 1 "P", 2 "X", 3 "Y"; -1 none
  bool firstMove = false;   // with STRONG, the first move of a result: its return measures the lag
  uint32_t jobTicks = 0;    // with firstMove: the tick notices counted when the job was handed over
};

// A job for the search: the piece as read.
struct LinkJob {
  uint32_t piece = 0;       // the number of the piece it is for
  int32_t orientation = 0;  // from "P"
  int32_t row = 0;          // from "Y"
  int32_t x = 0;            // from "X"
  int32_t arrival = 0;      // with STRONG: the row the piece will have fallen to when its first move lands
};

enum class LinkCommandKind : uint8_t {
  Post,       // post text; with its tag (kept only when tag.piece is not 0)
  KeepBoard,  // the "BOARD" return being handled replaces the board the search reads
  Search,     // hand job over to the search; its result comes back as a Result event
  Trace,      // the reaction trace's step
  Fail,       // the link cannot be made ("TOP" could not be posted): the Player ends
};

struct LinkCommand {
  LinkCommandKind kind = LinkCommandKind::Post;
  const char* text = nullptr;  // Post: a constant text, length bytes
  int32_t length = 0;
  bool resultWanted = false;   // Post: "BOARD" asks for a result string
  CommandTag tag;              // Post
  LinkJob job;                 // Search
  TraceStep step = TraceStep::Notice;  // Trace
};

// Where the commands go: carries one out; false for a post that failed (no
// game port, no memory), which the transition takes in at once. Anything
// but a post returns true.
struct LinkOutput {
  bool (*carryOut)(const LinkCommand& command, void* data) = nullptr;
  void* data = nullptr;
};

// The record of one piece: numbered from 1 in the order they are read.
struct PieceSession {
  uint32_t number = 0;      // 0 before the first reading
  // The values read: from "P", "X", "Y". Without STRONG they carry over from
  // the piece before until its own returns come, as the chain writes them
  // for whichever reading they belong to, and "P" and "X" go straight into
  // the record the moves advance (moves, below), which the job is read from.
  int32_t orientation = 0, x = 0, y = 0;
  // With STRONG: its one reading.
  uint8_t partsOut = 0;     // bit i: part i posted and not yet returned
  bool readingDropped = false;  // a post failed or "P" was out of range: no job comes of it
  uint32_t ticksAtY = 0;    // the tick notices counted at the return of "Y"
  // Its job.
  bool resultWanted = false;  // a job was handed over and its result is to be carried out
  bool researched = false;    // with STRONG: searched once more from a lower row
  int32_t jobRow = 0;         // with STRONG: the row the job was searched from, and the
  uint32_t jobTicks = 0;      // tick notices counted then
  // Its moves: the result carried out (a copy, so that a later search cannot
  // change it under them) and where they leave the piece.
  int32_t bestOrientation = 0, bestColumn = 0;
  bool movesPending = false;  // FAST off: one move for each "TOP" notice
  bool watchFirstMove = false;  // with STRONG: the next move posted is the result's first
  PieceRecord moves = {0, 0};
};

struct LinkSession {
  bool strong = false, fast = false;  // input: the settings
  bool linked = false;      // output: "CONNECT" came back and "TOP" went out
  uint32_t ticks = 0;       // "TOP" notices so far: each is a fall step
  // With STRONG: the fall steps each of this game's last pieces took from
  // the job's hand-over to the landing of its first move; the largest is the
  // estimate the next job is searched with.
  static constexpr int32_t LagWindow = 8;
  int32_t lags[LagWindow] = {};
  int32_t lagCount = 0, lagNext = 0;
  PieceSession piece;       // the piece read last
};

enum class LinkEventKind : uint8_t {
  Connected,  // "CONNECT" came back: the first reading, and "TOP"
  Tick,       // a "TOP" notice
  NewPiece,   // a "NEWP" notice
  NewGame,    // a "START" notice
  Return,     // one of the link's commands came back
  Result,     // a search result
};

struct LinkEvent {
  LinkEventKind kind = LinkEventKind::Tick;
  // Return: the command's text (zero-terminated), its rm_Result1, its tag
  // (piece 0 when none was kept).
  const char* text = nullptr;
  int32_t value = 0;
  CommandTag tag;
  // Result: the job's piece number and the result.
  uint32_t piece = 0;
  int32_t orientation = 0, column = 0;
  bool lockedFirst = false;
};

// A session before the link: settings set, nothing read.
LinkSession StartSession(bool strong, bool fast);
// One event: its commands go to out, in the order they are to be carried
// out. Who calls: the game link, in the main task; the tests.
void StepSession(LinkSession* session, const LinkEvent& event, const LinkOutput& out);
