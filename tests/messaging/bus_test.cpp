// Public ports across real processes on the private session bus: the peer
// is stakko-send in listen mode, or a raw sd-bus client for bad input.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/bus_post.h"
#include "messaging/exec.h"
#include "messaging/fault.h"
#include "messaging/rexx.h"
#include "tests/support/process.h"

namespace {

// A program of the test's own with its standard output a pipe.
Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  Child child;
  StartChild(&child, args, env, {.out = Io::Pipe});
  return child;
}

std::vector<std::string> Listener(const std::string& name, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {STAKKO_SEND, "-l", name};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Waits (bounded) until the name has an owner.
MsgPort* AwaitPort(const std::string& name) {
  for (int i = 0; i < 1000; i++) {
    MsgPort* port = FindPort(name.c_str());
    if (port) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// Waits (bounded) until the name has no owner as this process sees it: the
// bus tells of an owner's end by a signal, which the service thread takes in
// its own time.
bool AwaitNoPort(const std::string& name) {
  for (int i = 0; i < 1000; i++) {
    if (!FindPort(name.c_str())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The owner of a bus name and those queued behind it, as the bus counts them.
size_t QueuedOwners(const char* busName) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 0;
  sd_bus_message* reply = nullptr;
  size_t count = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListQueuedOwners", nullptr, &reply, "s", busName) >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
    const char* owner = nullptr;
    while (sd_bus_message_read(reply, "s", &owner) > 0) ++count;
  }
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return count;
}

// A Post of text to the port of busName, as a raw sd-bus client sends it.
sd_bus_message* NewPostCall(sd_bus* bus, const char* busName, const std::string& text) {
  sd_bus_message* call = nullptr;
  sd_bus_message_new_method_call(bus, &call, busName, "/stakko/Port", "stakko.Port1", "Post");
  sd_bus_message_append(call, "u", RXCOMM);
  sd_bus_message_append_array(call, 'y', text.data(), text.size());
  sd_bus_message_append(call, "b", 1);
  return call;
}

// One command through the layer: post, wait for the return.
struct Sent {
  int32_t result1;
  bool hasResult;
  std::string result;
};

Sent Post(MsgPort* port, const std::string& text, uint32_t action = RXCOMM) {
  MsgPort* reply = CreateMsgPort();
  RexxMsg* message = CreateRexxMsg(reply, nullptr, "test");
  message->rm_Args[0] = CreateArgstring(text.data(), text.size());
  message->rm_Action = action;
  message->rm_Result1 = -1;
  PutMsg(port, &message->rm_Node);
  WaitPort(reply);
  EXPECT_EQ(GetMsg(reply), &message->rm_Node);
  EXPECT_EQ(message->rm_Node.mn_Node.ln_Type, NT_REPLYMSG);
  Sent sent{message->rm_Result1, message->rm_Result2 != nullptr, ""};
  if (message->rm_Result2) {
    sent.result.assign(message->rm_Result2, LengthArgstring(message->rm_Result2));
    DeleteArgstring(message->rm_Result2);
  }
  DeleteArgstring(message->rm_Args[0]);
  DeleteRexxMsg(message);
  DeleteMsgPort(reply);
  return sent;
}

TEST(BusNames, EncodeEveryByteButLettersAndDigits) {
  struct Case {
    std::string name;
    const char* busName;  // nullptr: too long to be public
  };
  const Case cases[] = {
      {"STAKKO", "stakko.Port.pSTAKKO"},
      {"My Port", "stakko.Port.pMy_20Port"},
      {"", "stakko.Port.p"},
      {"a_b.c", "stakko.Port.pa_5fb_2ec"},
      {"\xff\x01z9", "stakko.Port.p_ff_01z9"},
      {std::string(242, 'a'), nullptr},  // exactly 255 characters
      {std::string(243, 'a'), nullptr},
      {std::string(80, '-'), "fits"},
      {std::string(81, '-'), nullptr},
  };
  for (const Case& c : cases) {
    char out[kBusNameMax + 1];
    bool made = MakePortBusName(c.name.c_str(), out);
    if (c.name.size() == 242) {
      EXPECT_TRUE(made);
      EXPECT_EQ(std::strlen(out), 255u);
    } else if (!c.busName) {
      EXPECT_FALSE(made) << c.name.size();
    } else if (std::strcmp(c.busName, "fits") == 0) {
      EXPECT_TRUE(made);
      EXPECT_EQ(std::strlen(out), 13u + 240u);
    } else {
      EXPECT_TRUE(made);
      EXPECT_STREQ(out, c.busName);
    }
  }
  MsgPort* port = CreateMsgPort();
  std::string tooLong(243, 'a');
  port->mp_Node.ln_Name = tooLong.c_str();
  EXPECT_FALSE(AddPort(port));
  DeleteMsgPort(port);
}

// Lookup by name, post, reply, result string across two processes.
TEST(BusPorts, PostToAnotherProcessAndGetResultString) {
  std::string name = UniqueName("peer");
  Child child = Spawn(Listener(name, {"-c", "7", "-s", "two words", "-n", "2"}));
  ASSERT_GT(child.pid, 0);
  MsgPort* port = AwaitPort(name);
  ASSERT_NE(port, nullptr);
  Sent plain = Post(port, "hello world");
  EXPECT_EQ(plain.result1, 7);
  EXPECT_FALSE(plain.hasResult);
  EXPECT_EQ(ReadLine(child.out), "hello world");
  Sent withResult = Post(port, "BOARD", RXCOMM | RXFF_RESULT);
  EXPECT_EQ(withResult.result1, 7);
  EXPECT_TRUE(withResult.hasResult);
  EXPECT_EQ(withResult.result, "two words");
  EXPECT_EQ(ReadLine(child.out), "BOARD");
  EXPECT_EQ(WaitChild(&child), 0);
}

// The first port of a name is found; the second takes over when it goes,
// whether the two live in one process or in two.
TEST(BusPorts, SecondPortOfOneNameTakesOverWhenFirstGoes) {
  std::string name = UniqueName("shared");
  MsgPort* first = CreateMsgPort();
  MsgPort* second = CreateMsgPort();
  first->mp_Node.ln_Name = name.c_str();
  second->mp_Node.ln_Name = name.c_str();
  ASSERT_TRUE(AddPort(first));
  ASSERT_TRUE(AddPort(second));
  EXPECT_EQ(FindPort(name.c_str()), first);
  RemPort(first);
  EXPECT_EQ(FindPort(name.c_str()), second);
  Child child = Spawn(Listener(name, {"-c", "3", "-n", "1"}));
  ASSERT_GT(child.pid, 0);
  // Once the child waits in the queue for the name, behind `second`.
  char busName[kBusNameMax + 1];
  ASSERT_TRUE(MakePortBusName(name.c_str(), busName));
  size_t owners = QueuedOwners(busName);
  for (int i = 0; i < 3000 && owners < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    owners = QueuedOwners(busName);
  }
  ASSERT_EQ(owners, 2u);
  EXPECT_EQ(FindPort(name.c_str()), second);
  DeleteMsgPort(second);
  // Not "any port but second": a proxy made now may take its freed memory.
  MsgPort* remote = AwaitPort(name);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(Post(remote, "x").result1, 3);
  EXPECT_EQ(WaitChild(&child), 0);
  EXPECT_TRUE(AwaitNoPort(name)) << "the name outlived the child that held it";
  DeleteMsgPort(first);
}

// A message always comes back: from a peer killed before replying, and
// from a peer that went away between lookup and post.
TEST(BusPorts, DeadPeerReturnsMessageWithError) {
  std::string name = UniqueName("held");
  Child holder = Spawn(Listener(name, {"--hold"}));
  MsgPort* port = AwaitPort(name);
  ASSERT_NE(port, nullptr);
  std::thread killer([&] {
    EXPECT_EQ(ReadLine(holder.out), "wait for me");
    kill(holder.pid, SIGKILL);
  });
  Sent sent = Post(port, "wait for me", RXCOMM | RXFF_RESULT);
  killer.join();
  EXPECT_EQ(sent.result1, RC_ERROR);
  EXPECT_FALSE(sent.hasResult);
  WaitChild(&holder);

  std::string gone = UniqueName("gone");
  Child once = Spawn(Listener(gone, {"-n", "1"}));
  MsgPort* stale = AwaitPort(gone);
  ASSERT_NE(stale, nullptr);
  EXPECT_EQ(Post(stale, "last").result1, 0);
  EXPECT_EQ(WaitChild(&once), 0);
  EXPECT_EQ(Post(stale, "too late").result1, RC_ERROR);
}

// Deleting a reply port, or a message, while the call is out cancels it:
// the answer that comes later touches nothing freed (ASan watches).
TEST(BusPorts, DeletingWhileCallsAreOutCancelsThem) {
  std::string name = UniqueName("slow");
  Child holder = Spawn(Listener(name, {"--hold"}));
  MsgPort* port = AwaitPort(name);
  ASSERT_NE(port, nullptr);
  MsgPort* reply = CreateMsgPort();
  RexxMsg* a = CreateRexxMsg(reply, nullptr, nullptr);
  RexxMsg* b = CreateRexxMsg(reply, nullptr, nullptr);
  PutMsg(port, &a->rm_Node);
  PutMsg(port, &b->rm_Node);
  EXPECT_EQ(ReadLine(holder.out), "");
  EXPECT_EQ(ReadLine(holder.out), "");
  DeleteRexxMsg(a);
  DeleteMsgPort(reply);
  kill(holder.pid, SIGTERM);
  EXPECT_EQ(WaitChild(&holder), 0);  // replies both with 10 as it ends
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  DeleteRexxMsg(b);
}

// A public port of this process, served by this thread (in its Wait) while
// a raw sd-bus client calls it with good and bad input.
TEST(BusPorts, BadInputFromTheBusIsRefusedCleanly) {
  std::string name = UniqueName("served");
  char busName[kBusNameMax + 1];
  ASSERT_TRUE(MakePortBusName(name.c_str(), busName));
  MsgPort* port = CreateMsgPort();
  port->mp_Node.ln_Name = name.c_str();
  ASSERT_TRUE(AddPort(port));

  struct Case {
    const char* what;
    const char* path;
    const char* interface;  // nullptr: the call names none
    const char* member;
    const char* signature;
    std::string text;
    int present;
    bool queued;         // reaches the port as a message
    const char* error;   // D-Bus error name the caller gets, or nullptr
  };
  const std::string big(1 << 20, '\x01');
  const Case cases[] = {
      {"odd bytes", "/stakko/Port", "stakko.Port1", "Post", "uayb", std::string("\0\xff\x80 \n", 5), 1, true, nullptr},
      {"no text", "/stakko/Port", "stakko.Port1", "Post", "uayb", "ignored", 0, true, nullptr},
      {"1 MiB", "/stakko/Port", "stakko.Port1", "Post", "uayb", big, 1, true, nullptr},
      // The interface field is optional: a Post without one is the port's Post.
      {"no interface", "/stakko/Port", nullptr, "Post", "uayb", "LEFT", 1, true, nullptr},
      {"no interface, wrong signature", "/stakko/Port", nullptr, "Post", "us", "x", 0, false,
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"wrong signature", "/stakko/Port", "stakko.Port1", "Post", "us", "x", 0, false,
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"unknown method", "/stakko/Port", "stakko.Port1", "Get", "uayb", "x", 1, false,
       "org.freedesktop.DBus.Error.UnknownMethod"},
      {"unknown object", "/nowhere", "stakko.Port1", "Post", "uayb", "x", 1, false,
       "org.freedesktop.DBus.Error.UnknownObject"},
  };
  sd_bus* client = nullptr;
  ASSERT_GE(sd_bus_open_user(&client), 0);
  Task* self = FindTask(nullptr);
  for (const Case& c : cases) {
    std::string error;
    int32_t result1 = -1;
    std::atomic<bool> answered{false};
    SetSignal(0, SIGBREAKF_CTRL_F);
    std::thread caller([&] {
      sd_bus_message* call = nullptr;
      sd_bus_message* reply = nullptr;
      sd_bus_error err{nullptr, nullptr, 0};
      sd_bus_message_new_method_call(client, &call, busName, c.path, c.interface, c.member);
      sd_bus_message_append(call, "u", RXCOMM);
      if (std::strcmp(c.signature, "uayb") == 0) {
        sd_bus_message_append_array(call, 'y', c.text.data(), c.text.size());
        sd_bus_message_append(call, "b", c.present);
      } else {
        sd_bus_message_append(call, "s", c.text.c_str());
      }
      if (sd_bus_call(client, call, 30 * 1000000ull, &err, &reply) < 0) {
        error = err.name ? err.name : "?";
      } else {
        sd_bus_message_read(reply, "i", &result1);
      }
      sd_bus_error_free(&err);
      sd_bus_message_unref(reply);
      sd_bus_message_unref(call);
      answered = true;
      Signal(self, SIGBREAKF_CTRL_F);
    });
    if (!c.queued) {
      // The port's task waits, as it does when idle, until the caller has
      // its answer; nothing reaches the port meanwhile.
      while (!answered) {
        Wait(SIGBREAKF_CTRL_F | (1u << port->mp_SigBit));
        EXPECT_EQ(GetMsg(port), nullptr) << c.what;
      }
    } else {
      WaitPort(port);
      RexxMsg* m = reinterpret_cast<RexxMsg*>(GetMsg(port));
      ASSERT_NE(m, nullptr) << c.what;
      EXPECT_EQ(m->rm_Action, RXCOMM) << c.what;
      if (c.present) {
        ASSERT_NE(m->rm_Args[0], nullptr) << c.what;
        EXPECT_EQ(std::string(m->rm_Args[0], LengthArgstring(m->rm_Args[0])), c.text) << c.what;
        EXPECT_EQ(m->rm_Args[0][c.text.size()], 0) << c.what;
      } else {
        EXPECT_EQ(m->rm_Args[0], nullptr) << c.what;
      }
      m->rm_Result1 = RC_WARN;
      m->rm_Result2 = CreateArgstring("freed by the layer", 18);
      ReplyMsg(&m->rm_Node);
    }
    caller.join();
    EXPECT_EQ(error, c.error ? c.error : "") << c.what;
    if (c.queued) EXPECT_EQ(result1, RC_WARN) << c.what;
    EXPECT_EQ(GetMsg(port), nullptr) << c.what;
  }
  sd_bus_flush_close_unref(client);

  // From the shell, with another bus library than ours.
  std::string command = "dbus-send --session --print-reply --dest=" + std::string(busName) +
                        " /stakko/Port stakko.Port1.Post uint32:16777216"
                        " array:byte:76,69,70,84 boolean:true";
  std::thread shell([&] { EXPECT_EQ(system((command + " >/dev/null").c_str()), 0); });
  WaitPort(port);
  RexxMsg* m = reinterpret_cast<RexxMsg*>(GetMsg(port));
  EXPECT_STREQ(m->rm_Args[0], "LEFT");
  m->rm_Result1 = 0;
  m->rm_Result2 = nullptr;
  ReplyMsg(&m->rm_Node);
  shell.join();
  DeleteMsgPort(port);
}

// No memory on the receiving side: the sender's message comes back with 10.
TEST(BusPorts, ReceiverOutOfMemoryAnswersWithError) {
  std::string name = UniqueName("nomem");
  Child child = Spawn(Listener(name, {"-n", "1"}), {"STAKKO_FAIL=argstring:1"});
  MsgPort* port = AwaitPort(name);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(Post(port, "dropped").result1, RC_ERROR);
  EXPECT_EQ(Post(port, "kept").result1, 0);
  EXPECT_EQ(ReadLine(child.out), "kept");
  EXPECT_EQ(WaitChild(&child), 0);

  Child noPort = Spawn(Listener(UniqueName("noport")), {"STAKKO_FAIL=port:1"});
  EXPECT_EQ(WaitChild(&noPort), 20);
}

TEST(BusPorts, ClientReportsMissingPort) {
  std::string name = UniqueName("absent");
  Child child = Spawn({STAKKO_SEND, name, "hello"});
  EXPECT_EQ(ReadLine(child.out), "<eof>");
  EXPECT_EQ(WaitChild(&child), 20);
}

// With the bus address pointing nowhere, public ports fail cleanly.
TEST(NoBus, AddPortAndFindPortFail) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  MsgPort* port = CreateMsgPort();
  port->mp_Node.ln_Name = "anything";
  EXPECT_FALSE(AddPort(port));
  EXPECT_EQ(FindPort("anything"), nullptr);
  EXPECT_FALSE(SessionBusReachable());
  // Private ports still work.
  RexxMsg* m = CreateRexxMsg(port, nullptr, nullptr);
  PutMsg(port, &m->rm_Node);
  EXPECT_EQ(GetMsg(port), &m->rm_Node);
  DeleteRexxMsg(m);
  DeleteMsgPort(port);
  Child child = Spawn({STAKKO_SEND, "-l", "anything"});
  EXPECT_EQ(WaitChild(&child), 20);
}

// A result string with zero bytes survives the trip to another process:
// stakko-send asks for it and prints it as a board. A port is found from
// AddPort to RemPort and not after.
TEST(BusPorts, ClientPrintsBoardResultWithZeros) {
  std::string name = UniqueName("board");
  MsgPort* port = CreateMsgPort();
  port->mp_Node.ln_Name = name.c_str();
  ASSERT_TRUE(AddPort(port));
  EXPECT_EQ(FindPort(name.c_str()), port);
  Child child = Spawn({STAKKO_SEND, "-r", "--board", "3", name, "BOARD"});
  WaitPort(port);
  RexxMsg* m = reinterpret_cast<RexxMsg*>(GetMsg(port));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->rm_Args[0], "BOARD");
  EXPECT_EQ(m->rm_Action, RXCOMM | RXFF_RESULT);
  const char board[] = {0, 7, 0, 1, 0, 0};
  m->rm_Result1 = 0;
  m->rm_Result2 = CreateArgstring(board, sizeof board);
  ReplyMsg(&m->rm_Node);
  EXPECT_EQ(ReadLine(child.out), "0");
  EXPECT_EQ(ReadLine(child.out), ".#.");
  EXPECT_EQ(ReadLine(child.out), "#..");
  EXPECT_EQ(WaitChild(&child), 0);
  RemPort(port);
  EXPECT_EQ(FindPort(name.c_str()), nullptr);
  DeleteMsgPort(port);
}

// The bus itself going away: a call out comes back with 10, and the layer
// then fails look-ups cleanly instead of hanging.
TEST(BusPorts, BusDaemonDyingReturnsCallsOut) {
  Child daemon = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
  ASSERT_GT(daemon.pid, 0);
  std::string address = ReadLine(daemon.out);
  ASSERT_FALSE(address.empty());
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  std::string name = UniqueName("orphan");
  Child holder = Spawn(Listener(name, {"--hold"}));
  MsgPort* port = AwaitPort(name);
  ASSERT_NE(port, nullptr);
  MsgPort* reply = CreateMsgPort();
  RexxMsg* message = CreateRexxMsg(reply, nullptr, nullptr);
  PutMsg(port, &message->rm_Node);
  EXPECT_EQ(ReadLine(holder.out), "");
  kill(daemon.pid, SIGKILL);
  WaitChild(&daemon);
  WaitPort(reply);
  EXPECT_EQ(GetMsg(reply), &message->rm_Node);
  EXPECT_EQ(message->rm_Result1, RC_ERROR);
  EXPECT_EQ(FindPort(name.c_str()), nullptr);
  kill(holder.pid, SIGTERM);
  EXPECT_EQ(WaitChild(&holder), 0);
  DeleteRexxMsg(message);
  DeleteMsgPort(reply);
}

// A peer of another make that answers every Post with a result string: the
// sender gets one only when it asked for one.
TEST(BusPorts, UnaskedResultStringIsDropped) {
  std::string name = UniqueName("eager");
  char busName[kBusNameMax + 1];
  ASSERT_TRUE(MakePortBusName(name.c_str(), busName));
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Post", "uayb", "iayb",
                    [](sd_bus_message* call, void*, sd_bus_error*) -> int {
                      return sd_bus_reply_method_return(call, "iayb", 0, 3, 'a', 'b', 'c', 1);
                    },
                    0),
      SD_BUS_VTABLE_END};
  sd_bus* server = nullptr;
  ASSERT_GE(sd_bus_open_user(&server), 0);
  ASSERT_GE(sd_bus_add_object_vtable(server, nullptr, "/stakko/Port", "stakko.Port1", vtable, nullptr), 0);
  ASSERT_GE(sd_bus_request_name(server, busName, 0), 0);
  std::atomic<bool> stop{false};
  std::thread serve([&] {
    while (!stop) {
      if (sd_bus_process(server, nullptr) == 0) sd_bus_wait(server, 20000);
    }
  });
  MsgPort* port = AwaitPort(name);
  ASSERT_NE(port, nullptr);
  Sent plain = Post(port, "NEWP");
  EXPECT_EQ(plain.result1, 0);
  EXPECT_FALSE(plain.hasResult);
  Sent asked = Post(port, "BOARD", RXCOMM | RXFF_RESULT);
  EXPECT_TRUE(asked.hasResult);
  EXPECT_EQ(asked.result, "abc");
  stop = true;
  serve.join();
  sd_bus_flush_close_unref(server);
}

}  // namespace

