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
//     counted by a monitor of the bus that sees every "DROP".
// Needs a display (scripts/bench runs it under Xvfb) and a session bus.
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

// The game as the desktop starts it, with these tool types; pid -1 when it
// could not be started.
Child StartStakko(const std::string& port, int level, Clock::time_point* started) {
  Child game;
  std::string dir = "/tmp/stakko-bench-" + std::to_string(getpid());
  std::string mkdir = "mkdir -p " + dir;
  if (std::system(mkdir.c_str()) != 0) return game;
  std::ofstream(dir + "/stakko.desktop") << "[Desktop Entry]\nX-Stakko-Program=stakko\nX-Stakko-ToolTypes=PORTNAME="
                                         << port << ";LEVEL=" << level << "\n";
  *started = Clock::now();
  // Its best scores in that directory too, never in the user's file.
  StartChild(&game, {STAKKO_BIN}, {"STAKKO_ICON=" + dir + "/stakko.desktop", "XDG_DATA_HOME=" + dir});
  return game;
}

void Stop(Child* game, MsgPort* reply, const std::string& port) {
  Command(reply, port, "QUIT");
  WaitChild(game);
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The unique bus name now owning the port's name.
std::string OwnerOf(sd_bus* bus, const std::string& port) {
  std::string name = "stakko.Port.p";
  for (unsigned char c : port) {
    char hex[4];
    if (std::isalnum(c)) name += char(c);
    else std::snprintf(hex, sizeof hex, "_%02x", c), name += hex;
  }
  sd_bus_message* reply = nullptr;
  const char* owner = nullptr;
  std::string result;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", nullptr, &reply, "s", name.c_str()) >= 0 &&
      sd_bus_message_read(reply, "s", &owner) > 0)
    result = owner;
  sd_bus_message_unref(reply);
  return result;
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
// kPieceCap of them is ended there); -1 when something did not start.
constexpr long kPieceCap = 3000;

long PlayerGameAtLevel17(MsgPort* reply, const std::string& port, PostWatch* watch) {
  Clock::time_point started;
  Child game = StartStakko(port, 16, &started);
  while (Command(reply, port, "P") < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  long connects = watch->connects, drops = watch->drops;
  // A name of each game's Player (the one before may still hold its own),
  // short: the Player sends at most 21 characters of it with "CONNECT".
  static int games = 0;
  Child player;
  StartChild(&player, {STAKKO_PLAYER_BIN, "FAST", "RECURS", "HOSTNAME=" + port,
                       "PORTNAME=" + UniqueName("player" + std::to_string(++games))});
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--client") == 0) return RunClient(argv[2], std::atoi(argv[3]));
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
                "(%s; a game is ended at %ld)\n",
                Median(placed), line.c_str(), kPieceCap);
    StopWatch(&watch);
  }
  DeleteMsgPort(reply);
  return 0;
}
