// The direct link between two programs, through real processes on a bus of
// each test's own, watched by a monitor of that bus (which sees what goes
// on the bus and nothing of what goes direct): the order across the switch
// from the bus to the link, peers that vanish, links that break, tasks that
// end, names that change owner, who gets in, bad bytes, the limit of
// descriptors, and the ways to have no link at all.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messaging/bus_post.h"
#include "messaging/exec.h"
#include "messaging/fault.h"
#include "messaging/rexx.h"
#include "tests/support/bus_monitor.h"
#include "tests/support/process.h"

namespace {

// Waits for the thing itself, checking every few milliseconds; false when
// it did not come within ms.
bool Eventually(const std::function<bool()>& done, int ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string BusNameOf(const std::string& port) {
  char name[kBusNameMax + 1];
  return MakePortBusName(port.c_str(), name) ? name : "";
}

// A short call to the bus of the test, on a connection of its own.
std::string CallForText(const std::string& destination, const char* interface, const char* member,
                        const char* path = "/stakko/Port") {
  sd_bus* bus = nullptr;
  sd_bus_message* reply = nullptr;
  const char* text = nullptr;
  std::string result = "<error>";
  if (sd_bus_open_user(&bus) >= 0 &&
      sd_bus_call_method(bus, destination.c_str(), path, interface, member, nullptr, &reply, "") >= 0 &&
      sd_bus_message_read(reply, "s", &text) > 0)
    result = text;
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return result;
}

std::string DirectAddressOf(const std::string& port) {
  return CallForText(BusNameOf(port), "stakko.Port1", "DirectAddress");
}

std::string OwnerOf(const std::string& port) {
  sd_bus* bus = nullptr;
  sd_bus_message* reply = nullptr;
  const char* owner = nullptr;
  std::string result;
  if (sd_bus_open_user(&bus) >= 0 &&
      sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         nullptr, &reply, "s", BusNameOf(port).c_str()) >= 0 &&
      sd_bus_message_read(reply, "s", &owner) > 0)
    result = owner;
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return result;
}

std::string PathOf(const std::string& address) {
  const std::string scheme = "unix:path=";
  return address.rfind(scheme, 0) == 0 ? address.substr(scheme.size()) : "";
}

std::string SocketDirectory() { return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/stakko"; }

// This process's connected sockets whose peer listens in the sockets'
// directory: its direct links, by the peer's socket path.
std::vector<std::pair<int, std::string>> DirectLinks() {
  std::vector<std::pair<int, std::string>> links;
  std::string dir = SocketDirectory() + "/";
  DIR* fds = opendir("/proc/self/fd");
  while (dirent* entry = fds ? readdir(fds) : nullptr) {
    int fd = std::atoi(entry->d_name);
    sockaddr_un peer = {};
    socklen_t length = sizeof peer;
    if (entry->d_name[0] == '.' || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.sun_family == AF_UNIX && std::string(peer.sun_path).rfind(dir, 0) == 0)
      links.emplace_back(fd, peer.sun_path);
  }
  if (fds) closedir(fds);
  return links;
}

std::vector<std::string> Listener(const std::string& name, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {STAKKO_SEND, "-l", name};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, bool input = false) {
  Child child;
  StartChild(&child, args, env, {.in = input ? Io::Pipe : Io::Null, .out = Io::Pipe});
  return child;
}

void Tell(const Child& child, const std::string& line) {
  std::string text = line + "\n";
  EXPECT_EQ(write(child.in, text.data(), text.size()), ssize_t(text.size()));
}

MsgPort* AwaitPort(const std::string& name) {
  MsgPort* port = nullptr;
  Eventually([&] { return (port = FindPort(name.c_str())) != nullptr; });
  return port;
}

// Reads (and drops) what comes until the other end closes: true then,
// false when it stays open for ms.
bool ClosedByPeer(int fd, int ms = 30000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    char buffer[512];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
  }
}

RexxMsg* Make(MsgPort* reply, const std::string& text) {
  RexxMsg* m = CreateRexxMsg(reply, nullptr, "test");
  m->rm_Args[0] = CreateArgstring(text.data(), text.size());
  m->rm_Action = RXCOMM;
  m->rm_Result1 = -1;
  return m;
}

void Free(RexxMsg* m) {
  DeleteArgstring(m->rm_Args[0]);
  DeleteArgstring(m->rm_Result2);
  DeleteRexxMsg(m);
}

// One command and its return, on a reply port of its own.
int32_t Post(MsgPort* port, const std::string& text) {
  MsgPort* reply = CreateMsgPort();
  RexxMsg* m = Make(reply, text);
  PutMsg(port, &m->rm_Node);
  WaitPort(reply);
  GetMsg(reply);
  int32_t rc = m->rm_Result1;
  Free(m);
  DeleteMsgPort(reply);
  return rc;
}

// Each test on a bus of its own, which a monitor watches.
class Direct : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.ok());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    monitor = std::make_unique<BusMonitor>(bus.address());
    ASSERT_TRUE(monitor->ok());
  }
  // The Posts the bus routed to that destination (a unique or a bus name).
  size_t PostsOnBusTo(const std::set<std::string>& destinations) {
    EXPECT_TRUE(monitor->Sync());
    return monitor->Count([&](const SeenCall& c) { return c.member == "Post" && destinations.count(c.destination); });
  }
  bool LinkIsOn() const {
    const char* direct = std::getenv("STAKKO_DIRECT");
    return !(direct && std::strcmp(direct, "0") == 0);
  }

  OwnBus bus;
  std::unique_ptr<BusMonitor> monitor;
};