namespace {

// A public port of this test, for the peers to post to.
MsgPort* PublicPort(const std::string& name) {
  MsgPort* port = CreateMsgPort();
  port->mp_Node.ln_Name = name.c_str();
  EXPECT_TRUE(AddPort(port));
  return port;
}

// A loop of GetMsg alone, with no Wait, still sees a Post: GetMsg on an
// empty public port reads its connection itself.
TEST(BusPorts, GetMsgAloneSeesPosts) {
  std::string name = UniqueName("getmsg");
  MsgPort* port = PublicPort(name);
  Child sender = Spawn({STAKKO_SEND, name, "seen", "without", "Wait"});
  Message* m = nullptr;
  for (int i = 0; i < 20000 && !(m = GetMsg(port)); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(m, nullptr);
  RexxMsg* rexx = reinterpret_cast<RexxMsg*>(m);
  EXPECT_STREQ(rexx->rm_Args[0], "seen without Wait");
  rexx->rm_Result1 = 7;
  ReplyMsg(m);
  EXPECT_EQ(ReadLine(sender.out), "7");
  EXPECT_EQ(WaitChild(&sender), 0);
  DeleteMsgPort(port);
}

// The port's task busy for a second while 1000 Posts arrive from another
// connection: none is lost, they come out in the order sent, and each
// caller gets its own answer.
TEST(BusPorts, ABusyOwnerLosesNoPostAndKeepsTheirOrder) {
  constexpr int kPosts = 1000;
  std::string name = UniqueName("busy");
  char busName[kBusNameMax + 1];
  ASSERT_TRUE(MakePortBusName(name.c_str(), busName));
  MsgPort* port = PublicPort(name);
  std::mutex lock;
  std::condition_variable changed;
  bool sent = false;
  int answered = 0, answeredRight = 0;  // the sender's own until it ends
  std::thread sender([&] {
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_user(&bus), 0);
    struct Call {
      int index;
      int* answered;
      int* right;
    };
    std::vector<Call> calls(kPosts);
    for (int i = 0; i < kPosts; i++) {
      calls[i] = {i, &answered, &answeredRight};
      sd_bus_message* call = NewPostCall(bus, busName, std::to_string(i));
      sd_bus_call_async(
          bus, nullptr, call,
          [](sd_bus_message* reply, void* data, sd_bus_error*) -> int {
            auto* c = static_cast<Call*>(data);
            int32_t result = -1;
            if (!sd_bus_message_is_method_error(reply, nullptr)) sd_bus_message_read(reply, "i", &result);
            ++*c->answered;
            if (result == c->index) ++*c->right;
            return 1;
          },
          &calls[i], 60 * 1000000ull);
      sd_bus_message_unref(call);
    }
    sd_bus_flush(bus);
    {
      std::lock_guard<std::mutex> guard(lock);
      sent = true;
    }
    changed.notify_all();
    // The answers come in as the port's task replies (each call ends: its
    // answer, or its timeout).
    while (answered < kPosts) {
      int rc = sd_bus_process(bus, nullptr);
      if (rc < 0) break;
      if (rc == 0) sd_bus_wait(bus, UINT64_MAX);
    }
    sd_bus_flush_close_unref(bus);
  });
  {
    // Busy: not in Wait, not reading the bus.
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return sent; });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int next = 0;
  while (next < kPosts) {
    WaitPort(port);
    while (Message* m = GetMsg(port)) {
      RexxMsg* rexx = reinterpret_cast<RexxMsg*>(m);
      std::string text(rexx->rm_Args[0], LengthArgstring(rexx->rm_Args[0]));
      EXPECT_EQ(text, std::to_string(next)) << "out of order";
      rexx->rm_Result1 = std::atoi(text.c_str());
      ReplyMsg(m);
      next++;
    }
  }
  sender.join();
  EXPECT_EQ(answeredRight, kPosts);
  DeleteMsgPort(port);
}

