#include "tests/game/stakko_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "messaging/exec.h"
#include "messaging/posting.h"
#include "messaging/rexx.h"

namespace {
std::string MakeDir() {
  char dir[] = "/tmp/stakko-test-XXXXXX";
  return mkdtemp(dir) ? dir : "/tmp";
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& e : env) putenv(strdup(e.c_str()));
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

bool PortExists(const std::string& name) {
  Forbid();
  bool found = FindPort(name.c_str()) != nullptr;
  Permit();
  return found;
}

bool WaitForPort(StakkoProcess* game) {
  return AwaitPublicPort(game->port, [game] { return IsRunning(game); });
}

std::string Text(const char* argstring) { return argstring ? std::string(argstring, LengthArgstring(argstring)) : ""; }
}  // namespace

bool AwaitPublicPort(const std::string& name, const std::function<bool()>& stillWorth) {
  for (int i = 0; i < 6000; ++i) {
    if (PortExists(name)) return true;
    if (!stillWorth()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string UniqueName(const char* what) {
  static int n = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("T") + std::to_string(getpid()) + "_" + std::to_string(++n) + "_" + what + "_" +
         (info ? info->name() : "");
}

std::string StakkoProcess::Output() const {
  std::ifstream in(dir + "/output");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

PrivateDisplay::PrivateDisplay(const std::vector<std::string>& extraArgs) {
  // -noreset: the server must not reset when its last client leaves (the
  // readiness probe below, a tool between two windows), or a program
  // connecting meanwhile is dropped.
  std::vector<std::string> argv = {"Xvfb",  "-displayfd", "3",   "-screen",  "0",
                                   "1280x1024x24", "-nolisten", "tcp", "-noreset"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 3);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char number[16] = {};
  ssize_t n = read(fds[0], number, sizeof number - 1);  // written once the display is up
  close(fds[0]);
  if (n <= 0) return;
  name_ = ":" + std::string(number, size_t(n - (number[n - 1] == '\n')));
  // Ready once it answers a client, not just once it listens: it lets the
  // client in, or (a server that wants a cookie) says it needs one. Given up
  // only when the server has gone.
  const std::string probe = "out=$(xdpyinfo -display " + name_ + " 2>&1 >/dev/null) && echo up || " +
                            "case \"$out\" in *uthoriz*) echo up;; esac";
  for (;;) {
    if (::Shell(probe) == "up") return;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      name_.clear();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PrivateDisplay::~PrivateDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string PrivateDisplay::Shell(const std::string& command) const {
  return ::Shell("DISPLAY=" + name_ + " " + command);
}

bool StartStakko(StakkoProcess* game, const std::string& toolTypes, const std::vector<std::string>& extraEnv,
                 bool waitForPort, const PrivateDisplay* display) {
  game->dir = MakeDir();
  std::string types = toolTypes;
  if (types.find("PORTNAME") == std::string::npos) {
    game->port = UniqueName("stakko");
    types = "PORTNAME=" + game->port + ";" + types;
  } else {
    size_t at = types.find("PORTNAME=") + 9;
    game->port = types.substr(at, types.find(';', at) - at);
  }
  std::ofstream(game->dir + "/stakko.desktop") << "[Desktop Entry]\nType=Application\nName=Stakko\n"
                                               << "X-Stakko-Program=stakko\nX-Stakko-ToolTypes=" << types << "\n";
  std::vector<std::string> env = extraEnv;
  env.push_back("STAKKO_ICON=" + game->dir + "/stakko.desktop");
  if (display) env.push_back("DISPLAY=" + display->name());
  game->pid = Spawn({STAKKO_BIN}, env, game->dir + "/output");
  return !waitForPort || WaitForPort(game);
}

bool StartStakkoFromShell(StakkoProcess* game, const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv) {
  game->dir = MakeDir();
  game->port = "STAKKO";
  std::vector<std::string> argv = {STAKKO_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  game->pid = Spawn(argv, extraEnv, game->dir + "/output");
  return game->pid > 0;
}

int WaitForExit(StakkoProcess* game, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    int status = 0;
    if (waitpid(game->pid, &status, WNOHANG) == game->pid) {
      game->pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(game->pid, SIGKILL);
  waitpid(game->pid, nullptr, 0);
  game->pid = -1;
  return -1;
}

void Terminate(StakkoProcess* game) {
  if (game->pid > 0) kill(game->pid, SIGTERM);
}

bool IsRunning(StakkoProcess* game) {
  if (game->pid <= 0) return false;
  siginfo_t info = {};
  // WNOWAIT: look without reaping, so WaitForExit still gets the code.
  return waitid(P_PID, id_t(game->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

Client::Client(std::string name) : name_(std::move(name)) {
  port_ = CreateMsgPort();
  port_->mp_Node.ln_Name = name_.c_str();
  AddPort(port_);
}

Client::~Client() {
  for (RexxMsg* m : held_) ReplyMsg(&m->rm_Node);
  RemPort(port_);
  while (Message* m = GetMsg(port_))
    if (m->mn_Node.ln_Type != NT_REPLYMSG) ReplyMsg(m);
  DeleteMsgPort(port_);
}

void Client::Take(RexxMsg* m) {
  events.push_back("notice " + Text(m->rm_Args[0]));
  if (holdNotices)
    held_.push_back(m);
  else
    ReplyMsg(&m->rm_Node);
}

CommandResult Client::Send(const std::string& game, const std::string& text, bool result) {
  return SendBytes(game, text, result);
}

CommandResult Client::SendBytes(const std::string& game, const std::string& bytes, bool result, bool noText) {
  CommandResult r;
  RexxMsg* m = CreateRexxMsg(port_, nullptr, name_.c_str());
  if (!noText) m->rm_Args[0] = CreateArgstring(bytes.data(), bytes.size());
  m->rm_Action = RXCOMM | (result ? RXFF_RESULT : 0);
  if (PostToPort(game.c_str(), &m->rm_Node)) {
    r.posted = true;
    for (;;) {
      Message* got = WaitPort(port_);
      got = GetMsg(port_);
      if (got == &m->rm_Node) break;
      if (got->mn_Node.ln_Type == NT_REPLYMSG) continue;  // not ours: none expected
      Take(reinterpret_cast<RexxMsg*>(got));
    }
    events.push_back("reply " + bytes);
    r.rc = m->rm_Result1;
    r.hasString = m->rm_Result2 != nullptr;
    r.string = Text(m->rm_Result2);
    DeleteArgstring(m->rm_Result2);
  }
  DeleteArgstring(m->rm_Args[0]);
  DeleteRexxMsg(m);
  return r;
}

void Client::TakeNotices(size_t count, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  size_t before = Notices().size();
  while (Notices().size() < before + count && std::chrono::steady_clock::now() < end) {
    if (Message* m = GetMsg(port_)) {
      if (m->mn_Node.ln_Type != NT_REPLYMSG) Take(reinterpret_cast<RexxMsg*>(m));
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<std::string> Client::Notices() const {
  std::vector<std::string> texts;
  for (const auto& e : events)
    if (e.rfind("notice ", 0) == 0) texts.push_back(e.substr(7));
  return texts;
}

