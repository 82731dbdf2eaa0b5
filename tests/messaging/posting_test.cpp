// Posting to a public port by name, and the list of messages out, through
// a public port of this process on the test bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/exec.h"
#include "messaging/fault.h"
#include "messaging/posting.h"
#include "messaging/rexx.h"
#include "tests/support/process.h"

namespace {

// A public port of its own and a reply port, and messages that reply there.
class Posting : public ::testing::Test {
 protected:
  void SetUp() override {
    name = UniqueName("target");
    target = CreateMsgPort();
    ASSERT_NE(target, nullptr);
    target->mp_Node.ln_Name = name.c_str();
    ASSERT_TRUE(AddPort(target));
    reply = CreateMsgPort();
    ASSERT_NE(reply, nullptr);
  }
  void TearDown() override {
    ClearFaults();
    while (Message* m = TakeUnreturned(&sent)) Free(m);
    RemPort(target);
    DeleteMsgPort(target);
    DeleteMsgPort(reply);
  }
  Message* Make() { return &CreateRexxMsg(reply, nullptr, "test")->rm_Node; }
  static void Free(Message* m) { DeleteRexxMsg(reinterpret_cast<RexxMsg*>(m)); }
  // The messages now queued at the target, oldest first.
  std::vector<Message*> Arrived() {
    std::vector<Message*> got;
    while (Message* m = GetMsg(target)) got.push_back(m);
    return got;
  }

  std::string name;
  MsgPort* target = nullptr;
  MsgPort* reply = nullptr;
  SentMessages sent;
};

TEST_F(Posting, APostReachesThePortOfTheNameOrNothing) {
  Message* m = Make();
  EXPECT_TRUE(PostToPort(name.c_str(), m));
  EXPECT_EQ(Arrived(), std::vector<Message*>{m});
  EXPECT_FALSE(PostToPort((name + "-none").c_str(), m));
  EXPECT_TRUE(Arrived().empty());
  Free(m);
}

// What each post gives, and what the list then holds: a message is in the
// list exactly while it is out.
TEST_F(Posting, TheListHoldsEveryMessageOutAndOnlyThose) {
  std::vector<Message*> made = {Make(), Make(), Make(), Make(), Make()};
  struct Case {
    const char* what;
    Message* message;
    bool noMemory;  // the record's allocation fails
    bool named;     // to the target's name, else to one nobody has
    PostResult result;
    int32_t count;  // after it
  };
  const Case cases[] = {
      {"first", made[0], false, true, PostResult::Posted, 1},
      {"second", made[1], false, true, PostResult::Posted, 2},
      {"no record", made[2], true, true, PostResult::NoMemory, 2},
      {"no port", made[3], false, false, PostResult::NoPort, 2},
      {"third", made[4], false, true, PostResult::Posted, 3},
  };
  std::vector<Message*> out;
  for (const Case& c : cases) {
    if (c.noMemory) ArmFault(FAULT_ALLOC, 1);
    std::string to = c.named ? name : name + "-none";
    EXPECT_EQ(PostAndNote(&sent, to.c_str(), c.message), c.result) << c.what;
    ClearFaults();
    EXPECT_EQ(sent.count, c.count) << c.what;
    if (c.result == PostResult::Posted) out.push_back(c.message);
  }
  EXPECT_EQ(Arrived(), out) << "only the posted ones arrived";
  Free(made[2]);
  Free(made[3]);

  // The middle one comes back first: forgotten once, then unknown.
  EXPECT_TRUE(ForgetSent(&sent, made[1]));
  EXPECT_FALSE(ForgetSent(&sent, made[1]));
  EXPECT_FALSE(ForgetSent(&sent, made[2])) << "never posted";
  EXPECT_EQ(sent.count, 2);
  Free(made[1]);
  // The rest are taken oldest first.
  EXPECT_EQ(TakeUnreturned(&sent), made[0]);
  EXPECT_EQ(sent.count, 1);
  EXPECT_EQ(TakeUnreturned(&sent), made[4]);
  EXPECT_EQ(sent.count, 0);
  EXPECT_EQ(TakeUnreturned(&sent), nullptr);
  Free(made[0]);
  Free(made[4]);
}

// Returns in any order leave the list consistent: each return takes exactly
// its own message out, whichever end of the list it stands at.
TEST_F(Posting, ReturnsInAnyOrderLeaveTheRestInOrder) {
  for (const std::vector<int>& order : std::vector<std::vector<int>>{{0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}}) {
    std::vector<Message*> made = {Make(), Make(), Make(), Make()};
    for (Message* m : made) ASSERT_EQ(PostAndNote(&sent, name.c_str(), m), PostResult::Posted);
    Arrived();
    for (size_t i = 0; i + 1 < order.size(); ++i) EXPECT_TRUE(ForgetSent(&sent, made[size_t(order[i])]));
    EXPECT_EQ(sent.count, 1);
    EXPECT_EQ(TakeUnreturned(&sent), made[size_t(order.back())]);
    EXPECT_EQ(TakeUnreturned(&sent), nullptr);
    EXPECT_EQ(sent.oldest, nullptr);
    EXPECT_EQ(sent.newest, nullptr);
    for (Message* m : made) Free(m);
  }
}

}  // namespace