// A Wait that returns at once for a signal already there still takes in
// the Posts that have arrived on its port's connection, at most a batch of
// 32 a wake-up, so a task that looks at its signal first and at its port
// after finds them there. Each Wait here returns for the signal alone: none
// sleeps on the connection, and the port is read only once after each
// (GetMsg until the first null), so a Post arrives in the queue through a
// pending signal's Wait or not at all.
TEST(BusPorts, AWaitForAPendingSignalStillTakesInWhatHasArrived) {
  constexpr int kPosts = 40;
  std::string name = UniqueName("pending");
  char busName[kBusNameMax + 1];
  ASSERT_TRUE(MakePortBusName(name.c_str(), busName));
  MsgPort* port = PublicPort(name);
  const int8_t bit = AllocSignal(-1);
  ASSERT_GE(bit, 0);
  std::atomic<int> answered{0};
  std::thread sender([&] {
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_user(&bus), 0);
    for (int i = 0; i < kPosts; i++) {
      sd_bus_message* call = NewPostCall(bus, busName, std::to_string(i));
      sd_bus_call_async(
          bus, nullptr, call,
          [](sd_bus_message*, void* data, sd_bus_error*) -> int {
            ++*static_cast<std::atomic<int>*>(data);
            return 1;
          },
          &answered, 60 * 1000000ull);
      sd_bus_message_unref(call);
    }
    sd_bus_flush(bus);
    while (answered < kPosts) {
      int rc = sd_bus_process(bus, nullptr);
      if (rc < 0) break;
      if (rc == 0) sd_bus_wait(bus, UINT64_MAX);
    }
    sd_bus_flush_close_unref(bus);
  });
  const uint32_t signal = 1u << bit, portSignal = 1u << port->mp_SigBit;
  int next = 0, largest = 0;
  for (int i = 0; i < 20000 && next < kPosts; i++) {
    Signal(FindTask(nullptr), signal);
    ASSERT_NE(Wait(signal | portSignal) & signal, 0u);
    int taken = 0;
    while (Message* m = GetMsg(port)) {
      RexxMsg* rexx = reinterpret_cast<RexxMsg*>(m);
      EXPECT_EQ(std::string(rexx->rm_Args[0], LengthArgstring(rexx->rm_Args[0])), std::to_string(next)) << "order";
      ReplyMsg(m);
      ++next, ++taken;
    }
    largest = std::max(largest, taken);
    if (next < kPosts) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(next, kPosts) << "Posts that arrived stayed unread behind the pending signal";
  EXPECT_LE(largest, 32) << "one wake-up takes a bounded batch";
  sender.join();
  EXPECT_EQ(answered.load(), kPosts);
  FreeSignal(bit);
  DeleteMsgPort(port);
}

