// The Player as a real process against the fake game of the tests playing
// real games with the real rules on 10 x 25 (timing on the game's side):
//  - reaction: from the "NEWP" notice leaving the game to the "DROP"
//    arriving, FAST on, with and without RECURS; each piece locks right
//    after its drop, so the Player is never hurried by the fall;
//  - keeping up: a fall step every millisecond (the speed above level 16),
//    FAST and RECURS on: how many pieces locked where the search chose (the
//    game runs the same search on the board and place the Player read).
// Both beside a bare sd-bus round trip between two processes, measured in
// the same run (before and after the games), as their yardstick.
// Prints figures; asserts nothing.
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bare_bus.h"
#include "tests/player/player_harness.h"

namespace {
struct Stats {
  long pieces = 0, games = 0, checked = 0, matched = 0, drops = 0, median = 0, p90 = 0, max = 0, late = 0;
  bool ok = false;
};

Stats RunGames(const std::string& name, long tickMicros, long pieces, bool recurs) {
  Stats s;
  Child game, player;
  std::string port = "bench" + std::to_string(getpid()) + name;
  if (!StartFakeGame(&game, port,
                     {"rules=1", "tick=" + std::to_string(tickMicros), "pieces=" + std::to_string(pieces),
                      std::string("recurs=") + (recurs ? "1" : "0")})) {
    std::fprintf(stderr, "%s: the fake game did not start\n", name.c_str());
    return s;
  }
  std::vector<std::string> args = {"FAST", "HOSTNAME=" + port, "PORTNAME=" + port + "p"};
  if (recurs) args.push_back("RECURS");
  StartPlayer(&player, args);
  int gameEnd = WaitChild(&game, 600000);
  int playerEnd = WaitChild(&player, 20000);
  for (const auto& line : game.Lines()) {
    if (line.rfind("stats ", 0) != 0) continue;
    std::sscanf(line.c_str(),
                "stats pieces=%ld games=%ld checked=%ld matched=%ld drops=%ld median_us=%ld p90_us=%ld max_us=%ld late=%ld",
                &s.pieces, &s.games, &s.checked, &s.matched, &s.drops, &s.median, &s.p90, &s.max, &s.late);
    s.ok = gameEnd == 0 && playerEnd == 0;
  }
  if (!s.ok) std::fprintf(stderr, "%s: game %d, player %d\n%s", name.c_str(), gameEnd, playerEnd, game.Output().c_str());
  return s;
}
// Bare round trips to the echo, added to all.
void MeasureBare(sd_bus* bus, pid_t echo, std::vector<double>* all) {
  for (int i = 0; i < 2000; i++) {
    double us = BareRoundTrip(bus, BareEchoName(echo));
    if (us >= 0) all->push_back(us);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare-echo") == 0) {
    ServeBareEcho();
    return 0;
  }
  sd_bus* bus = nullptr;
  Child echo;
  bool bareOk = sd_bus_open_user(&bus) >= 0 && StartBareEcho(bus, "--bare-echo", &echo);
  std::vector<double> bare;
  if (bareOk) MeasureBare(bus, echo.pid, &bare);

  std::printf("Reaction, NEWP sent to DROP received, FAST, 10 x 25, 2000 pieces each\n");
  std::printf("%-10s %8s %10s %10s %10s\n", "RECURS", "drops", "median us", "p90 us", "max us");
  Stats reactions[2];
  for (bool recurs : {false, true}) {
    Stats s = RunGames(recurs ? "reactR" : "react", 0, 2000, recurs);
    reactions[recurs] = s;
    std::printf("%-10s %8ld %10ld %10ld %10ld\n", recurs ? "on" : "off", s.drops, s.median, s.p90, s.max);
  }
  std::printf("\nKeeping up, a fall step every 1 ms, FAST and RECURS, 10 x 25\n");
  Stats s = RunGames("keep", 1000, 1500, true);
  std::printf("pieces %ld, games %ld, checked %ld, landed where the search chose %ld (%.1f%%), locked before their "
              "DROP came %ld\nNEWP to DROP median %ld us, p90 %ld us\n",
              s.pieces, s.games, s.checked, s.matched, s.checked ? 100.0 * double(s.matched) / double(s.checked) : 0.0,
              s.late, s.median, s.p90);

  if (bareOk) {
    MeasureBare(bus, echo.pid, &bare);
    Spread b = SpreadOf(bare);
    std::printf("\nbare sd-bus round trip between two processes, same run: median %.1f us, p90 %.1f us\n", b.median,
                b.p90);
    for (bool recurs : {false, true}) {
      const Stats& r = reactions[recurs];
      std::printf("reaction, FAST%s, in bare round trips: median %.2f, p90 %.2f (goal <= 5, p90 included)\n",
                  recurs ? " RECURS" : "", b.median > 0 ? double(r.median) / b.median : 0.0,
                  b.median > 0 ? double(r.p90) / b.median : 0.0);
    }
  }
  SignalChild(echo, SIGTERM);  // also one whose name never came
  WaitChild(&echo);
  if (bus) sd_bus_flush_close_unref(bus);
  return 0;
}
