// Starting the Player and the fake game as real processes on the test bus,
// and reading what they write.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/process.h"  // OwnBus

struct ChildProcess {
  pid_t pid = -1;
  int input = -1;       // its standard input (fake game cues), -1 when none
  std::string output;   // file holding its standard output and error
  std::string Output() const;
  std::vector<std::string> Lines() const;
};

// Runs argv with extra "NAME=value" environment entries; stdin a pipe when
// withInput, else /dev/null.
bool StartChild(ChildProcess* child, const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                bool withInput = false);
// The exit code, or -1 when it has not ended within ms (it is then killed).
int WaitChild(ChildProcess* child, int ms);
bool ChildRunning(const ChildProcess& child);
void SignalChild(const ChildProcess& child, int signal);

// The fake game under port name `port` (fake_game.cpp lists the options),
// once its port is public.
bool StartFakeGame(ChildProcess* game, const std::string& port, const std::vector<std::string>& options = {},
                   const std::vector<std::string>& env = {});
// A cue line to the fake game.
void Cue(const ChildProcess& game, const std::string& line);
// A cue line, and waits until the fake game has carried it out (its "cued"
// line); false when it did not within ms.
bool CueAndAwait(const ChildProcess& game, const std::string& line, int ms = 20000);
// The fake game's "cmd" lines: the commands in the order they arrived.
std::vector<std::string> Commands(const ChildProcess& game);
// Waits until the output holds `count` lines equal to `line`; false on timeout.
bool AwaitLine(const ChildProcess& child, const std::string& line, int ms, size_t count = 1);
size_t CountLines(const ChildProcess& child, const std::string& line);

// The Player from a shell with these arguments.
bool StartPlayer(ChildProcess* player, const std::vector<std::string>& args, const std::vector<std::string>& env = {});

