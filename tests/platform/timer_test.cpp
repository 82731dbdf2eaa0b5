// timer.device through real ports and the real timer thread: delays, one
// reply per send, completion order, abort, and the E-clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "messaging/exec.h"
#include "platform/timer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bundles one reply port with one request opened on the timer device, so that a test can send at
// once. The port is initialised before the constructor body runs, which matters because the
// request is created with it as its reply port.
struct Timer {
  MsgPort* port = CreateMsgPort();
  timerequest* request = nullptr;
  Timer() {
    request = reinterpret_cast<timerequest*>(CreateIORequest(port, 40));
    EXPECT_EQ(OpenDevice("timer.device", UNIT_VBLANK, &request->tr_node, 0), 0);
  }
  // The device is closed while the request still exists, and the port goes last because replies
  // are queued on it.
  ~Timer() {
    CloseDevice(&request->tr_node);
    DeleteIORequest(&request->tr_node);
    DeleteMsgPort(port);
  }
  void Send(uint32_t secs, uint32_t micro) { Send(request, secs, micro); }
  // Takes the request as a parameter so that several requests can share one port. Command and time
  // are written afresh on each send, and SendIO returns without waiting for the delay.
  static void Send(timerequest* r, uint32_t secs, uint32_t micro) {
    r->tr_node.io_Command = TR_ADDREQUEST;
    r->tr_time.tv_secs = secs;
    r->tr_time.tv_micro = micro;
    SendIO(&r->tr_node);
  }
  // The next reply, or null when none comes within the time.
  Message* NextWithin(std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (Message* m = GetMsg(port)) return m;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look after the deadline catches a reply that arrived during the final 2 ms sleep.
    return GetMsg(port);
  }
};

TEST(Timer, DelayIsHonouredAndEachSendRepliesOnce) {
  Timer t;
  for (uint32_t micro : {30000u, 1000u, 200000u}) {
    auto start = Clock::now();
    t.Send(0, micro);
    Message* m = WaitPort(t.port);
    auto elapsed = Clock::now() - start;
    // WaitPort only shows the first message and leaves it queued, so GetMsg must hand back the
    // same one. Without this removal the reply would still be there for the check for a second
    // one.
    ASSERT_EQ(GetMsg(t.port), m);
    EXPECT_EQ(m, &t.request->tr_node.io_Message);
    EXPECT_EQ(m->mn_Node.ln_Type, NT_REPLYMSG);
    EXPECT_EQ(t.request->tr_node.io_Error, 0);
    // Only the lower bound is checked, so a busy machine that wakes late does not fail the test.
    EXPECT_GE(elapsed, std::chrono::microseconds(micro));
    EXPECT_EQ(t.NextWithin(std::chrono::milliseconds(60)), nullptr) << "a second reply for one send";
  }
  // Seconds and microseconds add up; more than a second of microseconds too.
  auto start = Clock::now();
  // 1050000 microseconds is one whole second plus 50000, so the value exceeds what the microsecond
  // field normally holds.
  t.Send(0, 1050000);
  WaitPort(t.port);
  EXPECT_GE(Clock::now() - start, std::chrono::microseconds(1050000));
  GetMsg(t.port);
}

TEST(Timer, SendingAPendingRequestAgainAddsNoReply) {
  Timer t;
  t.Send(0, 20000);
  t.Send(0, 20000);
  ASSERT_NE(WaitPort(t.port), nullptr);
  GetMsg(t.port);
  // 80 ms is well past the 20 ms delay, so a reply to the second send would have shown up by now.
  EXPECT_EQ(t.NextWithin(std::chrono::milliseconds(80)), nullptr);
}

TEST(Timer, RequestsCompleteInTheOrderOfTheirDelays) {
  Timer t;
  timerequest* more[2];
  for (auto& r : more) {
    r = reinterpret_cast<timerequest*>(CreateIORequest(t.port, sizeof(timerequest)));
    ASSERT_EQ(OpenDevice("timer.device", UNIT_MICROHZ, &r->tr_node, 0), 0);
  }
  // Sent as 90, 10 and 50 ms, the replies must come as 10, 50 and 90: t.request, more[1], more[0].
  // The requests are also opened on two different units, so the order has to hold across units.
  Timer::Send(more[0], 0, 90000);
  t.Send(0, 10000);
  Timer::Send(more[1], 0, 50000);
  Message* order[3];
  for (auto& m : order) {
    WaitPort(t.port);
    m = GetMsg(t.port);
  }
  EXPECT_EQ(order[0], &t.request->tr_node.io_Message);
  EXPECT_EQ(order[1], &more[1]->tr_node.io_Message);
  EXPECT_EQ(order[2], &more[0]->tr_node.io_Message);
  // These must go before t leaves scope, since its destructor deletes the port they reply to.
  for (auto& r : more) {
    CloseDevice(&r->tr_node);
    DeleteIORequest(&r->tr_node);
  }
}

