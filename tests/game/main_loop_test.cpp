// Stakko's main loop woken by a key and a Post at once: the game is held
// (SIGSTOP) while a key is pressed on its window and a command posted to
// its port, until both wait unread on its display and bus connections;
// let go, its one Wait finds both, and the loop handles the window's
// message before the command, as within any one wake-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "messaging/exec.h"
#include "messaging/rexx.h"
#include "tests/game/stakko_harness.h"

namespace {

// What waits unread in the game's sockets: bytes on its display connection
// and on any other (its bus connections). false when its descriptors
// cannot be looked at (pidfd_getfd needs ptrace rights).
struct Unread {
  bool display = false;
  bool bus = false;
};
bool LookAtSockets(pid_t pid, Unread* unread) {
  int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  *unread = {};
  bool any = false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind("socket:", 0) != 0) continue;
    int fd = int(syscall(SYS_pidfd_getfd, pidfd, std::atoi(entry.path().filename().c_str()), 0));
    if (fd < 0) continue;
    any = true;
    int bytes = 0;
    sockaddr_un peer = {};
    socklen_t length = sizeof peer;
    bool named = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && length > sizeof(sa_family_t);
    std::string path = named ? std::string(peer.sun_path + (peer.sun_path[0] ? 0 : 1)) : "";
    if (ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0) {
      if (path.find("X11-unix") != std::string::npos) unread->display = true;
      else unread->bus = true;
    }
    close(fd);
  }
  close(pidfd);
  return any;
}

char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(MainLoop, AKeyAndAPostAtOnceAreBothHandledWindowFirst) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test run's virtual display";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  StakkoProcess game;
  ASSERT_TRUE(StartStakko(&game, "LEVEL=0", {}, true, &display)) << game.Output();
  std::string window = display.Shell("xdotool search --sync --pid " + std::to_string(game.pid) + " | head -1");
  ASSERT_FALSE(window.empty());
  display.Shell("xdotool windowfocus --sync " + window);
  Client client;
  int32_t x = client.Send(game.port, "X").rc;
  ASSERT_GE(x, 1);

  ASSERT_EQ(kill(game.pid, SIGSTOP), 0);
  for (int i = 0; i < 10000 && StateOf(game.pid) != 'T'; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(StateOf(game.pid), 'T');
  // The command first, then the key: handled in the order they came, the
  // key would not count for the command's answer.
  MsgPort* reply = CreateMsgPort();
  RexxMsg* m = CreateRexxMsg(reply, nullptr, "test");
  m->rm_Args[0] = CreateArgstring("X", 1);
  m->rm_Action = RXCOMM;
  m->rm_Result1 = -1;
  Forbid();
  MsgPort* port = FindPort(game.port.c_str());
  if (port) PutMsg(port, &m->rm_Node);
  Permit();
  ASSERT_NE(port, nullptr);
  display.Shell("xdotool key 4");
  Unread unread;
  bool looked = LookAtSockets(game.pid, &unread);
  for (int i = 0; looked && i < 10000 && !(unread.display && unread.bus); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    looked = LookAtSockets(game.pid, &unread);
  }
  if (!looked) {
    kill(game.pid, SIGCONT);
    GTEST_SKIP() << "the game's sockets cannot be looked at here";
  }
  EXPECT_TRUE(unread.display && unread.bus) << "display " << unread.display << ", bus " << unread.bus;
  ASSERT_EQ(kill(game.pid, SIGCONT), 0);

  EXPECT_EQ(WaitPort(reply), &m->rm_Node);
  EXPECT_EQ(GetMsg(reply), &m->rm_Node);
  EXPECT_EQ(m->rm_Result1, x - 1) << "the key was handled after the command";
  EXPECT_EQ(client.Send(game.port, "X").rc, x - 1);
  DeleteArgstring(m->rm_Args[0]);
  DeleteRexxMsg(m);
  DeleteMsgPort(reply);

  client.Send(game.port, "QUIT");
  for (int i = 0; i < 100 && ChildRunning(game); ++i) client.TakeNotices(1, 100);
  EXPECT_EQ(WaitChild(&game, 20000), 0);
}

}  // namespace
