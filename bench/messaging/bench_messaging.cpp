// Round trips of a command: (a) through our public port layer to another
// process (over the direct link between the two), (b) as a bare sd-bus
// method call of the same size to the same process through the bus daemon,
// side by side; the system calls and blocking handoffs of each, counted with
// strace; and in-process PutMsg/GetMsg/ReplyMsg between two threads. Prints
// medians and the ratio (a)/(b). Then the bare figures: one round trip five
// ways (the layer over the link and over the bus, bare sd-bus through the
// daemon and peer to peer, a bare unix socket), p50, p99 and p99.9, alone
// and beside one busy process per core, with the load average beside them.
//   bench-messaging [--bare] [--rounds N] [--busy N]
//     --bare      the bare figures alone
//     --rounds N  rounds of 2000 round trips of each way, taken in turn (10)
//     --busy N    busy processes beside the second set (one per core)
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bare_bus.h"
#include "bench/support/syscall_count.h"
#include "messaging/exec.h"
#include "messaging/rexx.h"
#include "tests/support/process.h"

namespace {

const std::string kText = "LEFT";

// Built from the peer's process id, so both processes arrive at the same name without exchanging
// it.
std::string PortName(pid_t peer) { return "bench-" + std::to_string(peer); }

// The peer's sockets of the bare figures, in the runtime directory both share.
std::string PeerSocket(pid_t peer, const char* what) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return std::string(dir ? dir : "/tmp") + "/bench-" + what + "-" + std::to_string(peer);
}

constexpr size_t kRawBytes = 64;

int Listen(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un where = {};
  where.sun_family = AF_UNIX;
  std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
  unlink(path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 4) != 0) return -1;
  return fd;
}

bool Exactly(bool reading, int fd, char* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t n = reading ? read(fd, bytes + done, size - done) : write(fd, bytes + done, size - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The floor: 64 bytes in, the same 64 out, on a bare unix socket.
void ServeRawEcho(int listenFd) {
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    char bytes[kRawBytes];
    while (Exactly(true, fd, bytes, sizeof bytes) && Exactly(false, fd, bytes, sizeof bytes)) {
    }
    close(fd);
  }
}

int OnPeerPost(sd_bus_message* call, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(call, "iayb", 0, 0, 0);
}
const sd_bus_vtable kPeerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Post", "uayb", "iayb", OnPeerPost, 0),
    SD_BUS_VTABLE_END,
};

// Bare sd-bus peer to peer: the same call, answered at once, with no daemon
// and no layer of ours.
void ServePeerEcho(int listenFd) {
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    sd_bus* bus = nullptr;
    sd_id128_t id;
    if (sd_bus_new(&bus) < 0 || sd_id128_randomize(&id) < 0 || sd_bus_set_fd(bus, fd, fd) < 0 ||
        sd_bus_set_server(bus, 1, id) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, "/stakko/Port", "stakko.Port1", kPeerVtable, nullptr) < 0 ||
        sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      continue;
    }
    for (;;) {
      int rc = sd_bus_process(bus, nullptr);
      if (rc < 0) break;
      if (rc == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) break;
    }
    sd_bus_flush_close_unref(bus);
  }
}

// --- the peer process: a public port of the layer and the bare echoes ------------

int RunPeer() {
  FindTask(nullptr);
  MsgPort* port = CreateMsgPort();
  std::string name = PortName(getpid());
  port->mp_Node.ln_Name = name.c_str();
  if (!AddPort(port)) return 20;
  std::thread(ServeBareEcho).detach();
  int raw = Listen(PeerSocket(getpid(), "raw")), p2p = Listen(PeerSocket(getpid(), "p2p"));
  if (raw >= 0) std::thread(ServeRawEcho, raw).detach();
  if (p2p >= 0) std::thread(ServePeerEcho, p2p).detach();
  for (;;) {
    uint32_t got = Wait((1u << port->mp_SigBit) | SIGBREAKF_CTRL_C);
    while (Message* m = GetMsg(port)) {
      RexxMsg* rexx = reinterpret_cast<RexxMsg*>(m);
      rexx->rm_Result1 = 0;
      rexx->rm_Result2 = nullptr;
      ReplyMsg(m);
    }
    if (got & SIGBREAKF_CTRL_C) break;
  }
  DeleteMsgPort(port);
  unlink(PeerSocket(getpid(), "raw").c_str());
  unlink(PeerSocket(getpid(), "p2p").c_str());
  return 0;
}

