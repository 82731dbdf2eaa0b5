/*
 * Runs the Player and the fake game as child processes that log their standard output and error,
 * so that the tests learn what happened from log lines. The fake game also has a pipe on its
 * standard input: a cue goes in there as one line, and the "cued" or "returned=" line it logs is
 * the answer. A start counts as done for the fake game once "ready" is logged, for the Player as
 * soon as the process is started.
 */
#include "tests/player/player_harness.h"

#include <unistd.h>

#include <csignal>

bool StartFakeGame(Child* game, const std::string& port, const std::vector<std::string>& options,
                   const std::vector<std::string>& env) {
  std::vector<std::string> argv = {FAKE_GAME, port};
  argv.insert(argv.end(), options.begin(), options.end());
  return StartChild(game, argv, env, {.in = Io::Pipe, .out = Io::Log, .err = Io::Log}) &&
         AwaitLine(*game, "ready", 20000);
}

void Cue(const Child& game, const std::string& line) {
  std::string text = line + "\n";
  if (write(game.in, text.data(), text.size()) < 0) return;
}

void StopPlayerAndFakeGame(Child* player, Child* game) {
  if (player->pid > 0) {
    SignalChild(*player, SIGINT);
    WaitChild(player, 20000);
  }
  if (game->pid > 0) {
    Cue(*game, "exit");
    WaitChild(game, 20000);
  }
}

bool CueAndAwait(const Child& game, const std::string& line, int ms) {
  // Counted before the cue is written: with one equal line already logged, before is 1 and the
  // wait asks for a second.
  size_t before = CountLines(game, "cued " + line);
  Cue(game, line);
  return AwaitLine(game, "cued " + line, ms, before + 1);
}

bool NoticeAndAwait(const Child& game, const std::string& text, int rc, int ms) {
  const std::string returned = "returned=" + std::to_string(rc) + " " + text;
  size_t before = CountLines(game, returned);
  Cue(game, "notice " + text);
  return AwaitLine(game, returned, ms, before + 1);
}

std::vector<std::string> Commands(const Child& game) {
  std::vector<std::string> commands;
  for (const auto& line : game.Lines())
    if (line.rfind("cmd ", 0) == 0) commands.push_back(line.substr(4));
  return commands;
}

bool StartPlayer(Child* player, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {PLAYER_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return StartChild(player, argv, env, {.out = Io::Log, .err = Io::Log});
}
