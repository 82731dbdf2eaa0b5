// Games in parallel: the rules and the search hold program-wide state, so
// each worker is a forked child process playing every jobs-th game and
// reporting each finished game back through its own pipe.
#pragma once
#include <cstdint>

#include "platform/workers.h"  // ProcessorCount
#include "tools/selfplay/play.h"

// Called in the parent, in the order games finish.
using GameFinished = void (*)(int64_t index, const GameResult& result, void* data);

// Plays games 0 .. games-1, game i from seed + i, on `jobs` workers. false
// (with a line on standard error) when a worker could not be started or did
// not report every one of its games.
bool RunGames(const GameSetup& setup, uint32_t seed, int64_t games, int32_t jobs, GameFinished finished, void* data);