// A reply port deleted while its call is out: the answer, when it comes,
// is delivered nowhere; a port made afterwards gets only its own.
TEST(BusPorts, AnAnswerToADeletedReplyPortIsNeverDelivered) {
  std::string held = UniqueName("holder");
  std::string other = UniqueName("other");
  Child holder = Spawn(Listener(held, {"--hold"}));
  Child answerer = Spawn(Listener(other, {"-c", "7", "-n", "1"}));
  MsgPort* holderPort = AwaitPort(held);
  MsgPort* otherPort = AwaitPort(other);
  ASSERT_NE(holderPort, nullptr);
  ASSERT_NE(otherPort, nullptr);
  MsgPort* first = CreateMsgPort();
  RexxMsg* late = CreateRexxMsg(first, nullptr, nullptr);
  late->rm_Args[0] = CreateArgstring("late", 4);
  late->rm_Result1 = -1;
  PutMsg(holderPort, &late->rm_Node);
  EXPECT_EQ(ReadLine(holder.out), "late");
  DeleteMsgPort(first);
  kill(holder.pid, SIGTERM);  // answers what it holds with 10, then ends
  EXPECT_EQ(WaitChild(&holder), 0);
  // That answer reached this process before the one asked for now: both
  // come in on the same connection, in order.
  MsgPort* second = CreateMsgPort();
  RexxMsg* fresh = CreateRexxMsg(second, nullptr, nullptr);
  fresh->rm_Args[0] = CreateArgstring("fresh", 5);
  PutMsg(otherPort, &fresh->rm_Node);
  EXPECT_EQ(WaitPort(second), &fresh->rm_Node);
  EXPECT_EQ(GetMsg(second), &fresh->rm_Node);
  EXPECT_EQ(fresh->rm_Result1, 7);
  EXPECT_EQ(GetMsg(second), nullptr);
  EXPECT_EQ(late->rm_Result1, -1) << "the cancelled call's answer was delivered";
  EXPECT_EQ(late->rm_Node.mn_Node.ln_Type, NT_MESSAGE);
  EXPECT_EQ(WaitChild(&answerer), 0);
  DeleteArgstring(late->rm_Args[0]);
  DeleteRexxMsg(late);
  DeleteArgstring(fresh->rm_Args[0]);
  DeleteRexxMsg(fresh);
  DeleteMsgPort(second);
}

