// A monitor of the bus (org.freedesktop.DBus.Monitoring.BecomeMonitor): the
// bus hands it a copy of every Post between the Player and the game and of
// their returns, so it follows the whole conversation without being a
// client of either and without sending anything to them. From the wire it
// records, for every piece, the reading the Player made, the placement its
// moves aim at, where the piece landed and how long the Player took.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/live/landing.h"

struct sd_bus;

// One piece as the wire showed it.
struct PieceSeen {
  int32_t game = 0;             // output: the game of the run it fell in, from 0
  double newpMicros = -1;       // output: "NEWP" seen, microseconds from the run's start
  double dropMicros = -1;       // output: the "DROP" of its moves seen; -1: none came
  double readMicros = -1;       // output: the first "BOARD" post seen in its life; -1: none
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

struct Observer {
  sd_bus* bus = nullptr;          // the monitor connection
  std::thread thread;             // reads it
  std::atomic<bool> stop{false};
  std::string gameName;           // input: the bus name of the game's port
  std::string gameOwner;          // the unique name owning it when monitoring began
  int32_t columns = 0, rows = 0;  // input: the board size, for the "BOARD" returns
  bool movesAtOnce = false;       // input: FAST (else a "NEWP" ends the moves of the piece before)

  std::mutex lock;                 // guards all below; taken by the monitor thread per message
  std::vector<PieceSeen> pieces;   // the run's pieces in order of entry
  int32_t game = 0;                // the game under way: "START" notices seen after the run's first piece
  int64_t tops = 0;                // "TOP" notices seen in the run
  std::atomic<int64_t> newps{0};   // "NEWP" notices seen in the run (read without the lock)
  std::atomic<bool> quitSeen{false};  // the game's "QUIT" notice has gone out
  std::atomic<bool> connected{false};  // a "CONNECT" has gone to the game
  // The monitor thread's own following of the conversation.
  struct Call {
    std::string key;   // sender and serial
    std::string text;  // what was posted
  };
  std::vector<Call> calls;  // posted to the game, not yet returned
  Grid board;               // the last "BOARD" return
  int64_t boardPiece = -1, orientationPiece = -1, columnPiece = -1;  // the piece current at each return
  int32_t orientation = 0, x = 0;
  int64_t decision = -1;    // the piece whose moves are going out (-1: none)
  int32_t aimOrientation = 0, aimX = 0;
  int64_t topsAtReading = 0;
  bool firstMoveSeen = false;
  int64_t startNanos = 0;   // the run's start, steady clock
};

// Opens a connection to the bus at address, finds the game's port owner and
// turns the connection into a monitor of the Posts and their returns, read
// on a thread of its own. False when any step fails (the reason on standard
// error). Who calls: the benchmark, once per run, after the game's port
// exists and before the Player starts.
bool StartObserver(Observer* o, const std::string& address, const std::string& gameName, int32_t columns,
                   int32_t rows, bool movesAtOnce);
// Ends the monitor thread and the connection.
void StopObserver(Observer* o);
// What became of each piece of the run: landings[i] for pieces[i]. Who
// calls: the benchmark, after StopObserver.
std::vector<Landing> JudgeLandings(const Observer& o);
