#include "tests/support/bus_monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>

namespace {
std::string Text(const char* s) { return s ? s : ""; }
}  // namespace

struct MonitorReader {
  static int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error*);
};

int MonitorReader::OnMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<BusMonitor*>(userdata);
  uint8_t type = 0;
  if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 1;
  SeenCall call{Text(sd_bus_message_get_sender(m)), Text(sd_bus_message_get_destination(m)),
                Text(sd_bus_message_get_interface(m)), Text(sd_bus_message_get_member(m)), ""};
  char kind = 0;
  const char* contents = nullptr;
  const char* text = nullptr;
  if (sd_bus_message_peek_type(m, &kind, &contents) > 0 && kind == 's' && sd_bus_message_read(m, "s", &text) > 0)
    call.arg0 = Text(text);
  {
    std::lock_guard<std::mutex> guard(self->lock_);
    self->seen_.push_back(std::move(call));
  }
  self->more_.notify_all();
  return 1;  // a monitor never answers
}

BusMonitor::BusMonitor(const std::string& address) {
  sd_bus* bus = nullptr;
  sd_bus* caller = nullptr;
  bool started = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
                 sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                 sd_bus_add_filter(bus, nullptr, MonitorReader::OnMessage, this) >= 0 && sd_bus_new(&caller) >= 0 &&
                 sd_bus_set_address(caller, address.c_str()) >= 0 && sd_bus_set_bus_client(caller, 1) >= 0 &&
                 sd_bus_start(caller) >= 0 &&
                 sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus.Monitoring", "BecomeMonitor", nullptr, nullptr, "asu", 1,
                                    "type='method_call'", 0u) >= 0;
  stopFd_ = started ? eventfd(0, EFD_CLOEXEC) : -1;
  if (stopFd_ < 0) {
    sd_bus_flush_close_unref(bus);
    sd_bus_flush_close_unref(caller);
    return;
  }
  monitor_ = bus;
  caller_ = caller;
  thread_ = std::thread([this] {
    for (;;) {
      int rc = sd_bus_process(monitor_, nullptr);
      if (rc < 0) return;
      if (rc > 0) continue;
      pollfd fds[2] = {{sd_bus_get_fd(monitor_), short(sd_bus_get_events(monitor_)), 0}, {stopFd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
    }
  });
}

BusMonitor::~BusMonitor() {
  if (!monitor_) return;
  uint64_t one = 1;
  ssize_t ignored = write(stopFd_, &one, sizeof one);
  (void)ignored;
  thread_.join();
  close(stopFd_);
  sd_bus_flush_close_unref(monitor_);
  sd_bus_flush_close_unref(caller_);
}

bool BusMonitor::Sync(int ms) {
  if (!caller_) return false;
  std::string mark = "stakko.Mark.m" + std::to_string(++marks_);
  if (sd_bus_call_method(caller_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", nullptr, nullptr, "s", mark.c_str()) < 0)
    return false;
  std::unique_lock<std::mutex> guard(lock_);
  return more_.wait_for(guard, std::chrono::milliseconds(ms), [&] {
    for (const SeenCall& c : seen_)
      if (c.member == "NameHasOwner" && c.arg0 == mark) return true;
    return false;
  });
}

size_t BusMonitor::Count(const std::function<bool(const SeenCall&)>& pred) {
  std::lock_guard<std::mutex> guard(lock_);
  size_t n = 0;
  for (const SeenCall& c : seen_) n += pred(c);
  return n;
}