// Commands go out five at a time, as the Player sends its moves, and the
// peer posts a notice before each answer, as the game does: every answer
// comes after its notice, the commands arrive in the order sent, and the
// traffic moves from the bus to the link on the way (both ways).
TEST_F(Direct, NoticesComeBeforeTheirAnswersAndCommandsInOrderAcrossTheSwitch) {
  std::string peerName = UniqueName("order"), mine = UniqueName("orderclient");
  MsgPort* port = CreateMsgPort();
  port->mp_Node.ln_Name = mine.c_str();
  ASSERT_TRUE(AddPort(port));
  Child peer = Spawn({DIRECT_PEER, "order", peerName, mine});
  MsgPort* target = AwaitPort(peerName);
  ASSERT_NE(target, nullptr);
  constexpr int kBursts = 100, kPerBurst = 5;
  int32_t next = 1, answered = 0;
  std::set<int32_t> noticed;
  for (int burst = 0; burst < kBursts; burst++) {
    int out = 0;
    for (int i = 0; i < kPerBurst; i++, out++) PutMsg(target, &Make(port, std::to_string(next++))->rm_Node);
    while (out > 0) {
      Message* m = WaitPort(port);
      GetMsg(port);
      RexxMsg* rexx = reinterpret_cast<RexxMsg*>(m);
      if (m->mn_Node.ln_Type == NT_REPLYMSG) {
        out--;
        int32_t n = rexx->rm_Result1;
        EXPECT_EQ(n, ++answered) << "answers out of order";
        EXPECT_TRUE(noticed.count(n)) << "the answer to " << n << " came before its notice";
        Free(rexx);
      } else {
        noticed.insert(std::atoi(rexx->rm_Args[0]));
        rexx->rm_Result1 = 0;
        ReplyMsg(m);
      }
    }
  }
  EXPECT_EQ(answered, kBursts * kPerBurst);
  EXPECT_EQ(Post(target, "REPORT"), 0) << "commands that reached the peer out of order";
  // Everything was on the bus for a while and on the link after (with the
  // link on); with it off, everything was on the bus.
  std::string peerUnique = OwnerOf(peerName), myUnique = OwnerOf(mine);
  size_t commandsOnBus = PostsOnBusTo({peerUnique, BusNameOf(peerName)});
  size_t noticesOnBus = PostsOnBusTo({myUnique, BusNameOf(mine)});
  std::printf("figure: of %d commands %zu went on the bus, of %d notices %zu\n", kBursts * kPerBurst + 1,
              commandsOnBus, kBursts * kPerBurst, noticesOnBus);
  if (LinkIsOn()) {
    EXPECT_GE(commandsOnBus, 1u);
    EXPECT_LT(commandsOnBus, size_t(kBursts * kPerBurst) / 2);
    EXPECT_GE(noticesOnBus, 1u);
    EXPECT_LT(noticesOnBus, size_t(kBursts * kPerBurst) / 2);
  } else {
    EXPECT_EQ(commandsOnBus, size_t(kBursts * kPerBurst) + 1);
    EXPECT_EQ(noticesOnBus, size_t(kBursts * kPerBurst));
  }
  EXPECT_EQ(Post(target, "QUIT"), 0);
  while (Message* m = GetMsg(port)) ReplyMsg(m);
  EXPECT_EQ(WaitChild(&peer), 0);
  RemPort(port);
  while (Message* m = GetMsg(port)) ReplyMsg(m);
  DeleteMsgPort(port);
}

