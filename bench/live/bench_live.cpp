// The real Stakko and the real Player at the top speed, on a bus and a
// display of the benchmark's own (its own dbus-daemon and Xvfb): the game
// started from its desktop entry with the board size in its tool types,
// raised to level 17 with the + key and started with space; after each game
// over, / + and space begin the next. A monitor of the bus (never a client
// of the game, never posting to it) records every piece; the game's own
// scores file gives each game's lines. Beside each table row: the bare bus
// round trip under the same load, and the self-play harness's figures for
// the same board. Prints figures; asserts nothing.
#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/live/observer.h"
#include "bench/support/bare_bus.h"
#include "tests/support/display.h"
#include "tests/support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

const char Usage[] =
    "usage: bench-live [options]\n"
    "  --build DIR          the build tree whose stakko, stakko-player, stakko-launch and\n"
    "                       stakko-selfplay run (the one this benchmark was built in); given\n"
    "                       more than once, each row runs with each tree in turn\n"
    "  --cap SECONDS        each run ends there, games under way included (600)\n"
    "  --runs N             runs of each row (1)\n"
    "  --games N            games a run plays on boards of up to 14 rows, where games are\n"
    "                       short (20); a run on a higher board is one game\n"
    "  --boards LIST        of 10x14,10x25 (both)\n"
    "  --players LIST       of strong,fast (both: STRONG and FAST STRONG)\n"
    "  --loads LIST         of alone,busy (both)\n"
    "  --busy N             busy-loop processes beside the busy rows (one per core)\n"
    "  --env NAME=VALUE     set for the game and the Player (repeatable)\n"
    "  --trace              the Player's reaction trace of each run (STAKKO_PLAYER_TRACE):\n"
    "                       the wake-ups a piece took, and its own NEWP to DROP\n"
    "  --short              --cap 20, for a look that the whole chain works\n";

struct Options {
  std::vector<std::string> builds;
  int cap = 600;
  int runs = 1;
  int games = 20;
  std::vector<std::string> boards = {"10x14", "10x25"};
  std::vector<std::string> players = {"strong", "fast"};
  std::vector<std::string> loads = {"alone", "busy"};
  int busy = 0;
  std::vector<std::string> env;
  bool trace = false;
};

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream s(text);
  for (std::string item; std::getline(s, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  o->busy = int(std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--short") {
      o->cap = 20;
      continue;
    }
    if (a == "--trace") {
      o->trace = true;
      continue;
    }
    if (a == "--help") {
      std::fputs(Usage, stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "bench-live: %s needs a value\n%s", a.c_str(), Usage);
      return false;
    }
    std::string v = argv[++i];
    if (a == "--build") o->builds.push_back(v);
    else if (a == "--cap") o->cap = std::max(1, std::atoi(v.c_str()));
    else if (a == "--runs") o->runs = std::max(1, std::atoi(v.c_str()));
    else if (a == "--games") o->games = std::max(1, std::atoi(v.c_str()));
    else if (a == "--boards") o->boards = SplitList(v);
    else if (a == "--players") o->players = SplitList(v);
    else if (a == "--loads") o->loads = SplitList(v);
    else if (a == "--busy") o->busy = std::max(0, std::atoi(v.c_str()));
    else if (a == "--env") o->env.push_back(v);
    else {
      std::fprintf(stderr, "bench-live: unknown option %s\n%s", a.c_str(), Usage);
      return false;
    }
  }
  if (o->builds.empty()) o->builds.push_back(STAKKO_BUILD_DIR);
  return true;
}

// One row of the table: a board, a Player and a load.
struct Row {
  int32_t columns = 10, rows = 25;
  bool fast = false;
  bool busy = false;
  std::string build;  // the tree whose programs run
  std::string Name() const {
    return std::to_string(columns) + " x " + std::to_string(rows) + ", " + (fast ? "FAST STRONG" : "STRONG") +
           ", " + (busy ? "busy" : "alone") + ", " + build;
  }
};

