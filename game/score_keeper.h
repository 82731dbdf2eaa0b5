// The best scores kept between runs, in $XDG_DATA_HOME/stakko/scores (by
// default ~/.local/share/stakko/scores): every game in which a piece locked
// is recorded when it ends, at game over or when a game in progress gives way
// to a new one or to the end of the run. The file holds the ten best of each
// board size; it is replaced whole, so a crash never leaves half of it, and a
// damaged one is set aside, never overwritten. Nothing of this shows in the
// window; what goes wrong is said on standard error and the game goes on.
#pragma once
#include <cstdint>
#include <string>

struct RulesHost;
struct ScoreRecord;

// Notes each game through the host: wraps its SendNotice, DrawRowRemoval and
// SetWindowTitle (bound already; the true score is followed there) and binds
// GameOver. Who calls: RunGame, once the host is
// filled and before BindRulesHost.
void KeepBestScores(RulesHost* host);

// Records the game in progress, if a piece has locked in it and it is not
// recorded yet. Who calls: start-up, after RunGame.
void RecordGameInProgress();

// Adds one game to the file, with its lock, the damaged-file rule and the
// messages. Who calls: the above; tests.
void RecordScore(const ScoreRecord& game);

// Prints the table of the file on standard output; returns the exit code: 0,
// or 5 when the file cannot be read or is damaged (said on standard error).
// Who calls: `stakko --scores`.
int32_t PrintBestScores();