// A peer killed while it holds a Post that came on the link: the message
// comes back with 10 (a one-shot client's first post goes on the link).
TEST_F(Direct, APeerVanishingMidCallGivesTen) {
  std::string name = UniqueName("vanish");
  Child holder = Spawn(Listener(name, {"--hold"}));
  MsgPort* target = AwaitPort(name);
  ASSERT_NE(target, nullptr);
  std::string unique = OwnerOf(name);
  MsgPort* reply = CreateMsgPort();
  RexxMsg* m = Make(reply, "held");
  PutMsg(target, &m->rm_Node);
  EXPECT_EQ(ReadLine(holder.out), "held");
  SignalChild(holder, SIGKILL);
  WaitChild(&holder);
  WaitPort(reply);
  EXPECT_EQ(GetMsg(reply), &m->rm_Node);
  EXPECT_EQ(m->rm_Result1, RC_ERROR);
  EXPECT_EQ(PostsOnBusTo({unique}), LinkIsOn() ? 0u : 1u);
  Free(m);
  DeleteMsgPort(reply);
}

// The link's socket broken under both programs: neither ends, the program
// is not told that the bus went, and the next post goes on the bus.
TEST_F(Direct, ABrokenLinkEndsNeitherProgram) {
  if (!LinkIsOn()) GTEST_SKIP() << "no link with STAKKO_DIRECT=0";
  std::string name = UniqueName("broken");
  Child echo = Spawn(Listener(name, {"-c", "3"}));
  MsgPort* target = AwaitPort(name);
  ASSERT_NE(target, nullptr);
  std::string unique = OwnerOf(name);
  WatchSessionBus(SIGBREAKF_CTRL_E);
  EXPECT_EQ(Post(target, "one"), 3);
  std::vector<std::pair<int, std::string>> links = DirectLinks();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].second, PathOf(DirectAddressOf(name)));
  EXPECT_EQ(PostsOnBusTo({unique}), 0u) << "the first post was not direct";
  shutdown(links[0].first, SHUT_RDWR);
  EXPECT_EQ(Post(target, "two"), 3);
  EXPECT_EQ(PostsOnBusTo({unique}), 1u) << "the post after the break went on the bus";
  EXPECT_EQ(Post(target, "three"), 3);
  EXPECT_EQ(SetSignal(0, 0) & SIGBREAKF_CTRL_E, 0u) << "a broken link was taken for the bus lost";
  EXPECT_EQ(ReadLine(echo.out), "one");
  EXPECT_EQ(ReadLine(echo.out), "two");
  EXPECT_EQ(ReadLine(echo.out), "three");
  EXPECT_TRUE(ChildRunning(echo));
  SignalChild(echo, SIGTERM);
  EXPECT_EQ(WaitChild(&echo), 0);
}