// Another thread's post with a reply port of this task starts on this task,
// at its next Wait. The port deleted before then cancels it: the post never
// starts and the freed port is never read (AddressSanitizer keeps freed
// memory out of use, so a read of it fails the test).
TEST(BusPorts, AReplyPortDeletedBeforeAnotherThreadsPostStartsCancelsIt) {
  std::string name = UniqueName("answers");
  Child answerer = Spawn(Listener(name, {"-c", "3"}));
  MsgPort* port = AwaitPort(name);
  ASSERT_NE(port, nullptr);
  for (int round = 0; round < 200; round++) {
    MsgPort* reply = CreateMsgPort();
    RexxMsg* message = CreateRexxMsg(reply, nullptr, nullptr);
    message->rm_Result1 = -1;
    std::thread poster([&] { PutMsg(port, &message->rm_Node); });
    poster.join();
    DeleteMsgPort(reply);
    ASSERT_EQ(Post(port, "x").result1, 3) << round;  // this Wait serves what was handed over
    EXPECT_EQ(message->rm_Result1, -1) << "the cancelled post was answered";
    DeleteRexxMsg(message);
  }
  SignalChild(answerer, SIGTERM);
  EXPECT_EQ(WaitChild(&answerer, 20000), 0);
}

// A task that ends without deleting its public port: the name goes with it,
// and a Post it holds unanswered is answered with 10, as by a port that is
// gone, so its sender does not wait for ever.
TEST(BusPorts, ATaskEndingWithItsPortUndeletedAnswersThePostsItHolds) {
  std::string name = UniqueName("abandoned");
  static MsgPort* abandoned = nullptr;  // deleted here once its task is gone
  std::mutex lock;
  std::condition_variable changed;
  bool published = false;
  std::thread owner([&] {
    abandoned = CreateMsgPort();
    abandoned->mp_Node.ln_Name = name.c_str();
    bool added = AddPort(abandoned);
    {
      std::lock_guard<std::mutex> guard(lock);
      published = true;
    }
    changed.notify_all();
    if (added) WaitPort(abandoned);  // a Post is queued: the thread ends on it
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return published; }));
  }
  Child sender = Spawn({STAKKO_SEND, name, "hello"});
  owner.join();
  EXPECT_EQ(ReadLine(sender.out), "10");
  EXPECT_EQ(WaitChild(&sender, 20000), 0);
  EXPECT_EQ(FindPort(name.c_str()), nullptr) << "the name outlived its task";
  DeleteMsgPort(abandoned);  // by another task, after its own has ended
}

