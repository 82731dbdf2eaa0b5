// The shorter slice the programs ask for (STAKKO_SLICE_US), as the kernel
// reports it of the real game's main thread: asked for by default, of the
// length given, not at all with 0, and the niceness it was started with
// kept in every case.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "tests/game/stakko_harness.h"

namespace {

struct SchedAttr {  // the kernel's struct sched_attr, its first version
  uint32_t size, policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime, deadline, period;
};

bool ReadAttr(pid_t tid, SchedAttr* attr) {
  *attr = {};
  return syscall(SYS_sched_getattr, tid, attr, sizeof *attr, 0) == 0;
}

// Whether this kernel keeps a slice asked for (6.12 and later): tried on a
// thread of the test's own.
bool KernelKeepsSlices() {
  bool kept = false;
  std::thread([&] {
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.nice = getpriority(PRIO_PROCESS, 0);
    attr.runtime = 200000;
    SchedAttr now;
    kept = syscall(SYS_sched_setattr, 0, &attr, 0) == 0 && ReadAttr(0, &now) && now.runtime == 200000;
  }).join();
  return kept;
}

TEST(Slice, TheGameAsksForItsSliceAndKeepsItsNiceness) {
  if (!KernelKeepsSlices()) GTEST_SKIP() << "this kernel keeps no slice of a task's choosing";
  SchedAttr own;
  ASSERT_TRUE(ReadAttr(0, &own));
  // The games start from this thread, so at its niceness.
  const int nice = own.nice + 3;
  ASSERT_EQ(setpriority(PRIO_PROCESS, 0, nice), 0);
  PrivateDisplay display;
  struct Case {
    const char* setting;  // STAKKO_SLICE_US, or null for none
    uint64_t runtime;     // what the game's main thread then has
  };
  const Case cases[] = {{nullptr, 100000}, {"1000", 1000000}, {"0", own.runtime}, {"many", own.runtime}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setting ? k.setting : "unset");
    StakkoProcess game;
    std::vector<std::string> env = {k.setting ? std::string("STAKKO_SLICE_US=") + k.setting : "STAKKO_SLICE_US"};
    ASSERT_TRUE(StartStakko(&game, "", env, true, &display)) << game.Output();
    SchedAttr attr;
    EXPECT_TRUE(ReadAttr(game.pid, &attr));
    EXPECT_EQ(attr.runtime, k.runtime);
    EXPECT_EQ(attr.nice, nice);
    Client client;
    client.Send(game.port, "QUIT");
    EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
  }
}

}  // namespace
