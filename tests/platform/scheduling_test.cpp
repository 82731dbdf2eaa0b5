// The shorter slice the programs ask for (STAKKO_SLICE_US), as the kernel
// reports it of the real game's main thread: asked for by default, of the
// length given, not at all with 0 or a word, and the niceness it was
// started with kept in every case.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/scheduling.h"
#include "tests/game/stakko_harness.h"

namespace {

// Whether this kernel keeps a slice asked for (6.12 and later): tried on a
// thread of the test's own, which ends with it.
bool KernelKeepsSlices() {
  bool kept = false;
  std::thread([&] {
    setenv("STAKKO_SLICE_US", "200", 1);
    uint64_t slice = 0;
    int32_t nice = 0;
    kept = AskShortSlice() && ReadSlice(0, &slice, &nice) && slice == 200000;
    unsetenv("STAKKO_SLICE_US");
  }).join();
  return kept;
}

TEST(Slice, TheGameAsksForItsSliceAndKeepsItsNiceness) {
  if (!KernelKeepsSlices()) GTEST_SKIP() << "this kernel keeps no slice of a task's choosing";
  uint64_t own = 0;
  int32_t ownNice = 0;
  ASSERT_TRUE(ReadSlice(0, &own, &ownNice));
  // The games start from this thread, so at its niceness.
  const int32_t nice = ownNice + 3;
  ASSERT_EQ(setpriority(PRIO_PROCESS, 0, nice), 0);
  PrivateDisplay display;
  struct Case {
    const char* setting;  // STAKKO_SLICE_US, or null for none
    uint64_t slice;       // what the game's main thread then has
  };
  const Case cases[] = {{nullptr, 100000}, {"1000", 1000000}, {"0", own}, {"many", own}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setting ? k.setting : "unset");
    StakkoProcess game;
    std::vector<std::string> env = {k.setting ? std::string("STAKKO_SLICE_US=") + k.setting : "STAKKO_SLICE_US"};
    ASSERT_TRUE(StartStakko(&game, "", env, true, &display)) << game.Output();
    uint64_t slice = 0;
    int32_t gameNice = 0;
    EXPECT_TRUE(ReadSlice(game.pid, &slice, &gameNice));
    EXPECT_EQ(slice, k.slice);
    EXPECT_EQ(gameNice, nice);
    Client client;
    client.Send(game.port, "QUIT");
    EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
  }
}

}  // namespace
