// The conversation between the Player and the game, followed piece by
// piece from what passed: the game's notices, the Player's commands and
// their returns, each with the time it was seen. Two sources feed it, each
// from its own vantage point: a monitor of the bus (observer.h) and the
// game's own trace (game_trace.h). From it, for every piece: the reading
// the Player made, the placement its moves aim at, where it landed and how
// long the Player took.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/live/landing.h"

// One piece as it was seen.
struct PieceSeen {
  int32_t game = 0;             // output: the game of the run it fell in, from 0
  double newpMicros = -1;       // output: "NEWP" seen, microseconds from the run's start
  double dropMicros = -1;       // output: the "DROP" of its moves seen; -1: none came
  double readMicros = -1;       // output: the first "BOARD" command seen in its life; -1: none
  double answeredMicros = -1;   // output: the "Y" return of that reading seen; -1: none
  bool read = false;            // output: a whole reading ("BOARD", "P", "X", "Y") within its life
  bool lateDrop = false;        // output: its "DROP" came after the next piece had entered
  int32_t stepsAfterReading = -1;  // output: "TOP" notices from the "Y" return to its first move
  int32_t stepsAfterEntry = -1;    // output: "TOP" notices from its "NEWP" to its first move
  int64_t topsAtEntry = 0;         // output: "TOP" notices of the run before its "NEWP"
  int32_t chosenOrientation = -1;  // output: where its moves aim (rotations from "P", steps from "X"); -1: unread
  int32_t chosenColumn = 0;        // output: the box column aimed at
  bool allMoves = false;           // output: its moves reached "DROP" (else the aim is that of the moves sent)
  Grid before;                     // output: the first board read in its life (none: empty)
};

// What became of a piece, from its board and the next piece's.
enum class Landing {
  Unchecked,  // no moves, or a board reading missing on either side
  Chosen,     // the cells that appeared are the chosen placement dropped from the top
  Elsewhere,  // another resting placement of the piece explains them
  Unexplained,  // no placement of the piece does (a piece locked unread)
};

struct Conversation {
  int32_t columns = 0, rows = 0;  // input: the board size, for the "BOARD" returns
  bool movesAtOnce = false;       // input: FAST (else a "NEWP" ends the moves of the piece before)

  std::vector<PieceSeen> pieces;  // output: the run's pieces in order of entry
  int32_t game = 0;               // output: the game under way ("START" notices after the run's first piece)
  int64_t tops = 0;               // output: "TOP" notices of the run
  bool connected = false;         // output: a "CONNECT" has gone to the game
  bool quit = false;              // output: the game's "QUIT" notice has gone out

  // The following of the conversation itself.
  int64_t boardPiece = -1, orientationPiece = -1, columnPiece = -1;  // the piece current at each return
  int32_t orientation = 0, x = 0;
  int64_t decision = -1;  // the piece whose moves are going out (-1: none)
  int32_t aimOrientation = 0, aimX = 0;
  int64_t topsAtReading = 0;
  bool firstMoveSeen = false;
};

// A notice from the game to its client, seen at micros.
void FollowNotice(Conversation* c, const std::string& text, double micros);
// A command to the game, seen at micros.
void FollowCommand(Conversation* c, const std::string& text, double micros);
// The return of a command: its rm_Result1 and its result string (null:
// none), seen at micros.
void FollowReturn(Conversation* c, const std::string& text, int32_t result, const uint8_t* string, size_t length,
                  double micros);

// What became of each piece: landings[i] for pieces[i].
std::vector<Landing> JudgeLandings(const Conversation& c);

// Sets the two sights of one run side by side, piece by piece, and adds
// what differs to the tally (a trace against a monitor of the same run).
struct SightsCompared {
  long runs = 0;
  long piecesA = 0, piecesB = 0;   // pieces each saw
  long compared = 0;               // pieces set side by side
  long games = 0;                  // runs whose game counts differ
  // Pieces that differ in each of these, in the order printed.
  static constexpr int Fields = 10;
  long differ[Fields] = {};
  std::vector<std::string> examples;  // the first few differences, said
  // Microseconds from A's time to B's for the same event, every piece that
  // has it in both: "NEWP", the first "BOARD" command, the "Y" return, "DROP".
  std::vector<double> newp, board, answered, drop;
};
extern const char* const ComparedFields[SightsCompared::Fields];
void CompareSights(const Conversation& a, const Conversation& b, SightsCompared* out);