TEST(Timer, AbortThenWaitLeavesNothingQueued) {
  Timer t;
  // Ten seconds far outlasts the test, so the request is surely still pending when CheckIO looks.
  t.Send(10, 0);
  EXPECT_EQ(CheckIO(&t.request->tr_node), nullptr);
  AbortIO(&t.request->tr_node);
  EXPECT_EQ(WaitIO(&t.request->tr_node), IOERR_ABORTED);
  // WaitIO has already taken the aborted reply off the port.
  EXPECT_EQ(GetMsg(t.port), nullptr);
  EXPECT_EQ(CheckIO(&t.request->tr_node), &t.request->tr_node);
  // Stopping an idle request changes nothing; it can be sent again at once.
  AbortIO(&t.request->tr_node);
  EXPECT_EQ(WaitIO(&t.request->tr_node), IOERR_ABORTED);  // io_Error as it was left
  t.Send(0, 1000);
  WaitPort(t.port);
  EXPECT_EQ(GetMsg(t.port), &t.request->tr_node.io_Message);
  // A new send replaces the IOERR_ABORTED left by the earlier abort.
  EXPECT_EQ(t.request->tr_node.io_Error, 0);
}

TEST(Timer, WaitIOTakesOnlyItsOwnReplyOffThePort) {
  Timer t;
  timerequest* other = reinterpret_cast<timerequest*>(CreateIORequest(t.port, 40));
  ASSERT_EQ(OpenDevice("timer.device", UNIT_VBLANK, &other->tr_node, 0), 0);
  // This 1 ms reply is queued ahead of the 30 ms one, so WaitIO has to pass over it and leave it
  // for GetMsg.
  Timer::Send(other, 0, 1000);
  t.Send(0, 30000);
  EXPECT_EQ(WaitIO(&t.request->tr_node), 0);  // by now the other one is there too
  Message* m = GetMsg(t.port);
  EXPECT_EQ(m, &other->tr_node.io_Message);
  EXPECT_EQ(m->mn_Node.ln_Type, NT_REPLYMSG);
  EXPECT_EQ(GetMsg(t.port), nullptr);
  CloseDevice(&other->tr_node);
  DeleteIORequest(&other->tr_node);
}

TEST(Timer, CompletesWhileAnotherTaskHoldsForbid) {
  Timer t;
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    Forbid();
    // Set only after Forbid, so the send below cannot start before the other task holds it.
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Permit();
  });
  while (!held) std::this_thread::yield();
  t.Send(0, 5000);
  EXPECT_NE(WaitPort(t.port), nullptr);
  // Released only once the reply is in, which proves that it arrived while Forbid was still held.
  done = true;
  holder.join();
  GetMsg(t.port);
}

TEST(Timer, BadOpensAndCommandsAreRefused) {
  MsgPort* port = CreateMsgPort();
  EXPECT_EQ(CreateIORequest(nullptr, 40), nullptr);
  IORequest* r = CreateIORequest(port, 8);  // too small a size still gets a whole request
  ASSERT_NE(r, nullptr);
  // The casts to timerequest further down rely on this size.
  EXPECT_GE(r->io_Message.mn_Length, sizeof(timerequest));
  const struct {
    const char* name;
    uint32_t unit;
  } bad[] = {{"serial.device", UNIT_VBLANK}, {nullptr, UNIT_VBLANK}, {"timer.device", 7}, {"Timer.device", 0}};
  for (auto b : bad) {
    EXPECT_EQ(OpenDevice(b.name, b.unit, r, 0), IOERR_OPENFAIL) << (b.name ? b.name : "null") << " " << b.unit;
    EXPECT_EQ(r->io_Error, IOERR_OPENFAIL);
  }
  SendIO(r);  // not open: nothing happens
  EXPECT_EQ(GetMsg(port), nullptr);
  ASSERT_EQ(OpenDevice("timer.device", UNIT_ECLOCK, r, 0), 0);
  r->io_Command = CMD_INVALID;
  SendIO(r);
  // There is no wait before this GetMsg: an unknown command must be answered by the time SendIO
  // returns.
  EXPECT_EQ(GetMsg(port), &r->io_Message);
  EXPECT_EQ(r->io_Error, IOERR_NOCMD);
  // Closing with a send pending takes it back: no reply comes later.
  r->io_Command = TR_ADDREQUEST;
  reinterpret_cast<timerequest*>(r)->tr_time = {0, 20000};
  SendIO(r);
  CloseDevice(r);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(GetMsg(port), nullptr);
  DeleteIORequest(r);
  // So is deleting one that is open and pending (AddressSanitizer would see a
  // late reply; the timer thread must still stop with the last close).
  Timer t;
  IORequest* doomed = CreateIORequest(t.port, 40);
  ASSERT_EQ(OpenDevice("timer.device", UNIT_VBLANK, doomed, 0), 0);
  doomed->io_Command = TR_ADDREQUEST;
  reinterpret_cast<timerequest*>(doomed)->tr_time = {0, 10000};
  SendIO(doomed);
  DeleteIORequest(doomed);
  // 40 ms outlasts the deleted request's 10 ms, so a stray reply from it would be first on the
  // port and fail the comparison below.
  t.Send(0, 40000);
  WaitPort(t.port);
  EXPECT_EQ(GetMsg(t.port), &t.request->tr_node.io_Message);
  DeleteMsgPort(port);
}

TEST(Timer, EClockMovesForward) {
  EClockVal a, b;
  EXPECT_EQ(ReadEClock(&a), 1000000000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ReadEClock(&b);
  // Joining both halves into 64 bits keeps the difference right even if ev_lo wraps between the
  // two reads.
  uint64_t first = (uint64_t(a.ev_hi) << 32) | a.ev_lo, second = (uint64_t(b.ev_hi) << 32) | b.ev_lo;
  // At 1000000000 ticks a second, the 2 ms sleep is at least 2000000 ticks.
  EXPECT_GE(second - first, 2000000u);
}

}  // namespace
