// A monitor of a bus (org.freedesktop.DBus.Monitoring.BecomeMonitor): the
// bus hands it a copy of every method call it routes, so a test counts what
// a program asked of the bus and of whom, without being a client of it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;

// One method call as the bus routed it.
struct SeenCall {
  std::string sender;       // its sender's unique name
  std::string destination;  // as addressed (a unique or a well-known name, or empty)
  std::string interface;
  std::string member;
  std::string arg0;  // its first argument when that is a text, else empty
};

class BusMonitor {
 public:
  // Monitors the bus at address from now on; ok() tells whether it does.
  explicit BusMonitor(const std::string& address);
  ~BusMonitor();
  bool ok() const { return monitor_ != nullptr; }
  // Every call the bus handled before this one returns has been seen: a
  // call of our own goes through the bus and comes back to the monitor.
  // False when it did not within ms.
  bool Sync(int ms = 20000);
  // The calls seen so far for which pred holds.
  size_t Count(const std::function<bool(const SeenCall&)>& pred);

 private:
  friend struct MonitorReader;
  sd_bus* monitor_ = nullptr;  // read by thread_ alone once it runs
  sd_bus* caller_ = nullptr;   // Sync's calls
  int stopFd_ = -1;
  std::thread thread_;
  std::mutex lock_;  // guards seen_
  std::condition_variable more_;
  std::vector<SeenCall> seen_;
  std::atomic<int> marks_{0};
};
