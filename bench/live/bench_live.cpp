// The real Stakko and the real Player at the top speed, on a bus and a
// display of the benchmark's own (its own dbus-daemon and Xvfb, each in a
// session of its own, as a desktop's run apart from a terminal): the game
// started from its desktop entry with the board size in its tool types,
// raised to level 17 with the + key and started with space; after each game
// over, / + and space begin the next. The game's own trace (never a client
// of the game, never posting to it), or a monitor of the bus, or both set
// side by side, records every piece; the game's own scores file gives each
// game's lines. Beside each table row: the bare bus round trip under the
// same load, and the self-play harness's figures for the same board. Prints
// figures; asserts nothing.
#include <limits.h>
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/live/game_trace.h"
#include "bench/live/observer.h"
#include "bench/live/player_trace.h"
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
    "  --loads LIST         of alone, here (busy processes in the benchmark's session, which\n"
    "                       is the game's), apart (in a session of their own), busy (here\n"
    "                       and apart); alone,busy\n"
    "  --busy N             busy-loop processes beside the busy rows (one per core)\n"
    "  --programs LIST      of here (the game and the Player in the benchmark's session),\n"
    "                       apart (each in a session of its own, as scripts/play starts\n"
    "                       them); here\n"
    "  --link LIST          of on (the programs as they are: the direct link once the bus\n"
    "                       has introduced them) and off (STAKKO_DIRECT=0 for both: all\n"
    "                       through the bus); given both, each row runs both ways in turn\n"
    "                       with the same programs; on\n"
    "  --eyes WHAT          trace (the game's own trace), monitor (a monitor of the bus) or\n"
    "                       both (the figures from the trace, and every piece of the two\n"
    "                       set side by side, for a run where all goes through the bus);\n"
    "                       trace\n"
    "  --env NAME=VALUE     set for the game and the Player (repeatable)\n"
    "  --trace              the Player's reaction trace of each run (STAKKO_PLAYER_TRACE):\n"
    "                       the wake-ups a piece took, and its own NEWP to DROP\n"
    "  --short              --cap 20, for a look that the whole chain works\n";

enum class Eyes { Trace, Monitor, Both };

struct Options {
  std::vector<std::string> builds;
  int cap = 600;
  int runs = 1;
  int games = 20;
  std::vector<std::string> boards = {"10x14", "10x25"};
  std::vector<std::string> players = {"strong", "fast"};
  std::vector<std::string> loads = {"alone", "here", "apart"};
  std::vector<std::string> programs = {"here"};
  std::vector<std::string> links = {"on"};
  Eyes eyes = Eyes::Trace;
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
    else if (a == "--programs") o->programs = SplitList(v);
    else if (a == "--link") o->links = SplitList(v);
    else if (a == "--eyes" && (v == "trace" || v == "monitor" || v == "both"))
      o->eyes = v == "trace" ? Eyes::Trace : v == "monitor" ? Eyes::Monitor : Eyes::Both;
    else if (a == "--eyes") {
      std::fprintf(stderr, "bench-live: --eyes is trace, monitor or both, not %s\n", v.c_str());
      return false;
    }
    else if (a == "--busy") o->busy = std::max(0, std::atoi(v.c_str()));
    else if (a == "--env") o->env.push_back(v);
    else {
      std::fprintf(stderr, "bench-live: unknown option %s\n%s", a.c_str(), Usage);
      return false;
    }
  }
  if (o->builds.empty()) o->builds.push_back(STAKKO_BUILD_DIR);
  std::vector<std::string> loads;
  for (const std::string& load : o->loads) {
    if (load == "busy") loads.insert(loads.end(), {"here", "apart"});
    else if (load == "alone" || load == "here" || load == "apart") loads.push_back(load);
    else {
      std::fprintf(stderr, "bench-live: no load %s\n%s", load.c_str(), Usage);
      return false;
    }
  }
  o->loads = loads;
  for (const std::string& where : o->programs)
    if (where != "here" && where != "apart") {
      std::fprintf(stderr, "bench-live: no place %s for the programs\n%s", where.c_str(), Usage);
      return false;
    }
  for (const std::string& link : o->links)
    if (link != "on" && link != "off") {
      std::fprintf(stderr, "bench-live: --link is on or off, not %s\n%s", link.c_str(), Usage);
      return false;
    }
  return true;
}

