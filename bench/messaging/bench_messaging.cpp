// Round trips of a command: (a) through our public port layer to another
// process, (b) as a bare sd-bus method call of the same size to the same
// process, side by side; and in-process PutMsg/GetMsg/ReplyMsg between two
// threads. Prints medians and the ratio (a)/(b).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "messaging/exec.h"
#include "messaging/rexx.h"

extern char** environ;

namespace {

constexpr const char* kBarePath = "/bench";
constexpr const char* kBareInterface = "stakko.Bench1";
const std::string kText = "LEFT";

std::string PortName(pid_t peer) { return "bench-" + std::to_string(peer); }
std::string BareName(pid_t peer) { return "stakko.Bench.p" + std::to_string(peer); }

// --- the peer process ----------------------------------------------------------

int OnEcho(sd_bus_message* call, void*, sd_bus_error*) {
  uint32_t action;
  const void* bytes;
  size_t length;
  int present;
  if (sd_bus_message_read(call, "u", &action) < 0 ||
      sd_bus_message_read_array(call, 'y', &bytes, &length) < 0 ||
      sd_bus_message_read(call, "b", &present) < 0) {
    return -EINVAL;
  }
  sd_bus_message* reply = nullptr;
  sd_bus_message_new_method_return(call, &reply);
  sd_bus_message_append(reply, "i", 0);
  sd_bus_message_append_array(reply, 'y', "", 0);
  sd_bus_message_append(reply, "b", 0);
  int rc = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return rc < 0 ? rc : 1;
}

const sd_bus_vtable kBareVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Post", "uayb", "iayb", OnEcho, 0),
    SD_BUS_VTABLE_END,
};

void ServeBare() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return;
  sd_bus_add_object_vtable(bus, nullptr, kBarePath, kBareInterface, kBareVtable, nullptr);
  sd_bus_request_name(bus, BareName(getpid()).c_str(), 0);
  for (;;) {
    int rc = sd_bus_process(bus, nullptr);
    if (rc < 0) return;
    if (rc == 0) sd_bus_wait(bus, UINT64_MAX);
  }
}

int RunPeer() {
  FindTask(nullptr);
  MsgPort* port = CreateMsgPort();
  std::string name = PortName(getpid());
  port->mp_Node.ln_Name = name.c_str();
  if (!AddPort(port)) return 20;
  std::thread(ServeBare).detach();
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
  return 0;
}

// --- the measuring process -----------------------------------------------------

pid_t peer_pid = -1;
MsgPort* peer_port = nullptr;
sd_bus* bare_bus = nullptr;
std::vector<double> layer_us, bare_us, local_us;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_LayerRoundTrip(benchmark::State& state) {
  MsgPort* reply = CreateMsgPort();
  RexxMsg* message = CreateRexxMsg(reply, nullptr, nullptr);
  message->rm_Args[0] = CreateArgstring(kText.data(), kText.size());
  message->rm_Action = RXCOMM;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    PutMsg(peer_port, &message->rm_Node);
    WaitPort(reply);
    GetMsg(reply);
    layer_us.push_back(Since(start));
  }
  DeleteArgstring(message->rm_Args[0]);
  DeleteRexxMsg(message);
  DeleteMsgPort(reply);
}

void BM_BareRoundTrip(benchmark::State& state) {
  std::string destination = BareName(peer_pid);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_call(bare_bus, &call, destination.c_str(), kBarePath,
                                   kBareInterface, "Post");
    sd_bus_message_set_auto_start(call, 0);
    sd_bus_message_append(call, "u", RXCOMM);
    sd_bus_message_append_array(call, 'y', kText.data(), kText.size());
    sd_bus_message_append(call, "b", 1);
    int32_t result = -1;
    if (sd_bus_call(bare_bus, call, UINT64_MAX, nullptr, &reply) >= 0) {
      sd_bus_message_read(reply, "i", &result);
    }
    benchmark::DoNotOptimize(result);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    bare_us.push_back(Since(start));
  }
}

MsgPort* server_port = nullptr;
std::atomic<bool> server_ready{false};
Task* bench_task = nullptr;

void ServerEntry() {
  server_port = CreateMsgPort();
  server_ready = true;
  Signal(bench_task, SIGBREAKF_CTRL_F);
  for (;;) {
    Message* m = WaitPort(server_port);
    GetMsg(server_port);
    RexxMsg* rexx = reinterpret_cast<RexxMsg*>(m);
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
  state.counters["round_trips_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  DeleteArgstring(message->rm_Args[0]);
  DeleteRexxMsg(message);
  DeleteMsgPort(reply);
}

bool StartPeer(const char* self) {
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--peer"), nullptr};
  if (posix_spawn(&peer_pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return false;
  std::string name = PortName(peer_pid);
  std::string bare = BareName(peer_pid);
  if (sd_bus_open_user(&bare_bus) < 0) return false;
  for (int i = 0; i < 500; i++) {
    peer_port = FindPort(name.c_str());
    sd_bus_message* reply = nullptr;
    bool bareUp = sd_bus_call_method(bare_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetNameOwner", nullptr, &reply, "s",
                                     bare.c_str()) >= 0;
    sd_bus_message_unref(reply);
    if (peer_port && bareUp) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return RunPeer();
  bench_task = FindTask(nullptr);
  if (!StartPeer(argv[0])) {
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

  double a = Median(layer_us), b = Median(bare_us), c = Median(local_us);
  std::printf("\nmedian round trip, public port layer (a): %.1f us\n", a);
  std::printf("median round trip, bare sd-bus call  (b): %.1f us\n", b);
  std::printf("ratio (a)/(b): %.2f (goal <= 1.2)\n", b > 0 ? a / b : 0.0);
  std::printf("in-process PutMsg/GetMsg/ReplyMsg: median %.2f us, %.0f round trips/s\n", c,
              c > 0 ? 1e6 / c : 0.0);

  MsgPort* reply = CreateMsgPort();
  RexxMsg* quit = CreateRexxMsg(reply, nullptr, nullptr);
  PutMsg(server_port, &quit->rm_Node);
  WaitPort(reply);
  GetMsg(reply);
  DeleteRexxMsg(quit);
  DeleteMsgPort(reply);
  kill(peer_pid, SIGTERM);
  waitpid(peer_pid, nullptr, 0);
  sd_bus_flush_close_unref(bare_bus);
  return 0;
}
