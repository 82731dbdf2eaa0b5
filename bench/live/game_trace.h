// The game's trace (STAKKO_GAME_TRACE; its format in game/README.md, "The
// trace") read back as the conversation of one run: every command the game
// answered and every notice it posted, each at the time the game met it,
// and every board a piece came into. It sees all that passed between the
// game and its clients, by the bus or not.
#pragma once
#include <cstdint>
#include <string>

#include "bench/live/conversation.h"

// Feeds the trace at path into c (its columns, rows and movesAtOnce set),
// times in microseconds from startNanos (the steady clock). False, with the
// reason in *error, when the file cannot be read, holds no start line or
// more than one run, is of another board size, or holds a line that does
// not parse.
bool ReadGameTrace(const std::string& path, int64_t startNanos, Conversation* c, std::string* error);

// Whether the trace holds a "CONNECT" yet (the game writes its buffer out
// after one). Who calls: the benchmark, while it waits for the Player.
bool TraceShowsConnect(const std::string& path);