// A busy process beside the figures: it spins until it is killed.
int RunBusy() {
  for (volatile unsigned long spin = 0;; spin = spin + 1) {
  }
}

// --- the measuring process -----------------------------------------------------

Child peer;  // the peer process, --peer
MsgPort* peer_port = nullptr;
sd_bus* bare_bus = nullptr;
// Samples in microseconds, gathered over all rounds of a benchmark and summarised by main once the
// runs are over.
std::vector<double> layer_us, bare_us, local_us;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Posts the text to the port and waits for the return, as a client does.
void LayerRoundTrip(MsgPort* reply, RexxMsg* message, MsgPort* to = nullptr) {
  PutMsg(to ? to : peer_port, &message->rm_Node);
  WaitPort(reply);
  GetMsg(reply);
}

// One message and one reply port serve the whole run, so their creation stays outside the timed
// span.
void BM_LayerRoundTrip(benchmark::State& state) {
  MsgPort* reply = CreateMsgPort();
  RexxMsg* message = CreateRexxMsg(reply, nullptr, nullptr);
  message->rm_Args[0] = CreateArgstring(kText.data(), kText.size());
  message->rm_Action = RXCOMM;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    LayerRoundTrip(reply, message);
    layer_us.push_back(Since(start));
  }
  DeleteArgstring(message->rm_Args[0]);
  DeleteRexxMsg(message);
  DeleteMsgPort(reply);
}

void BM_BareRoundTrip(benchmark::State& state) {
  std::string destination = BareEchoName(peer.pid);
  // BareRoundTrip returns the duration itself, so this loop takes no time of its own.
  for (auto _ : state) bare_us.push_back(BareRoundTrip(bare_bus, destination));
}

MsgPort* server_port = nullptr;
std::atomic<bool> server_ready{false};
Task* bench_task = nullptr;

void ServerEntry() {
  server_port = CreateMsgPort();
  // The port is stored before the flag is set, so a thread that sees server_ready true also sees
  // server_port. The signal then wakes the task waiting in main.
  server_ready = true;
  Signal(bench_task, SIGBREAKF_CTRL_F);
  for (;;) {
    Message* m = WaitPort(server_port);
    GetMsg(server_port);
    RexxMsg* rexx = reinterpret_cast<RexxMsg*>(m);
    // Read before ReplyMsg, because after the reply the message belongs to the sender again, who
    // may delete it. A message without an argument string is the order to quit.
    bool quit = rexx->rm_Args[0] == nullptr;
    rexx->rm_Result1 = 0;
    ReplyMsg(m);
    if (quit) break;
  }
  DeleteMsgPort(server_port);
}

void BM_LocalRoundTrip(benchmark::State& state) {
  MsgPort* reply = CreateMsgPort();
  RexxMsg* message = CreateRexxMsg(reply, nullptr, nullptr);
  message->rm_Args[0] = CreateArgstring(kText.data(), kText.size());
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    PutMsg(server_port, &message->rm_Node);
    WaitPort(reply);
    GetMsg(reply);
    local_us.push_back(Since(start));
  }
  // This rate comes from the benchmark library's own timing and need not equal the one main
  // prints, which is derived from the median sample.
  state.counters["round_trips_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  DeleteArgstring(message->rm_Args[0]);
  DeleteRexxMsg(message);
  DeleteMsgPort(reply);
}