// Where a row's busy processes run: none; in the benchmark's session, the
// game's unless the programs run apart (a build in the terminal the game was
// started from); in a session of their own (a build in another terminal).
// The kernel's autogroups share the processor between sessions first.
enum class Load { Alone, Here, Apart };

// One row of the table: a board, a Player, a load and where the programs run.
struct Row {
  int32_t columns = 10, rows = 25;
  bool fast = false;
  Load load = Load::Alone;
  bool programsApart = false;  // the game and the Player each in a session of its own
  bool direct = true;          // false: STAKKO_DIRECT=0 for both programs, all through the bus
  std::string build;  // the tree whose programs run
  const char* LoadName() const {
    return load == Load::Alone  ? "alone"
           : load == Load::Here ? "busy, in the benchmark's session"
                                : "busy, in a session of its own";
  }
  const char* ProgramsName() const {
    return programsApart ? "each in a session of its own" : "in the benchmark's session";
  }
  std::string Name() const {
    return std::to_string(columns) + " x " + std::to_string(rows) + ", " + (fast ? "FAST STRONG" : "STRONG") +
           ", " + LoadName() + ", programs " + ProgramsName() + ", " + (direct ? "link on" : "link off") + ", " +
           build;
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
  std::vector<double> monitorLatencies;  // NEWP to DROP as a monitor saw them, where one watched beside the trace
  SightsCompared compared;             // the trace (A) against the monitor (B), where both watched
  // From the Player's trace (--trace): per piece, the wake-ups from its
  // notice to its "DROP", and the time between them inside the Player (us).
  std::vector<double> wakeUps, traced;
  long gameSleeps = 0, gamePieces = 0, gameTops = 0;  // the game's main thread's sleeps over the runs' play, and its pieces and fall steps
  HopTimes hops;  // the same pieces in the game's trace beside the Player's: NEWP to DROP hop by hop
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

// A command line on the benchmark's display; its output.
std::string OnDisplay(const std::string& display, const std::string& command) {
  return Shell("DISPLAY=" + display + " " + command);
}

// The game's window on display, once it exists.
std::string WindowOf(const std::string& display, pid_t pid) {
  return OnDisplay(display, "xdotool search --sync --pid " + std::to_string(pid) + " 2>/dev/null | head -1");
}

void Press(const std::string& display, const std::string& window, const std::string& keys) {
  OnDisplay(display, "xdotool windowfocus --sync " + window + " key --delay 20 " + keys + " 2>/dev/null");
}

// Waits until the title says level 17 and no score (the keys have been
// taken); false after a minute or when the game has gone.
bool AwaitLevel17(const std::string& display, const std::string& window, const Child& game) {
  for (int i = 0; i < 3000 && ChildRunning(game); ++i) {
    if (OnDisplay(display, "xdotool getwindowname " + window + " 2>/dev/null") == "17 / 0") return true;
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

// This program, for the helpers it runs as itself.
std::string Self() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : "";
}

// A server of the benchmark's own (`--serve bus` or `--serve display`): this
// program again, in a session of its own (setsid), as a desktop's bus and
// display run apart from what a terminal starts. The helper starts the
// server, writes its address and keeps it until its input closes.
struct Server {
  Child helper;
  std::string address;  // the bus's address, or the display's name
};

bool StartServer(const char* what, Server* s) {
  if (!StartChild(&s->helper, {"setsid", Self(), "--serve", what}, {}, {.in = Io::Pipe, .out = Io::Pipe}))
    return false;
  std::string line = ReadLine(s->helper.out, 60000);
  if (line.empty() || line[0] == '<') return false;
  s->address = line;
  return true;
}

void StopServer(Server* s) { WaitChild(&s->helper, 60000); }  // its input closes: it ends the server

// The helper's side: starts the server, says where it is, keeps it until
// the benchmark closes our input.
int Serve(const char* what) {
  std::unique_ptr<OwnBus> bus;
  std::unique_ptr<PrivateDisplay> display;
  if (std::strcmp(what, "bus") == 0) bus = std::make_unique<OwnBus>();
  else display = std::make_unique<PrivateDisplay>();
  std::string address = bus ? bus->address() : display->name();
  if (address.empty()) return 1;
  std::printf("%s\n", address.c_str());
  std::fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  return 0;
}

// One row's busy processes: one busy loop per core, in the benchmark's
// session or together in one session of their own.
struct Busy {
  std::vector<Child> here;
  Child apart;  // `setsid self --busy-session N`, leading a process group of the busy loops
};

void StartBusy(const Row& row, int count, Busy* busy) {
  if (row.load == Load::Here) {
    busy->here.resize(size_t(count));
    for (Child& c : busy->here) StartChild(&c, {Self(), "--busy"});
  } else if (row.load == Load::Apart) {
    if (StartChild(&busy->apart, {"setsid", Self(), "--busy-session", std::to_string(count)}, {}, {.out = Io::Pipe}))
      ReadLine(busy->apart.out, 60000);  // "started": all of them are running
  }
}

void StopBusy(Busy* busy) {
  for (Child& c : busy->here) SignalChild(c, SIGKILL);
  for (Child& c : busy->here) WaitChild(&c);
  if (busy->apart.pid > 0) {
    kill(-busy->apart.pid, SIGKILL);  // the session's one process group
    WaitChild(&busy->apart);
  }
}

// The helper's side: the busy loops in this process's session, reaped by
// nobody until the benchmark kills the group.
int BusySession(int count) {
  std::vector<Child> loops(size_t(std::max(count, 0)));
  for (Child& c : loops) StartChild(&c, {Self(), "--busy"});
  std::printf("started\n");
  std::fflush(stdout);
  for (;;) pause();
}

// The session a process runs in, as a name for the figures.
std::string SessionOf(pid_t pid) {
  pid_t sid = getsid(pid);
  return sid < 0 ? "?" : std::to_string(sid);
}

struct Bench {
  Options options;
  std::string busAddress, display;  // the bus's address and the display's name
  pid_t busPid = -1, displayPid = -1;  // their helpers, each leading the server's session
  sd_bus* client = nullptr;  // asks the bus daemon only: owners and the bare echo
  std::string dataHome;
  int started = 0;
  std::vector<std::string> summary;  // one line of the closing table per row
};

// Adds what was seen of one run to the tally.
void Count(const Conversation& seen, Tally* t) {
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

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The sleeps of a process's main thread so far, as the system counts them
// (voluntary context switches); -1 when it cannot be read.
long MainThreadSleeps(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
  return -1;
}

// One run: a game process that plays games back to back until the cap.
// sayWhere: print which session each process runs in (loadSession the load's).
void RunOnce(Bench* b, const Row& row, Tally* t, bool sayWhere, const std::string& loadSession) {
  const Options& o = b->options;
  const bool byTrace = o.eyes != Eyes::Monitor, byMonitor = o.eyes != Eyes::Trace;
  int n = ++b->started;
  std::string port = "live" + std::to_string(getpid()) + "g" + std::to_string(n);
  std::string playerPort = "live" + std::to_string(getpid()) + "p" + std::to_string(n);
  std::string dir = MakeDir("icon");
  std::string tracePath = dir + "/game.trace";
  std::ofstream(dir + "/stakko.desktop") << "[Desktop Entry]\nType=Application\nName=Stakko\n"
                                         << "X-Stakko-Program=stakko\nX-Stakko-ToolTypes=COLUMNS=" << row.columns
                                         << ";ROWS=" << row.rows << ";LEVEL=16;PORTNAME=" << port << ";SCALE=1;\n";
  std::vector<std::string> env = o.env;
  if (!row.direct) env.push_back("STAKKO_DIRECT=0");  // after --env, so it holds
  const char* path = std::getenv("PATH");
  env.push_back("PATH=" + row.build + "/game:" + (path ? path : "/usr/bin:/bin"));
  env.push_back("XDG_DATA_HOME=" + b->dataHome);
  env.push_back("DISPLAY=" + b->display);
  if (byTrace) env.push_back("STAKKO_GAME_TRACE=" + tracePath);
  std::remove(ScoresPath(b->dataHome).c_str());
  const std::string playerTracePath = o.trace ? b->dataHome + "/trace" + std::to_string(n) : "";
  if (o.trace) env.push_back("STAKKO_PLAYER_TRACE=" + playerTracePath);
  std::vector<std::string> apart;  // before each program: where it runs
  if (row.programsApart) apart.push_back("setsid");

  Child game, player;
  Observer monitor;
  Conversation seen;
  seen.columns = row.columns;
  seen.rows = row.rows;
  seen.movesAtOnce = row.fast;
  const int64_t start = SteadyNanos();
  std::vector<std::string> launch = apart;
  launch.insert(launch.end(), {row.build + "/tools/launch/stakko-launch", dir + "/stakko.desktop"});
  bool ok = StartChild(&game, launch, env, {.out = Io::Log, .err = Io::Log}) &&
            AwaitOwner(b->client, "stakko.Port.p" + port, game) &&
            (!byMonitor ||
             StartObserver(&monitor, b->busAddress, "stakko.Port.p" + port, row.columns, row.rows, row.fast, start));
  std::vector<std::string> args = apart;
  args.insert(args.end(), {row.build + "/player/stakko-player", "STRONG", "HOSTNAME=" + port,
                           "PORTNAME=" + playerPort});
  if (row.fast) args.push_back("FAST");
  ok = ok && StartChild(&player, args, env, {.out = Io::Log, .err = Io::Log});
  auto connected = [&] { return byTrace ? TraceShowsConnect(tracePath) : monitor.connected.load(); };
  bool playing = false;
  for (int i = 0; ok && i < 6000 && !(playing = connected()) && ChildRunning(player); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string window = ok && playing ? WindowOf(b->display, game.pid) : "";
  ok = !window.empty();
  if (ok && sayWhere)
    std::printf("sessions: the benchmark %s, the game %s, the Player %s, the bus %s, the display %s, the load %s\n",
                SessionOf(getpid()).c_str(), SessionOf(game.pid).c_str(), SessionOf(player.pid).c_str(),
                SessionOf(b->busPid).c_str(), SessionOf(b->displayPid).c_str(), loadSession.c_str());
  if (ok) {
    Press(b->display, window, "plus");
    ok = AwaitLevel17(b->display, window, game);
  }
  long sleepsAtStart = -1, sleepsAtEnd = -1;
  if (ok) {
    sleepsAtStart = MainThreadSleeps(game.pid);
    Press(b->display, window, "space");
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
      Press(b->display, window, "slash plus");
      if (!AwaitLevel17(b->display, window, game)) break;
      Press(b->display, window, "space");
    }
    sleepsAtEnd = MainThreadSleeps(game.pid);
    Press(b->display, window, "Escape");  // a game under way is recorded as it ends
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
  if (byMonitor) StopObserver(&monitor);
  std::string error;
  bool read = byTrace && ReadGameTrace(tracePath, start, &seen, &error);
  if (byTrace && !read) std::fprintf(stderr, "bench-live: run %d: the game's trace: %s\n", n, error.c_str());
  if (!ok || gameEnd != 0 || playerEnd != 0 || (byTrace && !read)) {
    ++t->failedRuns;
    std::fprintf(stderr, "bench-live: run %d of %s: game %d, player %d\n%s%s", n, row.Name().c_str(), gameEnd,
                 playerEnd, game.Output().c_str(), player.Output().c_str());
  }
  const Conversation& counted = byTrace ? seen : monitor.seen;
  Count(counted, t);
  if (sleepsAtStart >= 0 && sleepsAtEnd >= sleepsAtStart) {
    t->gameSleeps += sleepsAtEnd - sleepsAtStart;
    t->gamePieces += long(counted.pieces.size());
    t->gameTops += long(counted.tops);
  }
  if (o.eyes == Eyes::Both) {
    for (const PieceSeen& p : monitor.seen.pieces)
      if (p.dropMicros >= 0) t->monitorLatencies.push_back(p.dropMicros - p.newpMicros);
    CompareSights(seen, monitor.seen, &t->compared);
  }
  if (o.trace) {
    std::vector<PlayerTraceLine> lines = ReadPlayerTrace(playerTracePath);
    for (const PlayerTraceLine& l : lines) {
      t->traced.push_back(l.dropPosted);
      if (l.wakeUps >= 0) t->wakeUps.push_back(l.wakeUps);
    }
    if (byTrace && read) JoinHops(seen, start, lines, &t->hops);
    std::remove(playerTracePath.c_str());
  }
  if (ok && !last.ended) {
    long pieces = 0;
    for (const PieceSeen& p : counted.pieces) pieces += p.game == counted.game;
    t->cappedPieces.push_back(pieces);
  }
  std::remove(game.log.c_str());
  std::remove(player.log.c_str());
  std::remove(tracePath.c_str());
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

// The trace against the monitor of the same runs: what differs, piece by
// piece, and how far apart the two saw the same messages.
void PrintCompared(const Tally& t, const double (&qs)[5]) {
  const SightsCompared& c = t.compared;
  std::printf("trace against monitor: %ld runs; pieces %ld in the trace, %ld on the wire, %ld set side by side; "
              "runs whose games differ in number: %ld\n",
              c.runs, c.piecesA, c.piecesB, c.compared, c.games);
  std::printf("  pieces that differ in:");
  long any = 0;
  for (int f = 0; f < SightsCompared::Fields; ++f) {
    std::printf("%s %s %ld", f ? "," : "", ComparedFields[f], c.differ[f]);
    any += c.differ[f];
  }
  std::printf("\n");
  for (const std::string& e : c.examples) std::printf("    %s\n", e.c_str());
  if (any == 0 && c.piecesA == c.piecesB) std::printf("  no difference\n");
  std::printf("NEWP to DROP, ms, as the monitor saw them:");
  for (double q : qs) std::printf(" %8.2f", Percentile(t.monitorLatencies, q) / 1000.0);
  std::printf("   (%zu drops)\n", t.monitorLatencies.size());
  const struct {
    const char* what;
    const std::vector<double>* v;
  } gaps[] = {{"NEWP, game to wire", &c.newp},
              {"first BOARD, game to wire", &c.board},
              {"Y return, game to wire", &c.answered},
              {"DROP, game to wire", &c.drop}};
  for (const auto& gap : gaps) {
    std::printf("  %-26s ms:", gap.what);
    const double at[] = {0.0, 0.5, 0.99, 1.0};
    for (double q : at) std::printf(" %8.3f", Percentile(*gap.v, q) / 1000.0);
    std::printf("   (min, median, p99, max; the monitor's time less the trace's)\n");
  }
}

// NEWP to DROP hop by hop, where the game's trace and the Player's were
// set side by side.
void PrintHops(const HopTimes& h, double bare) {
  if (h.joined == 0) return;
  std::printf("NEWP to DROP hop by hop, us (median / p90 / p99; %ld pieces of both traces, %ld lines of the "
              "Player's not joined):\n",
              h.joined, h.unjoined);
  double medians = 0;
  for (int i = 0; i < Hops; ++i) {
    double median = Percentile(h.parts[i], 0.5);
    medians += median;
    std::printf("  %-30s %8.1f %8.1f %8.1f\n", HopNames[i], median, Percentile(h.parts[i], 0.9),
                Percentile(h.parts[i], 0.99));
  }
  std::printf("  the medians together %.1f us, %.2f bare round trips\n", medians, bare > 0 ? medians / bare : 0.0);
  std::printf("NEWP to DROP by the Player's wake-ups, ms (share of pieces: median / p90 / p99):");
  size_t all = 0;
  for (const std::vector<double>& v : h.byWakeUps) all += v.size();
  for (int w = 0; w < HopTimes::WakeUpClasses; ++w) {
    const std::vector<double>& v = h.byWakeUps[w];
    if (v.empty()) continue;
    std::printf("  %d%s: %.1f%% %.2f / %.2f / %.2f", w + 1, w + 1 == HopTimes::WakeUpClasses ? "+" : "",
                100.0 * double(v.size()) / double(all), Percentile(v, 0.5) / 1000.0, Percentile(v, 0.9) / 1000.0,
                Percentile(v, 0.99) / 1000.0);
  }
  std::printf("\n");
}

// Prints the row's figures; returns its line of the closing table.
std::string PrintRow(const Row& row, Eyes eyes, const Tally& t, double bare, const std::string& loadBefore,
                     const std::string& loadAfter, const Harness& fast, const Harness& model, bool modelled, int lag,
                     long reach) {
  std::printf("\n== %s\n", row.Name().c_str());
  std::printf("machine: load average %s at the start, %s at the end\n", loadBefore.c_str(), loadAfter.c_str());
  std::printf("seen by %s\n", eyes == Eyes::Monitor ? "a monitor of the bus, each message as the daemon passes it on"
                                                      : "the game's trace, each message as the game meets it");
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
  if (eyes == Eyes::Both) PrintCompared(t, qs);
  if (t.gamePieces > 0)
    std::printf("the game's main thread: %.2f sleeps a piece, beside %.2f fall steps a piece (%ld sleeps over %ld "
                "pieces, from the first game's start to the last one's end)\n",
                double(t.gameSleeps) / double(t.gamePieces), double(t.gameTops) / double(t.gamePieces), t.gameSleeps,
                t.gamePieces);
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
    PrintHops(t.hops, bare);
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
                "| %d x %d | %s | %s | %s | %s | %s | %ld / %ld | %.0f | %.2f %% | %.1f %% | %.2f / %.2f / %.2f / %.2f / "
                "%.2f | %.1f | %s | %s | %s | %s |",
                row.columns, row.rows, row.fast ? "FAST STRONG" : "STRONG",
                row.load == Load::Alone ? "alone" : row.load == Load::Here ? "busy, same session" : "busy, own session",
                row.programsApart ? "own sessions" : "benchmark's", row.direct ? "on" : "off", row.build.c_str(), ended,
                playing,
                ended ? sum / double(ended) : 0.0,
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
  Busy busy;
  StartBusy(row, b->options.busy, &busy);
  double bare = BareMedian(b);
  Tally t;
  std::string loadSession = row.load == Load::Alone   ? "-"
                            : row.load == Load::Here ? SessionOf(busy.here.empty() ? -1 : busy.here[0].pid)
                                                     : SessionOf(busy.apart.pid);
  for (int r = 0; r < b->options.runs; ++r) RunOnce(b, row, &t, r == 0, loadSession);
  std::string loadAfter = Uptime();
  StopBusy(&busy);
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
  b->summary.push_back(PrintRow(row, b->options.eyes, t, bare, loadBefore, loadAfter, fast, model, modelled, lag, cap));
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
  if (argc > 2 && std::strcmp(argv[1], "--busy-session") == 0) return BusySession(std::atoi(argv[2]));
  if (argc > 2 && std::strcmp(argv[1], "--serve") == 0) return Serve(argv[2]);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Bench b;
  if (!ParseOptions(argc, argv, &b.options)) return 5;
  Server bus, display;
  if (!StartServer("bus", &bus) || !StartServer("display", &display)) {
    std::fprintf(stderr, "bench-live: no bus or no display of its own\n");
    return 1;
  }
  b.busAddress = bus.address;
  b.display = display.address;
  b.busPid = bus.helper.pid;
  b.displayPid = display.helper.pid;
  setenv("DBUS_SESSION_BUS_ADDRESS", b.busAddress.c_str(), 1);  // the bare echo's and ours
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
        row.load = load == "alone" ? Load::Alone : load == "here" ? Load::Here : Load::Apart;
        for (const std::string& where : b.options.programs) {
          row.programsApart = where == "apart";
          for (const std::string& build : b.options.builds) {
            row.build = build;
            for (const std::string& link : b.options.links) {
              row.direct = link == "on";
              RunRow(&b, row);
            }
          }
        }
      }
    }
  }
  std::printf("\n| board | Player | load | programs | link | tree | games over / playing at the cap | lines a game | landed where "
              "chosen | moves 2+ fall steps after \"Y\" | NEWP to DROP ms: median / p90 / p99 / p99.9 / max | median "
              "in bare round trips | harness, moves at the entry row | harness, pacing and lag modelled | machine "
              "at the start | Player wake-ups a piece, median / mean |\n|---|---|---|---|---|---|---|---|---|---|---|---|"
              "---|---|---|---|\n");
  for (const std::string& line : b.summary) std::printf("%s\n", line.c_str());
  sd_bus_flush_close_unref(b.client);
  StopServer(&display);
  StopServer(&bus);
  rmdir((b.dataHome + "/stakko").c_str());
  rmdir(b.dataHome.c_str());
  return 0;
}