// Every allocation and thread start of the layer goes through the system
// table: failing each allocation in turn, a whole exchange (a public port,
// a look-up, a post and its answer, a task) fails cleanly where it fails,
// a posted message always comes back, and nothing leaks (LeakSanitizer).
std::atomic<long> allocations{0};
std::atomic<long> failAt{0};

TEST(Faults, EachAllocationOfAnExchangeFailsCleanly) {
  std::string peer = UniqueName("faults");
  Child answerer = Spawn(Listener(peer, {"-c", "3"}));
  ASSERT_NE(AwaitPort(peer), nullptr);
  const ExecSystem* real = GetExecSystem();
  static const ExecSystem* realTable = real;
  // Kept for the run: a task started here may still free its record
  // through it after the table is put back.
  static const ExecSystem counting = [] {
    ExecSystem table = *realTable;
    table.Allocate = [](size_t size) -> void* {
      return ++allocations == failAt ? nullptr : realTable->Allocate(size);
    };
    return table;
  }();
  bool completed = false;
  for (long k = 1; k < 400 && !completed; k++) {
    allocations = 0;
    failAt = k;
    SetExecSystem(&counting);
    std::string own = UniqueName("faults-own") + "-" + std::to_string(k);
    MsgPort* port = CreateMsgPort();
    bool publicOk = port && ((port->mp_Node.ln_Name = own.c_str()), AddPort(port));
    MsgPort* reply = CreateMsgPort();
    MsgPort* target = FindPort(peer.c_str());
    RexxMsg* m = reply ? CreateRexxMsg(reply, nullptr, nullptr) : nullptr;
    if (m) m->rm_Args[0] = CreateArgstring("x", 1);
    int32_t result = -1;
    if (m && target) {
      m->rm_Result1 = -1;
      PutMsg(target, &m->rm_Node);
      EXPECT_EQ(WaitPort(reply), &m->rm_Node) << "allocation " << k;
      GetMsg(reply);
      result = m->rm_Result1;
      EXPECT_TRUE(result == 3 || result == RC_ERROR) << "allocation " << k << ": " << result;
    }
    static std::atomic<bool> ran{false};
    ran = false;
    TagItem tags[] = {{NP_Entry, reinterpret_cast<uintptr_t>(+[] { ran = true; })}, {TAG_DONE, 0}};
    bool started = CreateNewProc(tags) != nullptr;
    completed = allocations < k;  // nothing failed this time
    SetExecSystem(nullptr);
    if (completed) {
      EXPECT_TRUE(publicOk);
      EXPECT_EQ(result, 3);
      EXPECT_TRUE(started);
    }
    if (m) {
      DeleteArgstring(m->rm_Args[0]);
      DeleteRexxMsg(m);
    }
    DeleteMsgPort(reply);
    DeleteMsgPort(port);
  }
  EXPECT_TRUE(completed) << "more allocations than tried";
  kill(answerer.pid, SIGTERM);
  EXPECT_EQ(WaitChild(&answerer), 0);
}

}  // namespace