bool StartPeer() {
  if (!StartChild(&peer, {"/proc/self/exe", "--peer"})) return false;
  std::string name = PortName(peer.pid);
  std::string bare = BareEchoName(peer.pid);
  if (sd_bus_open_user(&bare_bus) < 0) return false;
  // The peer brings up its port and its bare echo on separate threads, so both must be visible
  // before measuring. The sleeps add up to about 10 seconds (1000 tries of 10 ms) before giving
  // up.
  for (int i = 0; i < 1000; i++) {
    peer_port = FindPort(name.c_str());
    if (peer_port && HasOwner(bare_bus, bare)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void StopPeer() {
  SignalChild(peer, SIGTERM);
  WaitChild(&peer);
  sd_bus_flush_close_unref(bare_bus);
}

// `--count layer|bare N`: N round trips of one kind and nothing else, for
// strace to count.
int CountRun(const char* kind, long n) {
  FindTask(nullptr);
  if (!StartPeer()) return 1;
  // Any kind other than "layer" runs the bare calls. Starting and stopping the peer happens in
  // this process too, so a trace holds that work besides the n trips.
  if (std::strcmp(kind, "layer") == 0) {
    MsgPort* reply = CreateMsgPort();
    RexxMsg* message = CreateRexxMsg(reply, nullptr, nullptr);
    message->rm_Args[0] = CreateArgstring(kText.data(), kText.size());
    message->rm_Action = RXCOMM;
    for (long i = 0; i < n; i++) LayerRoundTrip(reply, message);
    DeleteArgstring(message->rm_Args[0]);
    DeleteRexxMsg(message);
    DeleteMsgPort(reply);
  } else {
    std::string destination = BareEchoName(peer.pid);
    for (long i = 0; i < n; i++) BareRoundTrip(bare_bus, destination);
  }
  StopPeer();
  return 0;
}

// --- the bare figures -------------------------------------------------------------

struct Percentiles {
  double p50 = 0, p99 = 0, p999 = 0;
};

Percentiles PercentilesOf(std::vector<double> values) {
  Percentiles p;
  if (values.empty()) return p;
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[std::min(values.size() - 1, size_t(double(values.size()) * q))]; };
  p.p50 = at(0.5);
  p.p99 = at(0.99);
  p.p999 = at(0.999);
  return p;
}

std::string LoadAverage() {
  std::string text = FileText("/proc/loadavg");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// One round trip, timed; -1 when it failed.
double Timed(const std::function<bool()>& trip) {
  auto start = std::chrono::steady_clock::now();
  return trip() ? Since(start) : -1;
}

struct Way {
  Way(const char* what, std::function<bool()> once) : name(what), trip(std::move(once)) {}
  const char* name;
  std::function<bool()> trip;  // one round trip; false when it failed
  std::vector<double> us;
  long failed = 0;
};

// Two peers of the layer (the link on, and off: STAKKO_DIRECT=0), the first
// also serving the bare echoes; each way is taken in turn, rounds of 2000,
// alone and then beside `busy` busy processes.
int RunBareFigures(int rounds, int busy) {
  FindTask(nullptr);
  Child linked, unlinked;
  if (!StartChild(&linked, {"/proc/self/exe", "--peer"}) ||
      !StartChild(&unlinked, {"/proc/self/exe", "--peer"}, {"STAKKO_DIRECT=0"})) {
    std::fprintf(stderr, "bench-messaging: the peers did not start\n");
    return 1;
  }
  sd_bus* bareBus = nullptr;
  MsgPort* direct = nullptr;
  MsgPort* viaBus = nullptr;
  int raw = -1;
  bool up = sd_bus_open_user(&bareBus) >= 0;
  for (int i = 0; up && i < 1000 && !(direct && viaBus && raw >= 0 && HasOwner(bareBus, BareEchoName(linked.pid)));
       i++) {
    if (!direct) direct = FindPort(PortName(linked.pid).c_str());
    if (!viaBus) viaBus = FindPort(PortName(unlinked.pid).c_str());
    if (raw < 0) raw = ConnectToSocket(PeerSocket(linked.pid, "raw"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sd_bus* p2p = nullptr;
  up = up && direct && viaBus && raw >= 0 && sd_bus_new(&p2p) >= 0 &&
       sd_bus_set_address(p2p, ("unix:path=" + PeerSocket(linked.pid, "p2p")).c_str()) >= 0 && sd_bus_start(p2p) >= 0;
  if (!up) {
    std::fprintf(stderr, "bench-messaging: no session bus, or the peers did not answer\n");
    return 1;
  }
  MsgPort* reply = CreateMsgPort();
  RexxMsg* message = CreateRexxMsg(reply, nullptr, nullptr);
  message->rm_Args[0] = CreateArgstring(kText.data(), kText.size());
  message->rm_Action = RXCOMM;
  std::string bareName = BareEchoName(linked.pid);
  auto layer = [&](MsgPort* to) {
    return [&, to] {
      message->rm_Result1 = -1;
      LayerRoundTrip(reply, message, to);
      return message->rm_Result1 == 0;
    };
  };
  std::vector<Way> ways = {
      {"the layer, over the direct link", layer(direct)},
      {"the layer, through the bus daemon", layer(viaBus)},
      {"bare sd-bus, through the bus daemon", [&] { return BareRoundTrip(bareBus, bareName) >= 0; }},
      {"bare sd-bus, peer to peer", [&] {
         sd_bus_message* answer = nullptr;
         bool ok = sd_bus_call_method(p2p, nullptr, "/stakko/Port", "stakko.Port1", "Post", nullptr, &answer, "uayb",
                                      0x01000000u, 4, 'L', 'E', 'F', 'T', 1) >= 0;
         sd_bus_message_unref(answer);
         return ok;
       }},
      {"bare unix socket, 64 bytes each way", [&] {
         char bytes[kRawBytes] = "LEFT";
         return Exactly(false, raw, bytes, sizeof bytes) && Exactly(true, raw, bytes, sizeof bytes);
       }},
  };
  constexpr int kPerRound = 2000;
  for (int set = 0; set < 2; set++) {
    std::vector<Child> spinning(size_t(set == 1 ? busy : 0));
    for (Child& c : spinning) StartChild(&c, {"/proc/self/exe", "--busy"});
    if (set == 1) std::this_thread::sleep_for(std::chrono::seconds(1));  // the busy ones under way
    std::string before = LoadAverage();
    for (Way& way : ways) {
      way.us.clear();
      way.failed = 0;
      for (int i = 0; i < 200; i++) way.trip();  // warm: the link up, the caches
    }
    for (int round = 0; round < rounds; round++) {
      for (Way& way : ways) {
        for (int i = 0; i < kPerRound; i++) {
          double us = Timed(way.trip);
          if (us < 0) way.failed++;
          else way.us.push_back(us);
        }
      }
    }
    std::string after = LoadAverage();
    for (Child& c : spinning) {
      SignalChild(c, SIGKILL);
      WaitChild(&c);
    }
    std::printf("\nbare figures, %s: %d round trips each way, in %d rounds taken in turn\n",
                set == 0 ? "alone" : ("beside " + std::to_string(busy) + " busy processes").c_str(), rounds * kPerRound,
                rounds);
    std::printf("  load average (/proc/loadavg) before: %s; after: %s\n", before.c_str(), after.c_str());
    std::printf("  %-40s %9s %9s %9s\n", "way", "p50 us", "p99 us", "p99.9 us");
    for (const Way& way : ways) {
      Percentiles p = PercentilesOf(way.us);
      std::printf("  %-40s %9.1f %9.1f %9.1f%s\n", way.name, p.p50, p.p99, p.p999,
                  way.failed ? (" (" + std::to_string(way.failed) + " failed)").c_str() : "");
    }
    std::fflush(stdout);
  }
  DeleteArgstring(message->rm_Args[0]);
  DeleteRexxMsg(message);
  DeleteMsgPort(reply);
  close(raw);
  sd_bus_flush_close_unref(p2p);
  sd_bus_flush_close_unref(bareBus);
  for (Child* c : {&linked, &unlinked}) {
    SignalChild(*c, SIGTERM);
    WaitChild(c);
  }
  return 0;
}

std::string self_path;  // this program, for strace to run again

std::vector<std::string> LayerCount(long n) { return {self_path, "--count", "layer", std::to_string(n)}; }
std::vector<std::string> BareCount(long n) { return {self_path, "--count", "bare", std::to_string(n)}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return RunPeer();
  if (argc > 1 && std::strcmp(argv[1], "--busy") == 0) return RunBusy();
  if (argc > 3 && std::strcmp(argv[1], "--count") == 0) return CountRun(argv[2], std::atol(argv[3]));
  bool bareOnly = false;
  int rounds = 10, busy = int(sysconf(_SC_NPROCESSORS_ONLN));
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--bare") == 0) bareOnly = true;
    else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc) busy = std::max(0, std::atoi(argv[++i]));
  }
  if (bareOnly) return RunBareFigures(rounds, busy);
  bench_task = FindTask(nullptr);
  if (!StartPeer()) {
    std::fprintf(stderr, "bench-messaging: no session bus or no peer\n");
    return 1;
  }
  TagItem tags[] = {{NP_Entry, reinterpret_cast<uintptr_t>(&ServerEntry)}, {TAG_DONE, 0}};
  CreateNewProc(tags);
  while (!server_ready) Wait(SIGBREAKF_CTRL_F);

  // The two bus round trips alternate in short runs so both see the same load.
  for (int round = 0; round < 5; round++) {
    benchmark::RegisterBenchmark("layer_round_trip", BM_LayerRoundTrip)->Iterations(2000);
    benchmark::RegisterBenchmark("bare_sdbus_round_trip", BM_BareRoundTrip)->Iterations(2000);
  }
  benchmark::RegisterBenchmark("local_put_get_reply", BM_LocalRoundTrip)->Iterations(200000);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  Spread a = SpreadOf(layer_us), b = SpreadOf(bare_us), c = SpreadOf(local_us);
  std::printf("\nmedian round trip, public port layer, direct link (a): %.1f us (p90 %.1f)\n", a.median, a.p90);
  std::printf("median round trip, bare sd-bus call  (b): %.1f us (p90 %.1f)\n", b.median, b.p90);
  std::printf("ratio (a)/(b): %.2f (goal <= 1.2)\n", b.median > 0 ? a.median / b.median : 0.0);
  std::printf("in-process PutMsg/GetMsg/ReplyMsg: median %.2f us, %.0f round trips/s\n", c.median,
              c.median > 0 ? 1e6 / c.median : 0.0);

  MsgPort* reply = CreateMsgPort();
  RexxMsg* quit = CreateRexxMsg(reply, nullptr, nullptr);
  PutMsg(server_port, &quit->rm_Node);
  WaitPort(reply);
  GetMsg(reply);
  DeleteRexxMsg(quit);
  DeleteMsgPort(reply);
  StopPeer();

  char path[4096] = {};
  if (readlink("/proc/self/exe", path, sizeof path - 1) > 0) self_path = path;
  if (StraceAvailable() && !self_path.empty()) {
    PerRoundTrip layer = CountPerRoundTrip(LayerCount, 200, 1200);
    PerRoundTrip bare = CountPerRoundTrip(BareCount, 200, 1200);
    if (layer.ok && bare.ok) {
      std::printf("per round trip, both processes (strace): layer %.1f system calls, %.1f handoffs; "
                  "bare %.1f system calls, %.1f handoffs\n",
                  layer.calls, layer.handoffs, bare.calls, bare.handoffs);
    } else {
      std::printf("per round trip: strace did not run\n");
    }
  } else {
    std::printf("per round trip: no strace\n");
  }
  return RunBareFigures(rounds, busy);
}
