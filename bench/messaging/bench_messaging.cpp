// Round trips of a command: (a) through our public port layer to another
// process, (b) as a bare sd-bus method call of the same size to the same
// process, side by side; the system calls and blocking handoffs of each,
// counted with strace; and in-process PutMsg/GetMsg/ReplyMsg between two
// threads. Prints medians and the ratio (a)/(b).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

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

// --- the peer process: a public port of the layer and the bare echo ------------

int RunPeer() {
  FindTask(nullptr);
  MsgPort* port = CreateMsgPort();
  std::string name = PortName(getpid());
  // The port holds only a pointer to the characters, so name has to live until the port is deleted
  // at the end of this function.
  port->mp_Node.ln_Name = name.c_str();
  if (!AddPort(port)) return 20;
  std::thread(ServeBareEcho).detach();
  for (;;) {
    uint32_t got = Wait((1u << port->mp_SigBit) | SIGBREAKF_CTRL_C);
    // One signal can stand for several messages, so the port is emptied after each wake. The break
    // is tested afterwards, so messages already queued are still replied to.
    while (Message* m = GetMsg(port)) {
      RexxMsg* rexx = reinterpret_cast<RexxMsg*>(m);
      rexx->rm_Result1 = 0;
      rexx->rm_Result2 = nullptr;
      ReplyMsg(m);
    }
    if (got & SIGBREAKF_CTRL_C) break;
  }
  DeleteMsgPort(port);
  return 0;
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
void LayerRoundTrip(MsgPort* reply, RexxMsg* message) {
  PutMsg(peer_port, &message->rm_Node);
  // WaitPort leaves the message on the port; GetMsg takes it off, which lets the same message be
  // posted again on the next trip.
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

std::string self_path;  // this program, for strace to run again

std::vector<std::string> LayerCount(long n) { return {self_path, "--count", "layer", std::to_string(n)}; }
std::vector<std::string> BareCount(long n) { return {self_path, "--count", "bare", std::to_string(n)}; }

}  // namespace

int main(int argc, char** argv) {
  // Both special modes are handled before the benchmark library sees the arguments. The peer mode
  // is what StartPeer launches, and the count mode is what the strace runs launch.
  if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return RunPeer();
  if (argc > 3 && std::strcmp(argv[1], "--count") == 0) return CountRun(argv[2], std::atol(argv[3]));
  // Must be set before CreateNewProc, because ServerEntry signals this task as soon as its port
  // exists.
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
  // Registered after the bus rounds, so its long run does not fall between the two kinds being
  // compared. The bus rounds give 5 x 2000 = 10000 samples each unless flags change the
  // repetitions.
  benchmark::RegisterBenchmark("local_put_get_reply", BM_LocalRoundTrip)->Iterations(200000);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  Spread a = SpreadOf(layer_us), b = SpreadOf(bare_us), c = SpreadOf(local_us);
  std::printf("\nmedian round trip, public port layer (a): %.1f us (p90 %.1f)\n", a.median, a.p90);
  std::printf("median round trip, bare sd-bus call  (b): %.1f us (p90 %.1f)\n", b.median, b.p90);
  // Medians of 60 us and 50 us print 1.20; a zero median prints 0 instead of dividing. The
  // in-process rate is worked out the same way: 4 us gives 1e6 / 4 = 250000 trips per second.
  std::printf("ratio (a)/(b): %.2f (goal <= 1.2)\n", b.median > 0 ? a.median / b.median : 0.0);
  std::printf("in-process PutMsg/GetMsg/ReplyMsg: median %.2f us, %.0f round trips/s\n", c.median,
              c.median > 0 ? 1e6 / c.median : 0.0);

  MsgPort* reply = CreateMsgPort();
  // No argument string is set, which makes ServerEntry leave its loop. The message and reply port
  // are deleted only after it has come back.
  RexxMsg* quit = CreateRexxMsg(reply, nullptr, nullptr);
  PutMsg(server_port, &quit->rm_Node);
  WaitPort(reply);
  GetMsg(reply);
  DeleteRexxMsg(quit);
  DeleteMsgPort(reply);
  StopPeer();

  char path[4096] = {};
  // readlink adds no terminator, so the zeroed buffer and the size less one supply it. The real
  // path is needed because "/proc/self/exe" would mean strace itself when strace starts the
  // program.
  if (readlink("/proc/self/exe", path, sizeof path - 1) > 0) self_path = path;
  // The main run's peer is already stopped here; each counting run starts its own through
  // CountRun.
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
  return 0;
}
