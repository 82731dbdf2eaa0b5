// A monitor of the bus (org.freedesktop.DBus.Monitoring.BecomeMonitor): the
// bus hands it a copy of every Post between the Player and the game and of
// their returns, so it follows the whole conversation without being a
// client of either and without sending anything to them. It sees only what
// goes through the bus daemon, and each message as the daemon passes it on.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/live/conversation.h"

struct sd_bus;

struct Observer {
  sd_bus* bus = nullptr;          // the monitor connection
  std::thread thread;             // reads it
  std::atomic<bool> stop{false};
  std::string gameName;           // input: the bus name of the game's port
  std::string gameOwner;          // the unique name owning it when monitoring began
  int64_t startNanos = 0;         // input: the run's start, steady clock

  std::mutex lock;                // guards seen and calls; taken by the monitor thread per message
  Conversation seen;              // what the wire showed
  std::atomic<bool> connected{false};  // a "CONNECT" has gone to the game (read without the lock)
  struct Call {
    std::string key;   // sender and serial
    std::string text;  // what was posted
  };
  std::vector<Call> calls;  // posted to the game, not yet returned
};

// Opens a connection to the bus at address, finds the game's port owner and
// turns the connection into a monitor of the Posts and their returns, read
// on a thread of its own. False when any step fails (the reason on standard
// error). Who calls: the benchmark, once per run, after the game's port
// exists and before the Player starts.
bool StartObserver(Observer* o, const std::string& address, const std::string& gameName, int32_t columns,
                   int32_t rows, bool movesAtOnce, int64_t startNanos);
// Ends the monitor thread and the connection.
void StopObserver(Observer* o);