// A program watching a peer hears when the peer leaves the bus, also when it
// watches only after the peer has gone; only another program's port can be
// watched.
TEST(WatchPortOwner, APeerLeavingTheBusIsTold) {
  std::string name = UniqueName("watched");
  Child peer = Spawn(Listener(name));
  ASSERT_GT(peer.pid, 0);
  MsgPort* port = AwaitPort(name);
  ASSERT_NE(port, nullptr);
  const int8_t bit = AllocSignal(-1);
  ASSERT_GE(bit, 0);
  const uint32_t gone = 1u << bit;
  ASSERT_TRUE(WatchPortOwner(port, gone));
  EXPECT_EQ(Post(port, "hello").result1, 0) << "the peer is there";
  EXPECT_EQ(SetSignal(0, 0) & gone, 0u);
  kill(peer.pid, SIGKILL);
  WaitChild(&peer);
  EXPECT_EQ(Wait(gone), gone);
  ASSERT_TRUE(WatchPortOwner(port, gone));
  EXPECT_EQ(Wait(gone), gone) << "a peer gone before the watch is told at once";
  FreeSignal(bit);

  MsgPort* own = CreateMsgPort();
  std::string ownName = UniqueName("own");
  own->mp_Node.ln_Name = const_cast<char*>(ownName.c_str());
  ASSERT_TRUE(AddPort(own));
  Forbid();
  MsgPort* found = FindPort(ownName.c_str());
  Permit();
  EXPECT_EQ(found, own);
  EXPECT_FALSE(WatchPortOwner(found, gone)) << "a port of this program";
  EXPECT_FALSE(WatchPortOwner(nullptr, gone));
  RemPort(own);
  DeleteMsgPort(own);
}

