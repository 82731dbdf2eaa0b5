// A broker in this process, called over the private session bus by a raw
// sd-bus client (bad input) and by the controller's calls.
#include <gtest/gtest.h>

#include "tests/support/process.h"
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "messaging/exec.h"
#include "platform/commodities.h"

namespace {

// The record keeps name as a bare pointer, so the string must outlive the CxBroker call; the tests
// hold it in a local std::string. With unique left at 0, several brokers may share one name.
NewBroker Record(const char* name, MsgPort* port, int16_t unique = 0) {
  return NewBroker{NB_VERSION, name, "Title", "Description", unique, 0, 0, port, 0};
}

// The controller's view of the brokers called name.
std::vector<BrokerEntry> Named(const std::string& name) {
  std::vector<BrokerEntry> all;
  // This is an EXPECT because googletest's ASSERT macros need a function returning void. A failed
  // listing is reported here and the filter goes on with whatever the vector holds.
  EXPECT_TRUE(ListBrokers(&all));
  std::vector<BrokerEntry> named;
  for (const BrokerEntry& b : all) {
    if (b.name == name) named.push_back(b);
  }
  return named;
}

// Replies everything queued; how many there were.
int Drain(MsgPort* port) {
  // The loop doesn't wait: it stops at the first null from GetMsg, so the count covers what was
  // queued by then. A caller that expects more has to Wait and drain again.
  int count = 0;
  while (Message* message = GetMsg(port)) {
    ReplyMsg(message);
    count++;
  }
  return count;
}

TEST(BrokerObject, BadInputIsRefusedAndQueuesNothing) {
  MsgPort* port = CreateMsgPort();
  std::string name = UniqueName("target");
  NewBroker nb = Record(name.c_str(), port);
  CxObj* broker = CxBroker(&nb, nullptr);
  ASSERT_NE(broker, nullptr);
  auto listed = Named(name);
  ASSERT_EQ(listed.size(), 1u);
  // busName points into listed[0], so listed must stay alive and unchanged until the last
  // SendBrokerCommand below.
  const char* busName = listed[0].busName.c_str();

  sd_bus* client = nullptr;
  ASSERT_GE(sd_bus_open_user(&client), 0);
  // The first seven rows keep path, interface and member and vary the argument's type, count or
  // value. The last four change the member, the interface or the path.
  struct Case {
    const char* path;
    const char* interface;
    const char* member;
    const char* shape;  // what is appended: "i" a number, "s" a text, "ii" two numbers
    int32_t id;
  } cases[] = {
      {"/stakko/Broker", "stakko.Broker1", "Command", "", 0},
      {"/stakko/Broker", "stakko.Broker1", "Command", "s", 0},
      {"/stakko/Broker", "stakko.Broker1", "Command", "ii", CXCMD_KILL},
      {"/stakko/Broker", "stakko.Broker1", "Command", "u", CXCMD_KILL},
      {"/stakko/Broker", "stakko.Broker1", "Command", "i", 99},
      {"/stakko/Broker", "stakko.Broker1", "Command", "i", 0},
      {"/stakko/Broker", "stakko.Broker1", "Command", "i", -CXCMD_KILL},
      {"/stakko/Broker", "stakko.Broker1", "Frob", "i", CXCMD_KILL},
      {"/stakko/Broker", "stakko.Broker1", "Info", "i", 1},
      {"/stakko/Broker", "stakko.Port1", "Command", "i", CXCMD_KILL},
      {"/stakko/Port", "stakko.Broker1", "Command", "i", CXCMD_KILL},
  };
  for (const Case& c : cases) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{nullptr, nullptr, 0};
    ASSERT_GE(sd_bus_message_new_method_call(client, &call, busName, c.path, c.interface, c.member), 0);
    std::string shape = c.shape;
    // The text is the kill command's number in digits, so the row is wrong by its type and not by
    // its value.
    if (shape == "s") sd_bus_message_append(call, "s", "23");
    if (shape == "u") sd_bus_message_append(call, "u", uint32_t(c.id));
    // The shape "ii" passes through this line and the next and so carries two numbers; the empty
    // shape passes through none and sends a call without arguments.
    if (shape == "i" || shape == "ii") sd_bus_message_append(call, "i", c.id);
    if (shape == "ii") sd_bus_message_append(call, "i", c.id);
    // The timeout is in microseconds, so 10 * 1000000 is ten seconds. sd_bus_call is synchronous
    // and returns a negative number for an error reply, which is what a refusal looks like here.
    EXPECT_LT(sd_bus_call(client, call, 10 * 1000000ull, &error, &reply), 0)
        << c.interface << "." << c.member << "(" << shape << " " << c.id << ")";
    EXPECT_TRUE(sd_bus_error_is_set(&error));
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
  }
  sd_bus_flush_close_unref(client);
  EXPECT_EQ(GetMsg(port), nullptr);

