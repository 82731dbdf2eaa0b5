// The game as a server, measured from client processes on the bus:
//   - the round trip of "X" through Stakko's command port, beside a bare
//     sd-bus call (Peer.Ping) to the same Stakko connection, in the same run;
//   - commands answered per second with 8 client processes at once while
//     pieces fall at the fastest level;
//   - Stakko's resident memory, and the time from its start to the first
//     piece (the first command answered, which the loop takes only after
//     drawing it);
//   - how many pieces the real Player (FAST RECURS) places at level 17 (a
//     row every millisecond) before the game ends, median of 5 games,
//     counted by a monitor of the bus that sees every "DROP";
//   - a flood: one client posting "X" without pause over 8 connections
//     (direct links to the game, or through the bus daemon) while pieces
//     fall at level 16; the lateness of the fall steps (seen as the "TOP"
//     notices' spacing beyond 10 ms) and a second client's answer times,
//     beside the same without the flood; with the link on, and once more
//     with everything through the bus.
// Needs a display (scripts/bench runs it under Xvfb) and a session bus.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bare_bus.h"
#include "messaging/bus_post.h"
#include "messaging/exec.h"
#include "messaging/posting.h"
#include "messaging/rexx.h"
#include "tests/support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One command through our layer; rm_Result1, or -1 when the port is missing.
int32_t Command(MsgPort* reply, const std::string& port, const char* text) {
  RexxMsg* m = CreateRexxMsg(reply, nullptr, "bench");
  m->rm_Args[0] = CreateArgstring(text, std::strlen(text));
  m->rm_Action = RXCOMM;
  int32_t rc = -1;
  if (PostToPort(port.c_str(), &m->rm_Node)) {
    WaitPort(reply);
    GetMsg(reply);
    rc = m->rm_Result1;
  }
  DeleteArgstring(m->rm_Args[0]);
  DeleteRexxMsg(m);
  return rc;
}

// The game as the desktop starts it, with these tool types (and env set
// for it, as for StartChild); pid -1 when it could not be started.
Child StartStakko(const std::string& port, int level, Clock::time_point* started,
                  const std::vector<std::string>& env = {}) {
  Child game;
  std::string dir = "/tmp/stakko-bench-" + std::to_string(getpid());
  std::string mkdir = "mkdir -p " + dir;
  if (std::system(mkdir.c_str()) != 0) return game;
  std::ofstream(dir + "/stakko.desktop") << "[Desktop Entry]\nX-Stakko-Program=stakko\nX-Stakko-ToolTypes=PORTNAME="
                                         << port << ";LEVEL=" << level << "\n";
  *started = Clock::now();
  // Its best scores in that directory too, never in the user's file.
  std::vector<std::string> all = {"STAKKO_ICON=" + dir + "/stakko.desktop", "XDG_DATA_HOME=" + dir};
  all.insert(all.end(), env.begin(), env.end());
  StartChild(&game, {STAKKO_BIN}, all);
  return game;
}

void Stop(Child* game, MsgPort* reply, const std::string& port) {
  Command(reply, port, "QUIT");
  WaitChild(game);
}

// The unique bus name now owning the port's name.
std::string OwnerOf(sd_bus* bus, const std::string& port) {
  std::string name = "stakko.Port.p";
  for (unsigned char c : port) {
    char hex[4];
    if (std::isalnum(c)) name += char(c);
    else std::snprintf(hex, sizeof hex, "_%02x", c), name += hex;
  }
  return NameOwner(bus, name);
}

// A client process: Each commands, one after another; prints how many were
// answered. A fresh process, since a forked copy of one with threads has
// none of its threads.
int RunClient(const std::string& port, int each) {
  MsgPort* own = CreateMsgPort();
  int answered = 0;
  for (int i = 0; i < each; ++i) answered += Command(own, port, "COLUMNS") == 10;
  std::printf("%d\n", answered);
  DeleteMsgPort(own);
  return 0;
}

