// The game's trace: when STAKKO_GAME_TRACE names a file, the game adds a
// line there for every command it answers and every notice it posts, and
// the board as each piece comes in, so a reader can follow every piece
// without watching the bus (the live benchmark sets it; nothing else
// does). The lines go through a large buffer: a record costs a formatted
// copy, and the file is written as the buffer fills, after "CONNECT" and
// "DISCONNECT" (so a reader soon sees who plays) and at the end. Without
// the variable every call returns at once. Main task only. The format is
// in game/README.md, "The trace".
#pragma once

struct Message;

// Opens the file the variable names, adding to what it holds, and writes
// the run's start line; says on standard error when it cannot, and the
// game goes on without it. Who calls: RunGame, with the settings read.
void OpenGameTrace();

// A command whose results are in place, just before it is replied. Who
// calls: the main loop, and the exit wait for the commands it refuses.
void TraceCommand(const Message* command);

// A notice about to be posted to the client (its text an argstring); a
// "NEWP" is preceded by the board the piece came into. Who calls: the
// command port, for every notice it posts.
void TraceNotice(const char* text);

// Writes what is left and closes the file; says so on standard error when
// it could not be written whole. Who calls: RunGame, at the very end.
void CloseGameTrace();