// A task ending with Posts queued at its port, which came on the link: each
// is answered with 10, and the program goes on.
TEST_F(Direct, ATaskEndingWithDirectLinksAnswersWhatItHoldsWithTen) {
  std::string name = UniqueName("taskport");
  Child peer = Spawn({DIRECT_PEER, "taskport", name}, {}, true);
  ASSERT_EQ(ReadLine(peer.out), "ready");
  MsgPort* target = AwaitPort(name);
  ASSERT_NE(target, nullptr);
  std::string unique = OwnerOf(name);
  MsgPort* reply = CreateMsgPort();
  std::vector<RexxMsg*> sent;
  for (int i = 0; i < 3; i++) {
    sent.push_back(Make(reply, "queued"));
    PutMsg(target, &sent.back()->rm_Node);
    EXPECT_EQ(ReadLine(peer.out), "arrived");
  }
  Tell(peer, "end");
  for (size_t back = 0; back < sent.size(); back++) {
    WaitPort(reply);
    RexxMsg* m = reinterpret_cast<RexxMsg*>(GetMsg(reply));
    EXPECT_EQ(m->rm_Result1, RC_ERROR);
  }
  EXPECT_EQ(PostsOnBusTo({unique}), LinkIsOn() ? 0u : 3u);
  MsgPort* other = AwaitPort(name + "-main");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Post(other, "still there"), 0);
  for (RexxMsg* m : sent) Free(m);
  DeleteMsgPort(reply);
  SignalChild(peer, SIGTERM);
  EXPECT_EQ(WaitChild(&peer), 0);
}

// The owner of a name takes it off the bus, and the next one waiting takes
// it over: the link to the first closes, its socket goes, and posts reach
// the second over a link of its own.
TEST_F(Direct, ANameTakenOverByANewOwnerDropsTheOldLink) {
  if (!LinkIsOn()) GTEST_SKIP() << "no link with STAKKO_DIRECT=0";
  std::string name = UniqueName("takeover");
  Child first = Spawn({DIRECT_PEER, "release", name}, {}, true);
  ASSERT_EQ(ReadLine(first.out), "ready");
  MsgPort* old = AwaitPort(name);
  ASSERT_NE(old, nullptr);
  std::string firstSocket = PathOf(DirectAddressOf(name));
  Child second = Spawn(Listener(name));
  std::string secondUnique;
  // The second waits behind the first.
  ASSERT_TRUE(Eventually([&] {
    sd_bus* b = nullptr;
    sd_bus_message* reply = nullptr;
    size_t owners = 0;
    if (sd_bus_open_user(&b) >= 0 &&
        sd_bus_call_method(b, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListQueuedOwners", nullptr, &reply, "s", BusNameOf(name).c_str()) >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
      const char* owner = nullptr;
      while (sd_bus_message_read(reply, "s", &owner) > 0) ++owners;
    }
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(b);
    return owners == 2;
  }));
  EXPECT_EQ(Post(old, "to the first"), 0);
  EXPECT_EQ(ReadLine(first.out), "to the first");
  ASSERT_EQ(DirectLinks().size(), 1u);
  EXPECT_EQ(DirectLinks()[0].second, firstSocket);
  Tell(first, "release");
  EXPECT_EQ(ReadLine(first.out), "released");
  // The first closes its end (this process, waiting for nothing now, has
  // not read that yet).
  int fd = DirectLinks()[0].first;
  EXPECT_TRUE(Eventually([fd] {
    pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP));
  })) << "the old link stayed";
  struct stat st;
  EXPECT_NE(stat(firstSocket.c_str(), &st), 0) << "the first's socket stayed";
  MsgPort* now = nullptr;
  ASSERT_TRUE(Eventually([&] { return (now = FindPort(name.c_str())) != nullptr && now != old; }));
  EXPECT_EQ(Post(now, "to the second"), 0);
  EXPECT_EQ(ReadLine(second.out), "to the second");
  ASSERT_EQ(DirectLinks().size(), 1u);
  EXPECT_EQ(DirectLinks()[0].second, PathOf(DirectAddressOf(name)));
  EXPECT_TRUE(ChildRunning(first)) << "the first ended";
  SignalChild(first, SIGTERM);
  SignalChild(second, SIGTERM);
  EXPECT_EQ(WaitChild(&first), 0);
  EXPECT_EQ(WaitChild(&second), 0);
}