// Watches every Post on the bus through a monitor connection (the bus hands
// it a copy of each) and counts the texts the Player and the game exchange.
struct PostWatch {
  sd_bus* bus = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<long> drops{0}, newps{0}, connects{0};
  std::atomic<int64_t> lastNewp{0};  // steady clock, nanoseconds
};

int OnWatched(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* w = static_cast<PostWatch*>(data);
  uint32_t action;
  const void* bytes = nullptr;
  size_t length = 0;
  if (sd_bus_message_is_method_call(m, nullptr, "Post") && sd_bus_message_read(m, "u", &action) > 0 &&
      sd_bus_message_read_array(m, 'y', &bytes, &length) >= 0) {
    std::string text(static_cast<const char*>(bytes), length);
    if (text == "DROP") w->drops++;
    if (text == "NEWP") {
      w->newps++;
      w->lastNewp = Clock::now().time_since_epoch().count();
    }
    if (text.rfind("CONNECT", 0) == 0) w->connects++;
  }
  return 1;  // a monitor never answers
}

bool StartWatch(PostWatch* w) {
  if (sd_bus_open_user(&w->bus) < 0) return false;
  sd_bus_add_filter(w->bus, nullptr, OnWatched, w);
  sd_bus_error error = {nullptr, nullptr, 0};
  int rc = sd_bus_call_method(w->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.Monitoring", "BecomeMonitor", &error, nullptr, "asu", 1,
                              "type='method_call',interface='stakko.Port1',member='Post'", 0u);
  sd_bus_error_free(&error);
  if (rc < 0) return false;
  w->thread = std::thread([w] {
    while (!w->stop) {
      int r = sd_bus_process(w->bus, nullptr);
      if (r < 0) return;
      if (r == 0) sd_bus_wait(w->bus, 100000);
    }
  });
  return true;
}

void StopWatch(PostWatch* w) {
  w->stop = true;
  if (w->thread.joinable()) w->thread.join();
  sd_bus_flush_close_unref(w->bus);
}

// One game of the real Player against the real Stakko at level 17: the
// pieces it dropped before the game ended (a game still going after
// kPieceCap of them is ended there); -1 when something did not start. Both
// with STAKKO_DIRECT=0, so that all between them passes the bus daemon,
// where the monitor sees it (bench-live follows the game over the link).
constexpr long kPieceCap = 3000;

