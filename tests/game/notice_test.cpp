// The game's notices to its client's name, seen from a monitor of a bus of
// the test's own: a name without an owner costs one look-up and then
// nothing, a name that gets an owner later gets the notices from then on,
// and the names the game is told to connect to leave no match rule and no
// memory behind.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "messaging/bus_post.h"
#include "tests/game/stakko_harness.h"
#include "tests/support/bus_monitor.h"

namespace {

std::string BusNameOf(const std::string& port) {
  char name[kBusNameMax + 1];
  return MakePortBusName(port.c_str(), name) ? name : "";
}

class Notices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.ok());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    monitor = std::make_unique<BusMonitor>(bus.address());
    ASSERT_TRUE(monitor->ok());
    // Memory freed is used again at once, so that what stays shows in the
    // process's size (AddressSanitizer otherwise keeps freed blocks aside).
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    ASSERT_TRUE(StartStakko(&game, "LEVEL=16", {bus.Env(), "ASAN_OPTIONS=" + asan + ":quarantine_size_mb=0"}, true,
                            &display))
        << game.Output();
    client = std::make_unique<Client>();
  }
  void TearDown() override {
    if (game.pid <= 0) return;
    client->Send(game.port, "QUIT");
    for (int i = 0; i < 200 && ChildRunning(game); ++i) client->TakeNotices(1, 100);
    EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
  }
  // The match rules the bus holds whose text has `part`, on any
  // connection: asked of the bus where it keeps statistics, else the rules
  // added less those removed, as the monitor saw them.
  long MatchRules(const std::string& part) {
    EXPECT_TRUE(monitor->Sync());
    sd_bus* b = nullptr;
    sd_bus_message* reply = nullptr;
    long rules = -1;
    if (sd_bus_open_user(&b) >= 0 &&
        sd_bus_call_method(b, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Debug.Stats",
                           "GetAllMatchRules", nullptr, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "{sas}") > 0) {
      rules = 0;
      while (sd_bus_message_enter_container(reply, 'e', "sas") > 0) {
        const char* connection = nullptr;
        const char* rule = nullptr;
        sd_bus_message_read(reply, "s", &connection);
        sd_bus_message_enter_container(reply, 'a', "s");
        while (sd_bus_message_read(reply, "s", &rule) > 0) rules += std::string(rule).find(part) != std::string::npos;
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(b);
    if (rules >= 0) return rules;
    auto count = [&](const char* member) {
      return long(monitor->Count([&](const SeenCall& c) {
        return c.member == member && c.arg0.find(part) != std::string::npos;
      }));
    };
    return count("AddMatch") - count("RemoveMatch");
  }
  // One fall step, as "CONTINUE" gives one before the fall has started: the
  // piece moves down a row, or locks and the next one enters.
  void Step(Client* from) {
    int32_t y = from->Send(game.port, "Y").rc;
    ASSERT_EQ(from->Send(game.port, "CONTINUE").rc, 0);
    for (int i = 0; i < 20000 && from->Send(game.port, "Y").rc == y; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  size_t LookUpsOf(const std::string& busName) {
    return monitor->Count([&](const SeenCall& c) { return c.member == "GetNameOwner" && c.arg0 == busName; });
  }
  size_t PostsTo(const std::string& busName) {
    return monitor->Count([&](const SeenCall& c) { return c.member == "Post" && c.destination == busName; });
  }

  OwnBus bus;
  std::unique_ptr<BusMonitor> monitor;
  PrivateDisplay display;
  StakkoProcess game;
  std::unique_ptr<Client> client;
};

TEST_F(Notices, ANameWithoutAnOwnerCostsOneLookUpAndGetsTheNoticesOnceItHasOne) {
  std::string nobody = UniqueName("nobody");
  std::string busName = BusNameOf(nobody);
  ASSERT_EQ(client->Send(game.port, "CONNECT " + nobody).rc, 0);
  ASSERT_EQ(client->Send(game.port, "TOP").rc, 0);
  constexpr int kSteps = 30;
  for (int i = 0; i < kSteps; ++i) Step(client.get());
  ASSERT_TRUE(monitor->Sync());
  EXPECT_LE(LookUpsOf(busName), 1u) << "a look-up for each notice";
  // The look-up's answer reached the game before "TOP" did (the bus sends
  // both on the game's connection, in the order it made them).
  EXPECT_EQ(PostsTo(busName), 0u) << "notices were sent to a name without an owner";
  EXPECT_TRUE(client->Notices().empty());

  // The name gets an owner, which then sends the steps itself: each one's
  // "TOP" reaches it.
  Client owner(nobody);
  for (int i = 0; i < 5; ++i) {
    size_t before = owner.Notices().size();
    Step(&owner);  // takes the notices that come before its answers
    if (owner.Notices().size() == before) owner.TakeNotices(1, 20000);
    std::vector<std::string> notices = owner.Notices();
    ASSERT_GT(notices.size(), before) << "step " << i;
    EXPECT_EQ(notices.back(), "TOP") << "step " << i;
  }
  ASSERT_TRUE(monitor->Sync());
  EXPECT_LE(LookUpsOf(busName), 1u) << "the owner was looked up again";
  EXPECT_TRUE(client->Notices().empty());
}

// Each name gets its notices ("RESTART" sends two) while the game is
// connected to it.
TEST_F(Notices, NamesConnectedToOneAfterTheOtherLeaveNoMatchRuleOrMemoryBehind) {
  const std::string prefix = UniqueName("name");
  const std::string rulePart = "arg0='" + BusNameOf(prefix);
  auto connectAll = [&](int from, int count) {
    for (int i = from; i < from + count; ++i) {
      ASSERT_EQ(client->Send(game.port, "CONNECT " + prefix + "-" + std::to_string(i)).rc, 0) << i;
      ASSERT_EQ(client->Send(game.port, "RESTART").rc, 0) << i;
    }
  };
  // The first thousand bring the game's memory to where it stays.
  connectAll(0, 1000);
  EXPECT_EQ(MatchRules(rulePart), 1) << "one name watched";
  long memory = ResidentKiB(game.pid);
  connectAll(1000, 2000);
  EXPECT_EQ(MatchRules(rulePart), 1) << "after 2000 more names";
  long grown = ResidentKiB(game.pid) - memory;
  std::printf("figure: the game's memory after 2000 more names: %+ld KiB\n", grown);
  EXPECT_LT(grown, 512) << "KiB after 2000 more names";
  ASSERT_EQ(client->Send(game.port, "DISCONNECT").rc, 0);
  EXPECT_EQ(MatchRules(rulePart), 0) << "after DISCONNECT";
  EXPECT_TRUE(client->Notices().empty());
}

}  // namespace