  // The broker still works.
  ASSERT_TRUE(SendBrokerCommand(busName, CXCMD_KILL, nullptr));
  // There is no Wait before this GetMsg: the test relies on a command being on the port once
  // SendBrokerCommand has returned true.
  CxMsg* message = reinterpret_cast<CxMsg*>(GetMsg(port));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(CxMsgType(message), CXM_COMMAND);
  EXPECT_EQ(CxMsgID(message), CXCMD_KILL);
  ReplyMsg(&message->cxm_Message);
  EXPECT_EQ(GetMsg(port), nullptr);
  DeleteCxObj(broker);
  DeleteMsgPort(port);
}

// Each message is freed by the layer however the program ends with it
// (the leak check of the sanitizer run sees the rest).
TEST(BrokerObject, MessagesAreFreedWhereverTheyEnd) {
  MsgPort* port = CreateMsgPort();
  std::string name = UniqueName("broker");
  NewBroker nb = Record(name.c_str(), port);
  CxObj* broker = CxBroker(&nb, nullptr);
  ASSERT_NE(broker, nullptr);
  // The name is copied because the vector from Named dies with this statement. at(0) throws if the
  // broker isn't listed, which fails the test instead of reading past the end.
  std::string busName = Named(name).at(0).busName;
  for (int32_t id : {CXCMD_DISABLE, CXCMD_ENABLE, CXCMD_KILL}) {
    std::string why;
    ASSERT_TRUE(SendBrokerCommand(busName.c_str(), id, &why)) << why;
  }
  // Three commands are queued and two are taken. The first is replied while the broker exists, the
  // second after its deletion, and the third is left for DeleteMsgPort.
  Message* before = GetMsg(port);
  Message* after = GetMsg(port);
  ASSERT_NE(after, nullptr);
  ReplyMsg(before);
  DeleteCxObj(broker);
  ReplyMsg(after);
  // Gone from the bus: a command now fails and nothing more arrives.
  std::string why;
  EXPECT_FALSE(SendBrokerCommand(busName.c_str(), CXCMD_KILL, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(Named(name).empty());
  // The third is still queued when the port goes.
  DeleteMsgPort(port);
}

// A second thread sends commands as fast as it can while this one drains the port and then deletes
// the broker. The rule tested is that the number of commands reported as taken equals the number
// of messages received.
TEST(BrokerObject, DeletingWhileCommandsArriveLosesNoneAndQueuesNoneAfter) {
  MsgPort* port = CreateMsgPort();
  std::string name = UniqueName("busy");
  NewBroker nb = Record(name.c_str(), port);
  CxObj* broker = CxBroker(&nb, nullptr);
  ASSERT_NE(broker, nullptr);
  std::string busName = Named(name).at(0).busName;
  std::atomic<int> taken{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  // The task is looked up before the thread starts, because FindTask(nullptr) inside the lambda
  // would give the sender's task and the signal would miss this one.
  Task* self = FindTask(nullptr);
  uint32_t portSignal = 1u << port->mp_SigBit;
  std::thread sender([&] {
    while (!stop && SendBrokerCommand(busName.c_str(), CXCMD_DISABLE, nullptr)) taken++;
    // The flag is set before the signal, so the woken loop sees it. Without this wake-up a sender
    // that failed early would leave the main thread in Wait with no message to come.
    ended = true;
    Signal(self, portSignal);
  });
  int received = 0;
  // One signal can stand for several messages, so each wake-up drains the port and received can
  // pass 20: 19 and then a drain of 3 gives 22.
  while (received < 20 && !ended) {
    Wait(portSignal);
    received += Drain(port);
  }
  EXPECT_FALSE(ended) << "the sender stopped while the broker was there";
  DeleteCxObj(broker);
  // These are commands that arrived between the last drain and the end of the deletion. They were
  // reported as taken, so they must be counted.
  int afterDelete = Drain(port);
  received += afterDelete;
  stop = true;
  // The join comes before taken is read, since the sender increments it only after its call has
  // returned and the count could still lag behind the port.
  sender.join();
  // Every command the sender saw taken is on the port, and nothing else.
  EXPECT_EQ(received, taken.load());
  EXPECT_EQ(Drain(port), 0);
  DeleteMsgPort(port);
}

// Two unique brokers of one name made at the same moment, from two
// threads, round after round: exactly one is made each time.
TEST(BrokerObject, OfTwoUniqueBrokersMadeTogetherOneIsRefused) {
  MsgPort* port = CreateMsgPort();
  for (int round = 0; round < 20; ++round) {
    std::string name = UniqueName("together" + std::to_string(round));
    NewBroker nb = Record(name.c_str(), port, NBU_UNIQUE);
    std::atomic<int> arrived{0};
    CxObj* made[2] = {nullptr, nullptr};
    int32_t errors[2] = {-1, -1};
    std::thread makers[2];
    for (int k = 0; k < 2; ++k)
      makers[k] = std::thread([&, k] {
        // The counter is a small barrier: neither thread goes on to CxBroker until both have
        // arrived.
        arrived++;
        while (arrived.load() < 2) std::this_thread::yield();  // both at once
        made[k] = CxBroker(&nb, &errors[k]);
      });
    for (std::thread& t : makers) t.join();
    EXPECT_EQ((made[0] != nullptr) + (made[1] != nullptr), 1) << round;
    // Comparing the sums accepts either thread as the winner, as long as one got CBERR_OK and the
    // other CBERR_DUP.
    EXPECT_EQ(errors[0] + errors[1], CBERR_OK + CBERR_DUP) << round;
    DeleteCxObj(made[0]);
    DeleteCxObj(made[1]);
  }
  DeleteMsgPort(port);
}

TEST(BrokerObject, RecordStateAndUniqueNames) {
  MsgPort* port = CreateMsgPort();
  std::string name = UniqueName("first");
  NewBroker nb = Record(name.c_str(), port);
  int32_t error = -1;
  CxObj* broker = CxBroker(&nb, &error);
  ASSERT_NE(broker, nullptr);
  EXPECT_EQ(error, CBERR_OK);
  EXPECT_FALSE(Named(name).at(0).active);
  // ActivateCxObj returns the state before the call, hence 0, then 1 for the repeated activation,
  // then 1 again when it is switched off.
  EXPECT_EQ(ActivateCxObj(broker, 1), 0);
  EXPECT_EQ(ActivateCxObj(broker, 1), 1);
  EXPECT_TRUE(Named(name).at(0).active);
  EXPECT_EQ(ActivateCxObj(broker, 0), 1);
  EXPECT_FALSE(Named(name).at(0).active);

  std::string shouted = name;
  for (char& c : shouted) c = char(toupper(c));
  // The same accented name in Latin-1 (one byte, e9) and in UTF-8 (two bytes, c3 a9). The broker
  // is made with the first and must be listed under the second.
  std::string latin1 = UniqueName("caf\xe9");
  std::string utf8 = UniqueName("caf\xc3\xa9");
  // The first broker stays in place throughout, which is why the unique rows fail with CBERR_DUP,
  // one of them differing in letter case alone. The row without NBU_UNIQUE may share the name.
  struct Case {
    NewBroker record;
    int32_t error;       // CBERR_OK: made
    std::string listed;  // the name the controller shows
  } cases[] = {
      {Record(shouted.c_str(), port, NBU_UNIQUE), CBERR_DUP, ""},
      {Record(name.c_str(), port, NBU_UNIQUE | NBU_NOTIFY), CBERR_DUP, ""},
      {Record(name.c_str(), port, 0), CBERR_OK, name},
      {Record(latin1.c_str(), port, NBU_UNIQUE), CBERR_OK, utf8},
      {Record(nullptr, port), CBERR_SYSERR, ""},
      {Record(name.c_str(), nullptr), CBERR_SYSERR, ""},
      {NewBroker{NB_VERSION + 1, name.c_str(), "", "", 0, 0, 0, port, 0}, CBERR_VERSION, ""},
  };
  for (const Case& c : cases) {
    // Reset for each row, so that a result left by the previous one can't pass for this one's.
    error = -1;
    CxObj* other = CxBroker(&c.record, &error);
    EXPECT_EQ(error, c.error) << (c.record.nb_Name ? c.record.nb_Name : "(null)");
    EXPECT_EQ(other != nullptr, c.error == CBERR_OK);
    if (other) {
      auto listed = Named(c.listed);
      EXPECT_FALSE(listed.empty()) << c.listed;
      DeleteCxObj(other);
    }
  }
  // Just the first broker is left: the refused records added nothing and the deleted ones are
  // gone.
  EXPECT_EQ(Named(name).size(), 1u);
  EXPECT_EQ(CxBroker(nullptr, nullptr), nullptr);
  DeleteCxObj(nullptr);
  EXPECT_EQ(CxMsgType(nullptr), 0u);
  DeleteCxObj(broker);
  DeleteMsgPort(port);
}

}  // namespace