// A game as the scores file recorded it.
struct GameEnd {
  uint32_t lines = 0;
  bool ended = true;  // game over (false: still playing at the cap)
};

// Everything a row's runs gave.
struct Tally {
  std::vector<GameEnd> games;
  std::vector<double> latencies;       // NEWP to DROP, microseconds
  // The same in three parts, for pieces whose reading is wholly their own:
  // "NEWP" to the reading's "BOARD" (the notice reaching the Player, which
  // posts), that "BOARD" to the "Y" return (the game answering), and the
  // "Y" return to "DROP" (the Player's search, hand-offs and moves).
  std::vector<double> toReading, answering, toDrop;
  std::vector<int32_t> lags;           // fall steps from NEWP to the first move
  long steps[4] = {0, 0, 0, 0};        // fall steps from the "Y" return to the first move: 0, 1, 2, 3 or more
  long landed[4] = {0, 0, 0, 0};       // by Landing
  long pieces = 0, withoutDrop = 0, lateDrops = 0, unread = 0;
  long partial = 0, partialChosen = 0;  // cut short: locked before its "DROP" came; of them at the aim so far
  std::vector<long> cappedPieces;      // pieces of each game still playing at the cap
  int failedRuns = 0;
  // From the Player's trace (--trace): per piece, the wake-ups from its
  // notice to its "DROP", and the time between them inside the Player (us).
  std::vector<double> wakeUps, traced;
};

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = size_t(std::ceil(q * double(v.size()))) - (q > 0 ? 1 : 0);
  return v[std::min(i, v.size() - 1)];
}

std::string MakeDir(const char* what) {
  std::string pattern = std::string("/tmp/stakko-bench-") + what + "-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back(0);
  return mkdtemp(path.data()) ? path.data() : "";
}

std::string ScoresPath(const std::string& dataHome) { return dataHome + "/stakko/scores"; }

// The one record of the scores file (removed after each game, so it holds
// only the last); false while there is none.
bool TakeScore(const std::string& dataHome, GameEnd* game) {
  std::ifstream in(ScoresPath(dataHome));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    int columns, rows;
    unsigned score, level, lines;
    if (std::sscanf(line.c_str(), "%d %d %u %u %u", &columns, &rows, &score, &level, &lines) == 5) {
      game->lines = lines;
      std::remove(ScoresPath(dataHome).c_str());
      return true;
    }
  }
  return false;
}

// The game's window on display, once it exists.
std::string WindowOf(const PrivateDisplay& display, pid_t pid) {
  return display.Shell("xdotool search --sync --pid " + std::to_string(pid) + " 2>/dev/null | head -1");
}

void Press(const PrivateDisplay& display, const std::string& window, const std::string& keys) {
  display.Shell("xdotool windowfocus --sync " + window + " key --delay 20 " + keys + " 2>/dev/null");
}