// A signal whose handler runs while a task waits for the bus itself (a
// break while a look-up is out, say) cuts sd-bus's wait short with EINTR.
// The call is made again: none of these fails while a storm of signals hits
// the task, where before one in a few hundred did, and the Player went on as
// if it could not tell who held its name.
TEST(BusCalls, ASignalDuringACallToTheBusFailsNothing) {
  std::string name = UniqueName("stormed");
  Child peer = Spawn(Listener(name));
  ASSERT_GT(peer.pid, 0);
  MsgPort* port = AwaitPort(name);
  ASSERT_NE(port, nullptr);
  struct sigaction quiet = {}, before = {};
  quiet.sa_handler = [](int) {};  // no SA_RESTART: every wait it meets ends with EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);
  const pthread_t target = pthread_self();
  std::atomic<bool> stop{false};
  std::thread storm([&] {
    while (!stop) {
      pthread_kill(target, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  const int8_t bit = AllocSignal(-1);
  std::string ownName = UniqueName("stormedown");
  int added = 0, watched = 0;
  constexpr int kRounds = 200;
  for (int i = 0; i < kRounds; ++i) {
    MsgPort* own = CreateMsgPort();  // its name asked for, then given back
    own->mp_Node.ln_Name = const_cast<char*>(ownName.c_str());
    if (AddPort(own)) ++added;
    RemPort(own);
    DeleteMsgPort(own);
    if (bit >= 0 && WatchPortOwner(port, 1u << bit)) ++watched;  // a match, then a look-up
  }
  stop = true;
  storm.join();
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(added, kRounds);
  EXPECT_EQ(watched, kRounds);
  EXPECT_EQ(SetSignal(0, 0) & (1u << bit), 0u) << "the peer is still there";
  FreeSignal(bit);
  kill(peer.pid, SIGKILL);
  WaitChild(&peer);
}