// A client of another user is refused by the check of its credentials:
// the directories and the socket are opened to that user, so the kernel
// lets it connect, and the port closes the connection unanswered; the
// same client as this user is answered.
TEST_F(Direct, AnotherUsersConnectionIsRefusedByTheCredentialCheck) {
  if (!LinkIsOn()) GTEST_SKIP() << "no link with STAKKO_DIRECT=0";
  if (geteuid() != 0) GTEST_SKIP() << "runs a client as the user nobody: needs root";
  std::string name = UniqueName("creds");
  Child echo = Spawn(Listener(name, {"-c", "4"}));
  ASSERT_NE(AwaitPort(name), nullptr);
  std::string socket = PathOf(DirectAddressOf(name));
  ASSERT_FALSE(socket.empty());
  ASSERT_EQ(chmod(std::getenv("XDG_RUNTIME_DIR"), 0711), 0);
  ASSERT_EQ(chmod(SocketDirectory().c_str(), 0711), 0);
  ASSERT_EQ(chmod(socket.c_str(), 0777), 0);
  struct Case {
    std::vector<std::string> as;  // the command before the client's
    const char* connected;
    const char* then;
  };
  const Case cases[] = {
      {{}, "connected", "answered 4"},
      {{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}, "connected", "closed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.as;
    args.insert(args.end(), {DIRECT_PEER, "connect", socket});
    Child client = Spawn(args);
    EXPECT_EQ(ReadLine(client.out), c.connected) << args[0];
    EXPECT_EQ(ReadLine(client.out), c.then) << args[0];
    EXPECT_EQ(WaitChild(&client), 0);
  }
  EXPECT_EQ(ReadLine(echo.out), "peer");
  EXPECT_TRUE(ChildRunning(echo));
  SignalChild(echo, SIGTERM);
  EXPECT_EQ(WaitChild(&echo), 0);
}

// Bytes that are no sd-bus, before its authentication or after it, close
// that connection and nothing else: the port goes on serving its link and
// the bus.
TEST_F(Direct, GarbageClosesThatConnectionAndNothingElse) {
  if (!LinkIsOn()) GTEST_SKIP() << "no link with STAKKO_DIRECT=0";
  std::string name = UniqueName("garbage");
  Child echo = Spawn(Listener(name, {"-c", "5"}));
  MsgPort* target = AwaitPort(name);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(Post(target, "before"), 5);  // this process's own link
  std::string socket = PathOf(DirectAddressOf(name));
  for (bool authenticated : {false, true}) {
    int fd = -1;
    sd_bus* peer = nullptr;
    if (authenticated) {
      ASSERT_GE(sd_bus_new(&peer), 0);
      ASSERT_GE(sd_bus_set_address(peer, ("unix:path=" + socket).c_str()), 0);
      ASSERT_GE(sd_bus_start(peer), 0);
      sd_bus_message* reply = nullptr;
      ASSERT_GE(sd_bus_call_method(peer, nullptr, "/stakko/Port", "org.freedesktop.DBus.Peer", "Ping", nullptr,
                                   &reply, ""),
                0);
      sd_bus_message_unref(reply);
      fd = sd_bus_get_fd(peer);
    } else {
      fd = ConnectToSocket(socket);
      ASSERT_GE(fd, 0);
    }
    std::string junk = "\x01\x02 this is no D-Bus \xff\xfe\r\nBEGIN\r\n" + std::string(4096, '\xa5');
    ASSERT_EQ(write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    EXPECT_TRUE(ClosedByPeer(fd)) << (authenticated ? "after" : "before") << " authentication";
    if (peer) sd_bus_unref(peer);
    else close(fd);
  }
  EXPECT_EQ(Post(target, "after"), 5);
  EXPECT_EQ(ReadLine(echo.out), "before");
  EXPECT_EQ(ReadLine(echo.out), "after");
  SignalChild(echo, SIGTERM);
  EXPECT_EQ(WaitChild(&echo), 0);
}


// Links past the limit of descriptors of the port's task are refused, as
// the bus is: the port closes them at once; it still answers on the bus
// and on the links it took.
TEST_F(Direct, LinksPastTheTasksLimitOfDescriptorsAreRefused) {
  if (!LinkIsOn()) GTEST_SKIP() << "no link with STAKKO_DIRECT=0";
  std::string name = UniqueName("limit");
  Child echo = Spawn(Listener(name, {"-c", "6"}));
  MsgPort* target = AwaitPort(name);
  ASSERT_NE(target, nullptr);
  std::string address = DirectAddressOf(name);
  std::vector<sd_bus*> links;
  int refusedAt = -1;
  for (int i = 0; i < 80 && refusedAt < 0; i++) {
    sd_bus* link = nullptr;
    sd_bus_message* reply = nullptr;
    bool up = sd_bus_new(&link) >= 0 && sd_bus_set_address(link, address.c_str()) >= 0 && sd_bus_start(link) >= 0 &&
              sd_bus_call_method(link, nullptr, "/stakko/Port", "org.freedesktop.DBus.Peer", "Ping", nullptr, &reply,
                                 "") >= 0;
    sd_bus_message_unref(reply);
    if (up) {
      links.push_back(link);
    } else {
      refusedAt = i;
      sd_bus_flush_close_unref(link);
    }
  }
  std::printf("figure: the port took %d links, and refused the next\n", refusedAt);
  EXPECT_GT(refusedAt, 40) << "refused early";
  EXPECT_LT(refusedAt, 64) << "more descriptors than one poll holds";
  EXPECT_EQ(Post(target, "past the limit"), 6);  // this process's own link is refused too: on the bus
  for (sd_bus* link : links) {
    sd_bus_message* reply = nullptr;
    EXPECT_GE(sd_bus_call_method(link, nullptr, "/stakko/Port", "stakko.Port1", "Post", nullptr, &reply, "uayb",
                                 RXCOMM, 1, 'x', 1),
              0);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(link);
  }
  EXPECT_EQ(ReadLine(echo.out), "past the limit");
  SignalChild(echo, SIGTERM);
  EXPECT_EQ(WaitChild(&echo), 0);
}

// No link where the port offers none (no runtime directory, an unusable
// one, STAKKO_DIRECT=0) or the sender wants none: DirectAddress answers the
// empty text, and the bus carries the post.
TEST_F(Direct, WithoutARuntimeDirectoryOrWithTheLinkOffTheBusCarriesEverything) {
  struct Case {
    const char* what;
    std::vector<std::string> port;    // the port's environment
    std::vector<std::string> sender;  // the sender's
    bool offered;
  };
  const Case cases[] = {
      {"no XDG_RUNTIME_DIR", {"XDG_RUNTIME_DIR"}, {}, false},
      {"an empty XDG_RUNTIME_DIR", {"XDG_RUNTIME_DIR="}, {}, false},
      {"a relative XDG_RUNTIME_DIR", {"XDG_RUNTIME_DIR=runtime"}, {}, false},
      {"an XDG_RUNTIME_DIR too long for a socket's path", {"XDG_RUNTIME_DIR=/" + std::string(100, 'd')}, {}, false},
      {"STAKKO_DIRECT=0 at the port", {"STAKKO_DIRECT=0"}, {}, false},
      {"STAKKO_DIRECT=0 at the sender", {}, {"STAKKO_DIRECT=0"}, true},
      {"a sender without XDG_RUNTIME_DIR", {}, {"XDG_RUNTIME_DIR"}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = UniqueName("nolink") + "-" + std::to_string(n++);
    Child echo = Spawn(Listener(name, {"-c", "7", "-n", "1"}), c.port);
    ASSERT_NE(AwaitPort(name), nullptr) << c.what;
    std::string unique = OwnerOf(name);
    EXPECT_EQ(DirectAddressOf(name).empty(), !(c.offered && LinkIsOn())) << c.what;
    ProgramResult sent = RunToEnd({STAKKO_SEND, name, "hello"}, c.sender);
    EXPECT_EQ(sent.out, "7\n") << c.what << ": " << sent.err;
    EXPECT_EQ(PostsOnBusTo({unique}), 1u) << c.what;
    EXPECT_EQ(ReadLine(echo.out), "hello") << c.what;
    EXPECT_EQ(WaitChild(&echo), 0) << c.what;
  }
}

// A stale socket of a program that died, at the name a port would take, is
// replaced; a live one is never taken; two ports of one program each get a
// socket of their own, and peers reach each over its own link.
TEST_F(Direct, AStaleSocketIsReplacedALiveOneNeverAndEachPortHasItsOwn) {
  if (!LinkIsOn()) GTEST_SKIP() << "no link with STAKKO_DIRECT=0";
  std::string dir = SocketDirectory();
  mkdir(dir.c_str(), 0700);
  auto at = [&](int n) { return dir + "/" + std::to_string(getpid()) + "." + std::to_string(n); };
  auto bound = [](const std::string& path, bool listening) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where = {};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0) << path;
    if (listening) EXPECT_EQ(listen(fd, 4), 0);
    else close(fd);  // its file stays, and nobody listens there
    return fd;
  };
  bound(at(1), false);
  int live = bound(at(2), true);
  bound(at(3), false);
  std::string names[2] = {UniqueName("first"), UniqueName("second")};
  MsgPort* ports[2];
  for (int i = 0; i < 2; i++) {
    ports[i] = CreateMsgPort();
    ports[i]->mp_Node.ln_Name = names[i].c_str();
    ASSERT_TRUE(AddPort(ports[i]));
  }
  // Asked and posted to from elsewhere while this task serves both ports.
  std::string addresses[2];
  std::atomic<bool> asked{false};
  Task* self = FindTask(nullptr);
  std::thread asker([&] {
    for (int i = 0; i < 2; i++) addresses[i] = DirectAddressOf(names[i]);
    asked = true;
    Signal(self, SIGBREAKF_CTRL_F);
  });
  while (!asked) {
    Wait(SIGBREAKF_CTRL_F | (1u << ports[0]->mp_SigBit) | (1u << ports[1]->mp_SigBit));
  }
  asker.join();
  EXPECT_EQ(PathOf(addresses[0]), at(1));
  EXPECT_EQ(PathOf(addresses[1]), at(3));
  Child senders[2];
  for (int i = 0; i < 2; i++) senders[i] = Spawn({STAKKO_SEND, names[i], "to " + names[i]});
  for (int answered = 0; answered < 2;) {
    Wait((1u << ports[0]->mp_SigBit) | (1u << ports[1]->mp_SigBit));
    for (int i = 0; i < 2; i++) {
      while (Message* m = GetMsg(ports[i])) {
        RexxMsg* rexx = reinterpret_cast<RexxMsg*>(m);
        EXPECT_EQ(std::string(rexx->rm_Args[0]), "to " + names[i]);
        rexx->rm_Result1 = 10 + i;
        ReplyMsg(m);
        answered++;
      }
    }
  }
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(ReadLine(senders[i].out), std::to_string(10 + i));
    EXPECT_EQ(WaitChild(&senders[i]), 0);
  }
  std::string uniques[2] = {OwnerOf(names[0]), OwnerOf(names[1])};
  EXPECT_EQ(PostsOnBusTo({uniques[0], uniques[1]}), 0u) << "the senders' posts were not direct";
  int probe = ConnectToSocket(at(2));
  EXPECT_GE(probe, 0) << "the live socket was taken";
  close(probe);
  close(live);
  for (MsgPort* port : ports) DeleteMsgPort(port);
  struct stat st;
  EXPECT_NE(stat(at(1).c_str(), &st), 0) << "a port's socket outlived it";
  EXPECT_NE(stat(at(3).c_str(), &st), 0) << "a port's socket outlived it";
}