// Waits until the title says level 17 and no score (the keys have been
// taken); false after a minute or when the game has gone.
bool AwaitLevel17(const PrivateDisplay& display, const std::string& window, const Child& game) {
  for (int i = 0; i < 3000 && ChildRunning(game); ++i) {
    if (display.Shell("xdotool getwindowname " + window + " 2>/dev/null") == "17 / 0") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool AwaitOwner(sd_bus* bus, const std::string& name, const Child& owner) {
  for (int i = 0; i < 6000 && ChildRunning(owner); ++i) {
    if (HasOwner(bus, name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Bench {
  Options options;
  OwnBus* bus = nullptr;
  PrivateDisplay* display = nullptr;
  sd_bus* client = nullptr;  // asks the bus daemon only: owners and the bare echo
  std::string dataHome;
  int started = 0;
  std::vector<std::string> summary;  // one line of the closing table per row
};

// Adds what the monitor saw in one run to the tally.
void Count(const Observer& seen, Tally* t) {
  std::vector<Landing> landings = JudgeLandings(seen);
  for (size_t i = 0; i < seen.pieces.size(); ++i) {
    const PieceSeen& p = seen.pieces[i];
    ++t->pieces;
    if (!p.read) ++t->unread;
    if (!p.allMoves && landings[i] != Landing::Unchecked) {
      ++t->partial;
      t->partialChosen += landings[i] == Landing::Chosen;
    } else {
      ++t->landed[int(landings[i])];
    }
    if (p.dropMicros < 0) {
      ++t->withoutDrop;
      continue;
    }
    t->latencies.push_back(p.dropMicros - p.newpMicros);
    if (p.readMicros >= 0 && p.answeredMicros >= p.readMicros && p.dropMicros >= p.answeredMicros) {
      t->toReading.push_back(p.readMicros - p.newpMicros);
      t->answering.push_back(p.answeredMicros - p.readMicros);
      t->toDrop.push_back(p.dropMicros - p.answeredMicros);
    }
    if (p.lateDrop) ++t->lateDrops;
    if (p.stepsAfterReading >= 0) ++t->steps[std::min(p.stepsAfterReading, 3)];
    if (p.stepsAfterEntry >= 0) t->lags.push_back(p.stepsAfterEntry);
  }
}

// The Player's trace of a run: each piece's line gives the time from its
// notice to its "DROP" posted and, last, the wake-ups between (a trace
// without that column, of an older Player, gives the times alone).
void ReadTrace(const std::string& path, Tally* t) {
  std::ifstream in(path);
  bool wakes = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      wakes = line.find("wake_ups") != std::string::npos;
      continue;
    }
    std::istringstream fields(line);
    double v[7] = {};
    int n = 0;
    while (n < 7 && fields >> v[n]) ++n;
    if (n < 6 || v[5] < 0) continue;
    t->traced.push_back(v[5]);
    if (wakes && n == 7) t->wakeUps.push_back(v[6]);
  }
}

// One run: a game process that plays games back to back until the cap.
void RunOnce(Bench* b, const Row& row, Tally* t) {
  const Options& o = b->options;
  int n = ++b->started;
  std::string port = "live" + std::to_string(getpid()) + "g" + std::to_string(n);
  std::string playerPort = "live" + std::to_string(getpid()) + "p" + std::to_string(n);
  std::string dir = MakeDir("icon");
  std::ofstream(dir + "/stakko.desktop") << "[Desktop Entry]\nType=Application\nName=Stakko\n"
                                         << "X-Stakko-Program=stakko\nX-Stakko-ToolTypes=COLUMNS=" << row.columns
                                         << ";ROWS=" << row.rows << ";LEVEL=16;PORTNAME=" << port << ";SCALE=1;\n";
  std::vector<std::string> env = o.env;
  const char* path = std::getenv("PATH");
  env.push_back("PATH=" + row.build + "/game:" + (path ? path : "/usr/bin:/bin"));
  env.push_back("XDG_DATA_HOME=" + b->dataHome);
  env.push_back("DISPLAY=" + b->display->name());
  std::remove(ScoresPath(b->dataHome).c_str());
  const std::string tracePath = o.trace ? b->dataHome + "/trace" + std::to_string(n) : "";
  if (o.trace) env.push_back("STAKKO_PLAYER_TRACE=" + tracePath);

  Child game, player;
  Observer seen;
  bool ok = StartChild(&game, {row.build + "/tools/launch/stakko-launch", dir + "/stakko.desktop"}, env,
                       {.out = Io::Log, .err = Io::Log}) &&
            AwaitOwner(b->client, "stakko.Port.p" + port, game) &&
            StartObserver(&seen, b->bus->address(), "stakko.Port.p" + port, row.columns, row.rows, row.fast);
  std::vector<std::string> args = {row.build + "/player/stakko-player", "STRONG", "HOSTNAME=" + port,
                                   "PORTNAME=" + playerPort};
  if (row.fast) args.push_back("FAST");
  ok = ok && StartChild(&player, args, env, {.out = Io::Log, .err = Io::Log});
  for (int i = 0; ok && i < 6000 && !seen.connected && ChildRunning(player); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string window = ok && seen.connected ? WindowOf(*b->display, game.pid) : "";
  ok = !window.empty();
  if (ok) {
    Press(*b->display, window, "plus");
    ok = AwaitLevel17(*b->display, window, game);
  }
  if (ok) {
    Press(*b->display, window, "space");
    auto end = Clock::now() + std::chrono::seconds(o.cap);
    int games = row.rows <= 14 ? o.games : 1;
    for (int over = 0; over < games && Clock::now() < end && ChildRunning(game);) {
      GameEnd g;
      if (!TakeScore(b->dataHome, &g)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the file has no signal to wait on
        continue;
      }
      t->games.push_back(g);
      if (++over == games) break;
      Press(*b->display, window, "slash plus");
      if (!AwaitLevel17(*b->display, window, game)) break;
      Press(*b->display, window, "space");
    }
    Press(*b->display, window, "Escape");  // a game under way is recorded as it ends
  } else {
    SignalChild(game, SIGTERM);  // what did start ends as from a shell's Ctrl-C
    SignalChild(player, SIGTERM);
  }
  int gameEnd = WaitChild(&game, 60000);
  int playerEnd = WaitChild(&player, 60000);
  GameEnd last;
  if (ok && TakeScore(b->dataHome, &last)) {
    last.ended = false;
    t->games.push_back(last);
  }
  StopObserver(&seen);
  if (!ok || gameEnd != 0 || playerEnd != 0) {
    ++t->failedRuns;
    std::fprintf(stderr, "bench-live: run %d of %s: game %d, player %d\n%s%s", n, row.Name().c_str(), gameEnd,
                 playerEnd, game.Output().c_str(), player.Output().c_str());
  }
  Count(seen, t);
  if (o.trace) {
    ReadTrace(tracePath, t);
    std::remove(tracePath.c_str());
  }
  if (ok && !last.ended) {
    long pieces = 0;
    for (const PieceSeen& p : seen.pieces) pieces += p.game == seen.game;
    t->cappedPieces.push_back(pieces);
  }
  std::remove(game.log.c_str());
  std::remove(player.log.c_str());
  std::remove((dir + "/stakko.desktop").c_str());
  rmdir(dir.c_str());
}

// The bare bus round trip's median now, under the row's load.
double BareMedian(Bench* b) {
  Child echo;
  std::vector<double> trips;
  if (StartBareEcho(b->client, "--bare-echo", &echo))
    for (int i = 0; i < 2000; ++i)
      if (double us = BareRoundTrip(b->client, BareEchoName(echo.pid)); us >= 0) trips.push_back(us);
  SignalChild(echo, SIGTERM);
  WaitChild(&echo);
  return SpreadOf(trips).median;
}

// The self-play harness on the same board: lines a game with their 95 %
// interval, the games that reached a piece count, and the model of the run's
// pacing and lag where the harness has one.
struct Harness {
  bool ran = false;
  double mean = 0, half = 0;  // mean lines a game and the half width of its 95 % interval
  long games = 0, capped = 0;
  long reached = 0;           // games that placed as many pieces as the real game still playing at the cap
};

Harness RunHarness(const Row& row, const std::vector<std::string>& model, long games,
                   long reach) {
  Harness h;
  long maxPieces = std::max(100000L, reach);
  std::vector<std::string> argv = {row.build + "/tools/selfplay/stakko-selfplay", "--strong", "--columns",
                                   std::to_string(row.columns), "--rows", std::to_string(row.rows), "--games",
                                   std::to_string(games), "--max-pieces", std::to_string(maxPieces), "--json", "-"};
  argv.insert(argv.end(), model.begin(), model.end());
  ProgramResult r = RunToEnd(argv);
  if (r.code != 0) return h;
  std::vector<double> lines;
  size_t at = r.out.find("\"results\"");
  while (at != std::string::npos && (at = r.out.find("\"pieces\": ", at)) != std::string::npos) {
    h.reached += reach > 0 && std::atol(r.out.c_str() + at + 10) >= reach;
    at = r.out.find("\"lines\": ", at);
    if (at == std::string::npos) break;
    at += 9;
    lines.push_back(std::atof(r.out.c_str() + at));
    if (r.out.compare(r.out.find("\"capped\": ", at) + 10, 4, "true") == 0) ++h.capped;
  }
  if (lines.empty()) return h;
  double sum = 0, squares = 0;
  for (double l : lines) sum += l;
  h.mean = sum / double(lines.size());
  for (double l : lines) squares += (l - h.mean) * (l - h.mean);
  double sd = lines.size() > 1 ? std::sqrt(squares / double(lines.size() - 1)) : 0;
  h.half = 1.96 * sd / std::sqrt(double(lines.size()));
  h.games = long(lines.size());
  h.ran = true;
  return h;
}

bool HarnessModels(const std::string& build) {
  return RunToEnd({build + "/tools/selfplay/stakko-selfplay", "--pacing", "steps", "--lag", "1", "--games", "1",
                   "--max-pieces", "1"})
             .code == 0;
}

std::string Uptime() { return Shell("uptime | sed 's/.*load average: //'"); }

void PrintHarness(const char* what, const Harness& h, long reach) {
  if (!h.ran) {
    std::printf("harness, %s: did not run\n", what);
    return;
  }
  std::printf("harness, %s: %.0f lines a game (95%% %.0f..%.0f, %ld games, %ld at the piece cap)", what, h.mean,
              h.mean - h.half, h.mean + h.half, h.games, h.capped);
  if (reach > 0) std::printf("; %ld of %ld placed %ld pieces", h.reached, h.games, reach);
  std::printf("\n");
}

// Prints the row's figures; returns its line of the closing table.
std::string PrintRow(const Row& row, const Tally& t, double bare, const std::string& loadBefore,
                     const std::string& loadAfter, const Harness& fast, const Harness& model, bool modelled, int lag,
                     long reach) {
  std::printf("\n== %s\n", row.Name().c_str());
  std::printf("machine: load average %s at the start, %s at the end\n", loadBefore.c_str(), loadAfter.c_str());
  std::printf("games:");
  double sum = 0;
  long ended = 0, playing = 0;
  for (const GameEnd& g : t.games) {
    std::printf(" %u%s", g.lines, g.ended ? "" : "*");
    if (g.ended) sum += g.lines, ++ended;
    else ++playing;
  }
  std::printf("  (* still playing at the cap)\n");
  std::printf("lines a game: %.0f over %ld games over; %ld still playing at the cap; %d failed runs\n",
              ended ? sum / double(ended) : 0.0, ended, playing, t.failedRuns);
  // Where chosen: every move up to "DROP" came and the cells are the aim's.
  // A piece that locked before its "DROP" came is cut short, wherever it lay.
  long checked = t.landed[int(Landing::Chosen)] + t.landed[int(Landing::Elsewhere)] +
                 t.landed[int(Landing::Unexplained)] + t.partial;
  long chosen = t.landed[int(Landing::Chosen)];
  std::printf("pieces %ld: landed where chosen %ld of %ld checked (%.3f%%); cut short (locked before its DROP came) "
              "%ld, of them at the aim of the moves sent %ld; elsewhere %ld; unexplained %ld; unchecked %ld\n",
              t.pieces, chosen, checked, checked ? 100.0 * double(chosen) / double(checked) : 0.0, t.partial,
              t.partialChosen, t.landed[int(Landing::Elsewhere)],
              t.landed[int(Landing::Unexplained)], t.landed[int(Landing::Unchecked)]);
  std::printf("readings straddling two pieces %ld; pieces with no DROP %ld; DROP after the next piece entered %ld\n",
              t.unread, t.withoutDrop, t.lateDrops);
  long moved = t.steps[0] + t.steps[1] + t.steps[2] + t.steps[3];
  auto share = [moved](long n) { return moved ? 100.0 * double(n) / double(moved) : 0.0; };
  std::printf("fall steps from the \"Y\" return to the first move: 0: %.1f%%, 1: %.1f%%, 2: %.1f%%, 3+: %.1f%%; "
              "from \"NEWP\": median %d\n",
              share(t.steps[0]), share(t.steps[1]), share(t.steps[2]), share(t.steps[3]), lag);
  const double qs[] = {0.5, 0.9, 0.99, 0.999, 1.0};
  std::printf("NEWP to DROP, ms:          ");
  for (double q : qs) std::printf(" %8.2f", Percentile(t.latencies, q) / 1000.0);
  std::printf("   (median, p90, p99, p99.9, max; %zu drops)\n", t.latencies.size());
  std::printf("in bare round trips (%.1f us):", bare);
  for (double q : qs) std::printf(" %8.1f", bare > 0 ? Percentile(t.latencies, q) / bare : 0.0);
  std::printf("\n");
  const struct {
    const char* what;
    const std::vector<double>* v;
  } parts[] = {{"NEWP to BOARD (Player)", &t.toReading},
               {"BOARD to Y return (game)", &t.answering},
               {"Y return to DROP (Player)", &t.toDrop}};
  for (const auto& part : parts) {
    std::printf("  %-25s ms:", part.what);
    for (double q : qs) std::printf(" %8.2f", Percentile(*part.v, q) / 1000.0);
    std::printf("   (%zu pieces; median %.1f bare round trips)\n", part.v->size(),
                bare > 0 ? Percentile(*part.v, 0.5) / bare : 0.0);
  }
  if (!t.traced.empty()) {
    std::printf("Player's trace: notice taken to DROP posted, ms:");
    for (double q : qs) std::printf(" %8.2f", Percentile(t.traced, q) / 1000.0);
    std::printf("   (%zu pieces)\n", t.traced.size());
    double sum = 0;
    for (double w : t.wakeUps) sum += w;
    if (t.wakeUps.empty())
      std::printf("Player's wake-ups a piece: not in this build's trace\n");
    else
      std::printf("Player's wake-ups a piece (its main task's, and the search task's jobs), notice to DROP: median "
                  "%.0f, mean %.2f, p90 %.0f, p99 %.0f\n",
                  Percentile(t.wakeUps, 0.5), sum / double(t.wakeUps.size()), Percentile(t.wakeUps, 0.9),
                  Percentile(t.wakeUps, 0.99));
  }
  PrintHarness("every move at the entry row", fast, reach);
  if (!modelled) {
    std::printf("harness model of the pacing and the lag: not available in this build\n");
  } else {
    std::string what = std::string("--pacing ") + (row.fast ? "fast" : "steps") + " --lag " + std::to_string(lag);
    PrintHarness(what.c_str(), model, reach);
  }
  std::fflush(stdout);
  std::string wakeUps = "-";
  if (!t.wakeUps.empty()) {
    double sum = 0;
    for (double w : t.wakeUps) sum += w;
    char text[64];
    std::snprintf(text, sizeof text, "%.0f / %.2f", Percentile(t.wakeUps, 0.5), sum / double(t.wakeUps.size()));
    wakeUps = text;
  }
  auto harness = [](const Harness& h) {
    char text[64];
    std::snprintf(text, sizeof text, h.ran ? "%.0f (%.0f..%.0f)" : "-", h.mean, h.mean - h.half, h.mean + h.half);
    return std::string(text);
  };
  char line[1024];
  std::snprintf(line, sizeof line,
                "| %d x %d | %s | %s | %s | %ld / %ld | %.0f | %.2f %% | %.1f %% | %.2f / %.2f / %.2f / %.2f / %.2f "
                "| %.1f | %s | %s | %s | %s |",
                row.columns, row.rows, row.fast ? "FAST STRONG" : "STRONG", row.busy ? "busy" : "alone",
                row.build.c_str(), ended, playing, ended ? sum / double(ended) : 0.0,
                checked ? 100.0 * double(chosen) / double(checked) : 0.0, share(t.steps[2] + t.steps[3]),
                Percentile(t.latencies, 0.5) / 1000.0, Percentile(t.latencies, 0.9) / 1000.0,
                Percentile(t.latencies, 0.99) / 1000.0, Percentile(t.latencies, 0.999) / 1000.0,
                Percentile(t.latencies, 1.0) / 1000.0, bare > 0 ? Percentile(t.latencies, 0.5) / bare : 0.0,
                harness(fast).c_str(), modelled ? harness(model).c_str() : "not available", loadBefore.c_str(),
                wakeUps.c_str());
  return line;
}

void RunRow(Bench* b, const Row& row) {
  std::string loadBefore = Uptime();
  std::vector<Child> busy;
  if (row.busy) {
    for (int i = 0; i < b->options.busy; ++i) {
      busy.emplace_back();
      StartChild(&busy.back(), {"/proc/self/exe", "--busy"});
    }
  }
  double bare = BareMedian(b);
  Tally t;
  for (int r = 0; r < b->options.runs; ++r) RunOnce(b, row, &t);
  std::string loadAfter = Uptime();
  for (Child& c : busy) SignalChild(c, SIGKILL);
  for (Child& c : busy) WaitChild(&c);
  std::vector<double> lags(t.lags.begin(), t.lags.end());
  int lag = int(Percentile(lags, 0.5));
  // A real game that outlives the cap is set beside the harness games that
  // place as many pieces.
  std::vector<double> capped(t.cappedPieces.begin(), t.cappedPieces.end());
  long cap = long(Percentile(capped, 0.5));
  long games = row.rows <= 14 ? 400 : 20;
  Harness fast = RunHarness(row, {}, games, cap);
  bool modelled = HarnessModels(row.build);
  Harness model;
  if (modelled)
    model = RunHarness(row, {"--pacing", row.fast ? "fast" : "steps", "--lag", std::to_string(lag)},
                       games, cap);
  b->summary.push_back(PrintRow(row, t, bare, loadBefore, loadAfter, fast, model, modelled, lag, cap));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare-echo") == 0) {
    ServeBareEcho();
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--busy") == 0) {
    volatile uint64_t spin = 0;
    for (;;) spin = uint64_t(spin) + 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Bench b;
  if (!ParseOptions(argc, argv, &b.options)) return 5;
  OwnBus bus;
  PrivateDisplay display;
  if (!bus.ok() || display.name().empty()) {
    std::fprintf(stderr, "bench-live: no bus or no display of its own\n");
    return 1;
  }
  b.bus = &bus;
  b.display = &display;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);  // the bare echo's and ours
  b.dataHome = MakeDir("data");
  if (b.dataHome.empty() || sd_bus_open_user(&b.client) < 0) {
    std::fprintf(stderr, "bench-live: no data directory or no bus connection\n");
    return 1;
  }
  std::printf("The real Stakko and Player at level 17; each run capped at %d s, %d run(s) a row\n", b.options.cap,
              b.options.runs);
  for (const std::string& board : b.options.boards) {
    Row row;
    if (std::sscanf(board.c_str(), "%dx%d", &row.columns, &row.rows) != 2) continue;
    for (const std::string& player : b.options.players) {
      row.fast = player == "fast";
      for (const std::string& load : b.options.loads) {
        row.busy = load == "busy";
        for (const std::string& build : b.options.builds) {
          row.build = build;
          RunRow(&b, row);
        }
      }
    }
  }
  std::printf("\n| board | Player | load | tree | games over / playing at the cap | lines a game | landed where "
              "chosen | moves 2+ fall steps after \"Y\" | NEWP to DROP ms: median / p90 / p99 / p99.9 / max | median "
              "in bare round trips | harness, moves at the entry row | harness, pacing and lag modelled | machine "
              "at the start | Player wake-ups a piece, median / mean |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const std::string& line : b.summary) std::printf("%s\n", line.c_str());
  sd_bus_flush_close_unref(b.client);
  rmdir((b.dataHome + "/stakko").c_str());
  rmdir(b.dataHome.c_str());
  return 0;
}
