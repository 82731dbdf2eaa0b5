// Starting the Player and the fake game as real processes on the test bus,
// and reading what they write to their logs.
#pragma once
#include <string>
#include <vector>

#include "tests/support/process.h"

// The fake game under port name `port` (fake_game.cpp lists the options),
// once its port is public; its cues go to its standard input.
bool StartFakeGame(Child* game, const std::string& port, const std::vector<std::string>& options = {},
                   const std::vector<std::string>& env = {});
// A cue line to the fake game.
void Cue(const Child& game, const std::string& line);
// A cue line, and waits until the fake game has carried it out (its "cued"
// line); false when it did not within ms.
bool CueAndAwait(const Child& game, const std::string& line, int ms = 20000);
// One notice text to the Player through the fake game, and waits for its
// return with code rc; false when it did not come within ms. A port's calls
// and replies keep their order, so by then the Player has handled every
// return and notice the game sent before it.
bool NoticeAndAwait(const Child& game, const std::string& text, int rc = 0, int ms = 20000);
// A test's end: the Player ended with a break, then the fake game with its
// "exit" cue; each only when it was started.
void StopPlayerAndFakeGame(Child* player, Child* game);
// The fake game's "cmd" lines: the commands in the order they arrived.
std::vector<std::string> Commands(const Child& game);

// The Player from a shell with these arguments; extra "NAME=value"
// environment entries.
bool StartPlayer(Child* player, const std::vector<std::string>& args, const std::vector<std::string>& env = {});
