/*
 * Times a minimal method call between two processes on the user bus. StartBareEcho runs the
 * current program again as a child, which serves the echo under a name made from its own pid; the
 * parent builds the same name from the child's pid and polls until it has an owner. Only then can
 * BareRoundTrip reach it. SpreadOf turns the collected times into a median and a 90th percentile.
 */
#include "bench/support/bare_bus.h"

#include <errno.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr const char* kPath = "/bench";
constexpr const char* kInterface = "stakko.Bench1";

int OnEcho(sd_bus_message* call, void*, sd_bus_error*) {
  uint32_t action;
  const void* bytes;
  size_t length;
  int present;
  // The values are not used, but reading them in signature order makes unpacking part of the
  // measured trip. A negative return makes sd-bus answer with an error.
  if (sd_bus_message_read(call, "u", &action) < 0 || sd_bus_message_read_array(call, 'y', &bytes, &length) < 0 ||
      sd_bus_message_read(call, "b", &present) < 0) {
    return -EINVAL;
  }
  sd_bus_message* reply = nullptr;
  sd_bus_message_new_method_return(call, &reply);
  sd_bus_message_append(reply, "i", 0);
  sd_bus_message_append_array(reply, 'y', "", 0);
  sd_bus_message_append(reply, "b", 0);
  // With a null bus, sd-bus sends on the connection the message belongs to.
  int rc = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return rc < 0 ? rc : 1;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Post", "uayb", "iayb", OnEcho, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

std::string BareEchoName(pid_t pid) { return "stakko.Bench.p" + std::to_string(pid); }

void ServeBareEcho() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return;
  sd_bus_add_object_vtable(bus, nullptr, kPath, kInterface, kVtable, nullptr);
  sd_bus_request_name(bus, BareEchoName(getpid()).c_str(), 0);
  for (;;) {
    int rc = sd_bus_process(bus, nullptr);
    if (rc < 0) break;
    // Zero means nothing was left to process, so only then does it block, without a timeout; after
    // a positive result it processes again at once.
    if (rc == 0) sd_bus_wait(bus, UINT64_MAX);
  }
  sd_bus_flush_close_unref(bus);
}

std::string NameOwner(sd_bus* bus, const std::string& name) {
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

bool HasOwner(sd_bus* bus, const std::string& name) { return !NameOwner(bus, name).empty(); }

bool StartBareEcho(sd_bus* bus, const char* argument, Child* echo) {
  if (!StartChild(echo, {"/proc/self/exe", argument})) return false;
  // Up to 1000 tries 10 ms apart, about 10 seconds. On a timeout the child is still running and
  // the caller has to end it.
  for (int i = 0; i < 1000; i++) {
    if (HasOwner(bus, BareEchoName(echo->pid))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

double BareRoundTrip(sd_bus* bus, const std::string& name) {
  static const char kText[] = "LEFT";
  // The clock also covers building the call and reading and freeing the reply.
  auto start = std::chrono::steady_clock::now();
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_message_new_method_call(bus, &call, name.c_str(), kPath, kInterface, "Post");
  // Without auto-start, a name with no owner fails the call instead of having the bus launch a
  // service.
  sd_bus_message_set_auto_start(call, 0);
  sd_bus_message_append(call, "u", 0x01000000u);
  sd_bus_message_append_array(call, 'y', kText, 4);
  sd_bus_message_append(call, "b", 1);
  int32_t result = -1;
  bool ok = sd_bus_call(bus, call, UINT64_MAX, nullptr, &reply) >= 0 && sd_bus_message_read(reply, "i", &result) > 0;
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  if (!ok) return -1;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

Spread SpreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.median = values[values.size() / 2];
  // With 2000 sorted values the median is index 1000, the upper of the middle two, and p90 is
  // index 1800.
  s.p90 = values[std::min(values.size() - 1, values.size() * 9 / 10)];
  return s;
}
