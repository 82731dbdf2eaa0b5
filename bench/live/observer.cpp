/*
 * Watches the bus and feeds what passes into o->seen. StartObserver connects, looks up the game's
 * owner, becomes a monitor and starts a thread, which hands each message to OnMessage. Posts to
 * the game are kept in calls until their reply arrives, because a reply carries just the serial of
 * its call and not the text; Posts to others are followed as notices. The Observer must outlive
 * the thread, which StopObserver joins.
 */
#include "bench/live/observer.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench/support/bare_bus.h"

namespace {

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Serials are unique per connection only, so the caller's name is part of the key. For a reply
// that name is its destination.
std::string KeyOf(const char* name, uint64_t serial) { return std::string(name ? name : "") + "/" + std::to_string(serial); }

// A caller may address the port by its well-known name or by the unique name behind it.
bool ToGame(const Observer& o, const char* destination) {
  return destination && (o.gameName == destination || o.gameOwner == destination);
}

void OnReturn(Observer* o, const std::string& text, sd_bus_message* m, double micros) {
  int32_t result = 0;
  const void* bytes = nullptr;
  size_t length = 0;
  int present = 0;
  // The body must be read in this order. The flag tells a null string from an empty one, and bytes
  // points into m, so it is good only while the message lives.
  if (sd_bus_message_read(m, "i", &result) < 0 || sd_bus_message_read_array(m, 'y', &bytes, &length) < 0 ||
      sd_bus_message_read(m, "b", &present) < 0)
    return;
  FollowReturn(&o->seen, text, result, present ? static_cast<const uint8_t*>(bytes) : nullptr, length, micros);
}

int OnMessage(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* o = static_cast<Observer*>(data);
  // Taken before the lock, so that waiting for a reader of seen does not count as message time.
  double micros = double(NowNanos() - o->startNanos) / 1000.0;
  uint8_t type = 0;
  sd_bus_message_get_type(m, &type);
  std::lock_guard<std::mutex> guard(o->lock);
  if (type == SD_BUS_MESSAGE_METHOD_CALL) {
    const char* member = sd_bus_message_get_member(m);
    if (!member || std::strcmp(member, "Post") != 0) return 1;
    uint32_t action = 0;
    const void* bytes = nullptr;
    size_t length = 0;
    if (sd_bus_message_read(m, "u", &action) < 0 || sd_bus_message_read_array(m, 'y', &bytes, &length) < 0)
      return 1;
    std::string text(static_cast<const char*>(bytes), length);
    if (!ToGame(*o, sd_bus_message_get_destination(m))) {
      FollowNotice(&o->seen, text, micros);
      return 1;
    }
    uint64_t cookie = 0;
    sd_bus_message_get_cookie(m, &cookie);
    o->calls.push_back({KeyOf(sd_bus_message_get_sender(m), cookie), text});
    FollowCommand(&o->seen, text, micros);
    // Copied to the atomic so that a waiting thread can poll it without the lock.
    if (o->seen.connected) o->connected = true;
    return 1;
  }
  if (type == SD_BUS_MESSAGE_METHOD_RETURN || type == SD_BUS_MESSAGE_METHOD_ERROR) {
    uint64_t cookie = 0;
    if (sd_bus_message_get_reply_cookie(m, &cookie) < 0) return 1;
    std::string key = KeyOf(sd_bus_message_get_destination(m), cookie);
    for (size_t i = 0; i < o->calls.size(); ++i) {
      if (o->calls[i].key != key) continue;
      // Copied first, since the erase below destroys the entry.
      std::string text = o->calls[i].text;
      o->calls.erase(o->calls.begin() + long(i));
      // An error reply has no result to follow, but its call is still removed from the list.
      if (type == SD_BUS_MESSAGE_METHOD_RETURN) OnReturn(o, text, m, micros);
      break;
    }
  }
  return 1;  // a monitor never answers
}

}  // namespace

bool StartObserver(Observer* o, const std::string& address, const std::string& gameName, int32_t columns,
                   int32_t rows, bool movesAtOnce, int64_t startNanos) {
  o->gameName = gameName;
  o->seen.movesAtOnce = movesAtOnce;
  o->seen.columns = columns;
  o->seen.rows = rows;
  o->startNanos = startNanos;
  if (sd_bus_new(&o->bus) < 0 || sd_bus_set_address(o->bus, address.c_str()) < 0 ||
      sd_bus_set_bus_client(o->bus, 1) < 0 || sd_bus_start(o->bus) < 0) {
    std::fprintf(stderr, "bench-live: no monitor connection to %s\n", address.c_str());
    return false;
  }
  // Must come before BecomeMonitor, since a connection that has become a monitor can no longer
  // make calls.
  o->gameOwner = NameOwner(o->bus, gameName);
  if (o->gameOwner.empty()) {
    std::fprintf(stderr, "bench-live: %s has no owner\n", gameName.c_str());
    return false;
  }
  sd_bus_add_filter(o->bus, nullptr, OnMessage, o);
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  // The "3" is the number of match rules and the final 0 the flags. Replies carry no interface or
  // member to match on, so all of them arrive and OnMessage sorts them by key.
  int rc = sd_bus_call_method(o->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.Monitoring", "BecomeMonitor", &error, nullptr, "asu", 3,
                              "type='method_call',interface='stakko.Port1',member='Post'", "type='method_return'",
                              "type='error'", 0u);
  if (rc < 0) {
    std::fprintf(stderr, "bench-live: BecomeMonitor: %s\n", error.message ? error.message : std::strerror(-rc));
    sd_bus_error_free(&error);
    return false;
  }
  sd_bus_error_free(&error);
  // Started last, because an sd-bus connection may not be used from two threads at once; from here
  // on this thread has it to itself until it is joined.
  o->thread = std::thread([o] {
    while (!o->stop) {
      // A positive result means there may be more to process, so the loop waits only at 0, for at
      // most 100000 microseconds, a tenth of a second.
      int r = sd_bus_process(o->bus, nullptr);
      if (r < 0) return;
      if (r == 0) sd_bus_wait(o->bus, 100000);  // woken by the bus; the limit only lets stop be seen
    }
  });
  return true;
}

void StopObserver(Observer* o) {
  // The thread must have ended before the connection is closed under it. This also cleans up after
  // a failed StartObserver, which leaves the connection in o->bus and no thread to join.
  o->stop = true;
  if (o->thread.joinable()) o->thread.join();
  if (o->bus) sd_bus_flush_close_unref(o->bus);
  o->bus = nullptr;
}