long PlayerGameAtLevel17(MsgPort* reply, const std::string& port, PostWatch* watch) {
  Clock::time_point started;
  Child game = StartStakko(port, 16, &started, {"STAKKO_DIRECT=0"});
  while (Command(reply, port, "P") < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  long connects = watch->connects, drops = watch->drops;
  // A name of each game's Player (the one before may still hold its own),
  // short: the Player sends at most 21 characters of it with "CONNECT".
  static int games = 0;
  Child player;
  StartChild(&player, {STAKKO_PLAYER_BIN, "FAST", "RECURS", "HOSTNAME=" + port,
                       "PORTNAME=" + UniqueName("player" + std::to_string(++games))},
             {"STAKKO_DIRECT=0"});
  for (int i = 0; i < 10000 && watch->connects == connects; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // "+" raises the level from 16 to 17 before "space" starts the fall.
  std::string keys = "w=$(xdotool search --sync --pid " + std::to_string(game.pid) +
                     " | head -1) && xdotool windowfocus --sync $w key plus space";
  bool pressed = std::system(keys.c_str()) == 0;
  long result = -1;
  if (pressed) {
    // A piece lives a few milliseconds at this speed: two seconds without a
    // new one is game over.
    watch->lastNewp = Clock::now().time_since_epoch().count();
    auto deadline = Clock::now() + std::chrono::minutes(10);
    while (Clock::now() < deadline && watch->drops - drops < kPieceCap &&
           Clock::now().time_since_epoch().count() - watch->lastNewp < int64_t(2000000000))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    result = watch->drops - drops;
  }
  Stop(&game, reply, port);
  WaitChild(&player);
  return result;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[size_t(q * double(v.size() - 1))];
}

// The flood: one process posting "X" to the port over 8 connections of its
// own, each keeping kFloodInFlight calls out (a new one as each is
// answered), until its standard input closes; prints the answers it got.
// Raw sd-bus calls, so nothing of the client's own slows it. Its
// connections go through the bus daemon, or are direct: sd-bus peer to peer
// to the socket the game's DirectAddress names, each introduced with the
// unique name of a bus connection of the flood's own (one a link: the game
// keeps one link a peer), as the link's contract has a program that
// connects do.
constexpr int kFloodConnections = 8, kFloodInFlight = 64;

enum class FloodVia { None, Bus, Direct };

struct FloodConnection {
  sd_bus* bus = nullptr;   // the one posted on: a bus connection, or a link to the game
  sd_bus* name = nullptr;  // a link's: the bus connection whose unique name introduced it
  int out = 0;
  long answered = 0;
};

int OnFloodAnswer(sd_bus_message*, void* data, sd_bus_error*) {
  auto* c = static_cast<FloodConnection*>(data);
  c->out--;
  c->answered++;
  return 1;
}

// destination: the game's unique name on the bus; nullptr on a link.
bool SendX(FloodConnection* c, const char* destination) {
  sd_bus_message* m = nullptr;
  bool sent = sd_bus_message_new_method_call(c->bus, &m, destination, kPortPath, kPortInterface, "Post") >= 0 &&
              sd_bus_message_append(m, "u", RXCOMM) >= 0 && sd_bus_message_append_array(m, 'y', "X", 1) >= 0 &&
              sd_bus_message_append(m, "b", 1) >= 0 &&
              sd_bus_call_async(c->bus, nullptr, m, OnFloodAnswer, c, 0) >= 0;
  sd_bus_message_unref(m);
  if (sent) c->out++;
  return sent;
}

// The game's direct address, asked through the bus; empty when it offers none.
std::string DirectAddressOf(sd_bus* bus, const std::string& owner) {
  sd_bus_message* reply = nullptr;
  const char* address = nullptr;
  std::string result;
  if (sd_bus_call_method(bus, owner.c_str(), kPortPath, kPortInterface, "DirectAddress", nullptr, &reply, "") >= 0 &&
      sd_bus_message_read(reply, "s", &address) > 0 && address)
    result = address;
  sd_bus_message_unref(reply);
  return result;
}

// A link to the game at address, introduced with the unique name of a bus
// connection of its own; false, said on standard error, when it cannot be made.
bool OpenFloodLink(const std::string& address, FloodConnection* c) {
  const char* me = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  bool up = sd_bus_open_user(&c->name) >= 0 && sd_bus_get_unique_name(c->name, &me) >= 0 &&
            sd_bus_new(&c->bus) >= 0 && sd_bus_set_address(c->bus, address.c_str()) >= 0 &&
            sd_bus_start(c->bus) >= 0 &&
            sd_bus_call_method(c->bus, nullptr, kPortPath, kPortInterface, "Introduce", &error, nullptr, "s", me) >= 0;
  if (!up)
    std::fprintf(stderr, "bench-game: the flood's link to %s: %s\n", address.c_str(),
                 error.message ? error.message : "not made");
  sd_bus_error_free(&error);
  return up;
}

int RunFlood(const std::string& port, FloodVia via) {
  FloodConnection conns[kFloodConnections];
  sd_bus* asker = nullptr;
  if (sd_bus_open_user(&asker) < 0) return 1;
  std::string owner = OwnerOf(asker, port);
  if (owner.empty()) return 1;
  std::string address = via == FloodVia::Direct ? DirectAddressOf(asker, owner) : "";
  if (via == FloodVia::Direct && address.empty()) {
    std::fprintf(stderr, "bench-game: the game offers no direct link\n");
    return 1;
  }
  for (FloodConnection& c : conns)
    if (via == FloodVia::Direct ? !OpenFloodLink(address, &c) : sd_bus_open_user(&c.bus) < 0) return 1;
  const char* destination = via == FloodVia::Direct ? nullptr : owner.c_str();
  for (;;) {
    pollfd fds[kFloodConnections + 1];
    for (int i = 0; i < kFloodConnections; ++i) {
      FloodConnection& c = conns[i];
      while (c.out < kFloodInFlight && SendX(&c, destination)) {
      }
      while (sd_bus_process(c.bus, nullptr) > 0) {
      }
      fds[i] = pollfd{sd_bus_get_fd(c.bus), short(sd_bus_get_events(c.bus)), 0};
    }
    fds[kFloodConnections] = pollfd{STDIN_FILENO, POLLIN, 0};
    if (poll(fds, kFloodConnections + 1, 1000) < 0) return 1;
    if (fds[kFloodConnections].revents) break;  // the bench closed our input
  }
  long answered = 0;
  for (FloodConnection& c : conns) {
    answered += c.answered;
    sd_bus_flush_close_unref(c.bus);
    sd_bus_flush_close_unref(c.name);
  }
  sd_bus_flush_close_unref(asker);
  std::printf("%ld\n", answered);
  return 0;
}

// The notices of one game at level 16, on a thread of their own: the time
// of each "TOP" (one per fall step), and a new game every five pieces, so
// the stack never reaches the top.
struct NoticeTaker {
  std::string game, name;
  std::thread thread;
  std::atomic<bool> ready{false}, stop{false};
  Task* task = nullptr;
  std::vector<Clock::time_point> tops;  // the thread's until it is joined
};

void TakeNotices(NoticeTaker* t) {
  t->task = FindTask(nullptr);
  MsgPort* port = CreateMsgPort();
  MsgPort* reply = CreateMsgPort();
  port->mp_Node.ln_Name = const_cast<char*>(t->name.c_str());
  AddPort(port);
  std::string connect = "CONNECT " + t->name;
  Command(reply, t->game, connect.c_str());
  Command(reply, t->game, "TOP");
  t->ready = true;
  int pieces = 0;
  while (!t->stop) {
    Wait((1u << port->mp_SigBit) | SIGBREAKF_CTRL_C);
    bool restart = false;
    while (Message* m = GetMsg(port)) {
      auto* rexx = reinterpret_cast<RexxMsg*>(m);
      const char* text = rexx->rm_Args[0] ? rexx->rm_Args[0] : "";
      if (std::strcmp(text, "TOP") == 0) t->tops.push_back(Clock::now());
      if (std::strcmp(text, "NEWP") == 0 && ++pieces % 5 == 0) restart = true;
      rexx->rm_Result1 = 0;
      ReplyMsg(m);
    }
    if (restart) Command(reply, t->game, "RESTART");
  }
  Command(reply, t->game, "DISCONNECT");
  RemPort(port);
  while (Message* m = GetMsg(port)) ReplyMsg(m);
  DeleteMsgPort(port);
  DeleteMsgPort(reply);
}

std::string LoadAverage() {
  std::string text = FileText("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// Whether this process and the game it starts use the direct link: as
// their environment has it (STAKKO_DIRECT, XDG_RUNTIME_DIR).
bool LinkOn() {
  const char* off = std::getenv("STAKKO_DIRECT");
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return !(off && std::strcmp(off, "0") == 0) && dir && dir[0] == '/';
}

const char* FloodName(FloodVia via) {
  return via == FloodVia::None ? "without a flood"
         : via == FloodVia::Direct ? "the flood on 8 direct links"
                                   : "the flood on 8 connections through the bus daemon";
}

// One measurement at level 16, with or without the flood: fall-step
// lateness (each "TOP" after the one before, beyond the 10 ms step) and a
// second client's answer time for "COLUMNS", over a few seconds. The
// second client is this process's main task, and the notices go to a port
// of another of its tasks: both over the link when this process has it.
// Returns the lateness p99, ms.
double MeasureFlood(MsgPort* reply, const std::string& port, FloodVia via, double unflooded) {
  std::string loadBefore = LoadAverage();
  Clock::time_point started;
  Child game = StartStakko(port, 16, &started);
  while (Command(reply, port, "P") < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  NoticeTaker taker;
  taker.game = port;
  taker.name = UniqueName("notices");
  taker.thread = std::thread(TakeNotices, &taker);
  while (!taker.ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string keys = "w=$(xdotool search --sync --pid " + std::to_string(game.pid) +
                     " | head -1) && xdotool windowfocus --sync $w key space";
  bool falling = std::system(keys.c_str()) == 0;
  Child flooder;
  const char* way = via == FloodVia::Direct ? "direct" : "bus";
  if (via != FloodVia::None)
    StartChild(&flooder, {"/proc/self/exe", "--flood", port, way}, {}, {.in = Io::Pipe, .out = Io::Pipe});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood under way
  std::vector<double> answers;
  auto until = Clock::now() + std::chrono::seconds(8);
  while (Clock::now() < until) {
    auto t0 = Clock::now();
    Command(reply, port, "COLUMNS");
    answers.push_back(Micros(Clock::now() - t0) / 1000);
  }
  long flooded = 0;
  if (via != FloodVia::None) {
    close(flooder.in);
    flooder.in = -1;
    flooded = std::atol(ReadLine(flooder.out, -1).c_str());
    WaitChild(&flooder);
  }
  taker.stop = true;
  Signal(taker.task, SIGBREAKF_CTRL_C);
  taker.thread.join();
  Stop(&game, reply, port);
  std::vector<double> late;
  for (size_t i = 1; i < taker.tops.size(); ++i) late.push_back(std::max(0.0, Micros(taker.tops[i] - taker.tops[i - 1]) / 1000 - 10));
  double lateP99 = Percentile(late, 0.99), answerP99 = Percentile(answers, 0.99);
  std::printf("level 16, link %s, %s (load average %s at the start): %zu fall steps, lateness p50 %.2f ms, p99 "
              "%.2f ms, max %.2f ms",
              LinkOn() ? "on" : "off", FloodName(via), loadBefore.c_str(), taker.tops.size(), Percentile(late, 0.5),
              lateP99, Percentile(late, 1));
  if (via != FloodVia::None)
    std::printf(" (%+.2f ms against the run without, goal at most +1)", lateP99 - unflooded);
  std::printf("; second client's \"COLUMNS\" %zu answers, p50 %.2f ms, p99 %.2f ms%s%s\n", answers.size(),
              Percentile(answers, 0.5), answerP99, via != FloodVia::None ? " (goal p99 <= 2)" : "",
              falling ? "" : " (no xdotool: not falling)");
  if (via != FloodVia::None)
    std::printf("  the flood: %ld \"X\" answered over %d connections%s\n", flooded, kFloodConnections,
                flooded > 0 ? "" : " (the flood did not start)");
  return lateP99;
}

// The flood's figures with the link as this process's environment has it:
// without a flood, the flood on direct links where there are any, and the
// same flood through the bus daemon.
void MeasureFloods(MsgPort* reply, const std::string& port) {
  double unflooded = MeasureFlood(reply, port, FloodVia::None, 0);
  if (LinkOn()) MeasureFlood(reply, port, FloodVia::Direct, unflooded);
  MeasureFlood(reply, port, FloodVia::Bus, unflooded);
}

// The same once more with everything through the bus (STAKKO_DIRECT=0 for
// this program and the game): a run of this program of its own, as the
// layer reads the variable once.
void MeasureFloodsThroughTheBus() {
  if (!LinkOn()) return;
  std::fflush(stdout);
  Child again;
  if (StartChild(&again, {"/proc/self/exe", "--floods-here"}, {"STAKKO_DIRECT=0"})) WaitChild(&again, -1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--client") == 0) return RunClient(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "--flood") == 0)
    return RunFlood(argv[2], std::strcmp(argv[3], "direct") == 0 ? FloodVia::Direct : FloodVia::Bus);
  if (argc == 2 && (std::strcmp(argv[1], "--flood-only") == 0 || std::strcmp(argv[1], "--floods-here") == 0)) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    MsgPort* reply = CreateMsgPort();
    std::string port = "bench-game-" + std::to_string(getpid());
    MeasureFloods(reply, port);
    DeleteMsgPort(reply);
    if (std::strcmp(argv[1], "--flood-only") == 0) MeasureFloodsThroughTheBus();
    return 0;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  MsgPort* reply = CreateMsgPort();
  std::string port = "bench-game-" + std::to_string(getpid());

  // Start-up time and memory, over a few starts.
  std::vector<double> startup;
  long rss = 0;
  for (int run = 0; run < 5; ++run) {
    Clock::time_point started;
    Child game = StartStakko(port, 3, &started);
    while (Command(reply, port, "P") < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    startup.push_back(Micros(Clock::now() - started) / 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rss = ResidentKiB(game.pid);
    Stop(&game, reply, port);
  }
  std::printf("start to first piece: median %.1f ms over %zu starts\n", Median(startup), startup.size());
  std::printf("resident memory of a running Stakko: %ld KiB\n", rss);

  // Round trips, ours and bare, interleaved.
  Clock::time_point started;
  Child game = StartStakko(port, 3, &started);
  while (Command(reply, port, "P") < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 1;
  std::string owner = OwnerOf(bus, port);
  std::vector<double> ours, bare;
  for (int i = 0; i < 4000; ++i) {
    auto t0 = Clock::now();
    Command(reply, port, "X");
    auto t1 = Clock::now();
    sd_bus_message* r = nullptr;
    sd_bus_call_method(bus, owner.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, &r, "");
    auto t2 = Clock::now();
    sd_bus_message_unref(r);
    if (i >= 200) ours.push_back(Micros(t1 - t0)), bare.push_back(Micros(t2 - t1));
  }
  double a = Median(ours), b = Median(bare);
  std::printf("round trip of \"X\": ours %.1f us, bare sd-bus %.1f us, ratio %.2f (goal <= 1.25)\n", a, b, a / b);
  sd_bus_unref(bus);
  Stop(&game, reply, port);

  // Eight clients at once while pieces fall at level 16 (10 ms a row) and,
  // once a level key has raised it, faster.
  game = StartStakko(port, 16, &started);
  while (Command(reply, port, "P") < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string keys = "w=$(xdotool search --sync --pid " + std::to_string(game.pid) +
                     " | head -1) && xdotool windowfocus --sync $w key space plus";
  bool fastest = std::system(keys.c_str()) == 0;
  std::printf("falling at level %s\n", fastest ? "17 (1 ms a row)" : "16 (10 ms a row; no xdotool)");
  constexpr int Clients = 8, Each = 3000;
  std::vector<Child> clients(Clients);
  auto t0 = Clock::now();
  for (Child& client : clients)
    StartChild(&client, {"/proc/self/exe", "--client", port, std::to_string(Each)}, {}, {.out = Io::Pipe});
  int total = 0;
  for (Child& client : clients) {
    if (client.out >= 0) total += std::atoi(ReadLine(client.out, -1).c_str());
    WaitChild(&client);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("8 clients at once: %d of %d commands answered, %.0f commands/s\n", total, Clients * Each,
              total / seconds);
  Stop(&game, reply, port);

  PostWatch watch;
  if (!fastest || !StartWatch(&watch)) {
    std::printf("the Player at level 17: not measured (no xdotool or no bus monitor)\n");
  } else {
    std::vector<double> placed;
    std::string line;
    for (int g = 0; g < 5; ++g) {
      long pieces = PlayerGameAtLevel17(reply, port, &watch);
      if (pieces >= 0) placed.push_back(double(pieces));
      line += (g ? ", " : "") + std::to_string(pieces);
    }
    std::printf("the Player (FAST RECURS) at level 17: pieces placed before the game ended, median %.0f of 5 games "
                "(%s; a game is ended at %ld; through the bus)\n",
                Median(placed), line.c_str(), kPieceCap);
    StopWatch(&watch);
  }
  MeasureFloods(reply, port);
  DeleteMsgPort(reply);
  MeasureFloodsThroughTheBus();
  return 0;
}