// A port that cannot listen (socket, bind or listen failing) offers no
// link; one whose accept fails stops listening; a sender that cannot
// connect posts on the bus. Each time the post arrives all the same.
std::atomic<int> failing{-1};
enum { FAIL_SOCKET, FAIL_BIND, FAIL_LISTEN, FAIL_ACCEPT, FAIL_CONNECT };
const ExecSystem* real_system = nullptr;

void UseFailingTable() {
  static const ExecSystem table = [] {
    real_system = GetExecSystem();
    ExecSystem t = *real_system;
    t.Socket = [](int d, int type, int p) {
      if (failing == FAIL_SOCKET) return errno = EMFILE, -1;
      return real_system->Socket(d, type, p);
    };
    t.Bind = [](int fd, const sockaddr* a, unsigned l) {
      if (failing == FAIL_BIND) return errno = EACCES, -1;
      return real_system->Bind(fd, a, l);
    };
    t.Listen = [](int fd, int b) {
      if (failing == FAIL_LISTEN) return errno = EOPNOTSUPP, -1;
      return real_system->Listen(fd, b);
    };
    t.Accept = [](int fd, int flags) {
      if (failing == FAIL_ACCEPT) return errno = EMFILE, -1;
      return real_system->Accept(fd, flags);
    };
    t.Connect = [](int fd, const sockaddr* a, unsigned l) {
      if (failing == FAIL_CONNECT) return errno = EAGAIN, -1;
      return real_system->Connect(fd, a, l);
    };
    return t;
  }();
  SetExecSystem(&table);
}

