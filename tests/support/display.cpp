#include "tests/support/display.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

PrivateDisplay::PrivateDisplay(const std::vector<std::string>& extraArgs) {
  // -noreset: the server must not reset when its last client leaves (the
  // readiness probe below, a tool between two windows), or a program
  // connecting meanwhile is dropped. -displayfd 3: it writes its number there
  // once it is up.
  std::vector<std::string> argv = {"Xvfb",      "-displayfd", "3",   "-screen",  "0",
                                   "1280x1024x24", "-nolisten", "tcp", "-noreset"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  bool started = StartChild(&server_, argv, {}, {.out = Io::Null, .err = Io::Null, .fd3 = fds[1]});
  close(fds[1]);
  // The number and a newline, written once the display is up: the whole
  // line is read before our end closes, or the server's write of the
  // newline fails and it ends.
  std::string number = started ? ReadLine(fds[0], 60000) : "<eof>";
  close(fds[0]);
  if (number.empty() || number[0] == '<') return;
  name_ = ":" + number;
  // Ready once it answers a client, not just once it listens: it lets the
  // client in, or (a server that wants a cookie) says it needs one. Given up
  // only when the server has gone.
  const std::string probe = "out=$(xdpyinfo -display " + name_ + " 2>&1 >/dev/null) && echo up || " +
                            "case \"$out\" in *uthoriz*) echo up;; esac";
  for (;;) {
    if (::Shell(probe) == "up") return;
    if (!ChildRunning(server_)) {
      WaitChild(&server_);
      name_.clear();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PrivateDisplay::~PrivateDisplay() {
  SignalChild(server_, SIGTERM);
  WaitChild(&server_);
}

std::string PrivateDisplay::Shell(const std::string& command) const {
  return ::Shell("DISPLAY=" + name_ + " " + command);
}

// Message boxes and windows alike are found by their name in the window tree.
bool PrivateDisplay::ShowsWindowTitled(const std::string& title) const {
  return !Shell("xwininfo -root -tree | grep -F -- '\"" + title + "\"' | head -1").empty();
}

std::string PrivateDisplay::AwaitWindowTitled(const std::string& title,
                                              const std::function<bool()>& stillWorth) const {
  const std::string find = "xwininfo -root -tree | grep -F -- '\"" + title + "\"' | awk '{print $1; exit}'";
  for (int i = 0; i < 3000; ++i) {
    std::string id = Shell(find);
    if (!id.empty() || !stillWorth()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}