TEST_F(Direct, FailingSocketCallsLeaveTheBusToCarryThePost) {
  if (!LinkIsOn()) GTEST_SKIP() << "no link with STAKKO_DIRECT=0";
  UseFailingTable();
  struct Case {
    const char* what;
    int fails;
  };
  const Case atThePort[] = {{"socket", FAIL_SOCKET}, {"bind", FAIL_BIND}, {"listen", FAIL_LISTEN}, {"accept", FAIL_ACCEPT}};
  int n = 0;
  for (const Case& c : atThePort) {
    std::string name = UniqueName("failport") + "-" + std::to_string(n++);
    failing = c.fails == FAIL_ACCEPT ? -1 : c.fails;
    MsgPort* port = CreateMsgPort();
    port->mp_Node.ln_Name = name.c_str();
    ASSERT_TRUE(AddPort(port)) << c.what;
    failing = c.fails;
    std::string unique = OwnerOf(name);
    Child sender = Spawn({STAKKO_SEND, name, c.what});
    Message* m = WaitPort(port);
    GetMsg(port);
    EXPECT_EQ(std::string(reinterpret_cast<RexxMsg*>(m)->rm_Args[0]), c.what);
    reinterpret_cast<RexxMsg*>(m)->rm_Result1 = 0;
    ReplyMsg(m);
    EXPECT_EQ(ReadLine(sender.out), "0") << c.what;
    EXPECT_EQ(WaitChild(&sender), 0) << c.what;
    failing = -1;
    EXPECT_EQ(PostsOnBusTo({unique}), 1u) << c.what;
    DeleteMsgPort(port);
  }
  DIR* left = opendir(SocketDirectory().c_str());
  int files = 0;
  while (dirent* entry = left ? readdir(left) : nullptr) files += entry->d_name[0] != '.';
  if (left) closedir(left);
  EXPECT_EQ(files, 0) << "a socket file was left behind";

  const Case atTheSender[] = {{"socket", FAIL_SOCKET}, {"connect", FAIL_CONNECT}};
  for (const Case& c : atTheSender) {
    std::string name = UniqueName("failsender") + "-" + std::to_string(n++);
    Child echo = Spawn(Listener(name, {"-c", "9", "-n", "1"}));
    MsgPort* target = AwaitPort(name);
    ASSERT_NE(target, nullptr) << c.what;
    std::string unique = OwnerOf(name);
    failing = c.fails;
    EXPECT_EQ(Post(target, c.what), 9) << c.what;
    failing = -1;
    EXPECT_EQ(PostsOnBusTo({unique}), 1u) << c.what;
    EXPECT_EQ(WaitChild(&echo), 0) << c.what;
  }
  SetExecSystem(nullptr);
}

// A peer stopped (SIGSTOP) after it made its port public: a one-shot
// sender gives the link up within seconds and posts on the bus, where the
// post waits for the peer and is answered once it goes on.
TEST_F(Direct, AStoppedPeerIsGivenUpOnWithinSecondsAndTheBusCarriesThePost) {
  std::string name = UniqueName("stopped");
  Child echo = Spawn(Listener(name, {"-c", "8", "-n", "1"}));
  ASSERT_NE(AwaitPort(name), nullptr);
  std::string unique = OwnerOf(name);
  SignalChild(echo, SIGSTOP);
  Child sender = Spawn({STAKKO_SEND, name, "wake"});
  EXPECT_TRUE(Eventually([&] { return PostsOnBusTo({unique}) == 1; }, 30000)) << "the sender hangs";
  SignalChild(echo, SIGCONT);
  EXPECT_EQ(ReadLine(sender.out), "8");
  EXPECT_EQ(WaitChild(&sender), 0);
  EXPECT_EQ(WaitChild(&echo), 0);
}
}  // namespace
