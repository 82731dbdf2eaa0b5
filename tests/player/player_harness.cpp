#include "tests/player/player_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {
std::string TempFile() {
  char path[] = "/tmp/stakko-player-test-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}
}  // namespace

std::string ChildProcess::Output() const {
  std::ifstream in(output);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ChildProcess::Lines() const {
  std::vector<std::string> lines;
  std::stringstream s(Output());
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

bool StartChild(ChildProcess* child, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                bool withInput) {
  child->output = TempFile();
  int fds[2] = {-1, -1};
  if (withInput && pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& e : env) putenv(strdup(e.c_str()));
    int out = open(child->output.c_str(), O_WRONLY | O_TRUNC);
    dup2(out, 1);
    dup2(out, 2);
    int in = withInput ? fds[0] : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (withInput) {
    close(fds[0]);
    child->input = fds[1];
  }
  child->pid = pid;
  return pid > 0;
}

int WaitChild(ChildProcess* child, int ms) {
  if (child->input >= 0) {
    close(child->input);
    child->input = -1;
  }
  if (child->pid <= 0) return -1;
  for (int i = 0; i < ms; i += 5) {
    int status = 0;
    if (waitpid(child->pid, &status, WNOHANG) == child->pid) {
      child->pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child->pid, SIGKILL);
  waitpid(child->pid, nullptr, 0);
  child->pid = -1;
  return -1;
}

bool ChildRunning(const ChildProcess& child) {
  if (child.pid <= 0) return false;
  siginfo_t info = {};
  return waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void SignalChild(const ChildProcess& child, int signal) {
  if (child.pid > 0) kill(child.pid, signal);
}

bool StartFakeGame(ChildProcess* game, const std::string& port, const std::vector<std::string>& options,
                   const std::vector<std::string>& env) {
  std::vector<std::string> argv = {FAKE_GAME, port};
  argv.insert(argv.end(), options.begin(), options.end());
  return StartChild(game, argv, env, true) && AwaitLine(*game, "ready", 20000);
}

void Cue(const ChildProcess& game, const std::string& line) {
  std::string text = line + "\n";
  if (write(game.input, text.data(), text.size()) < 0) return;
}

bool CueAndAwait(const ChildProcess& game, const std::string& line, int ms) {
  size_t before = CountLines(game, "cued " + line);
  Cue(game, line);
  return AwaitLine(game, "cued " + line, ms, before + 1);
}

std::vector<std::string> Commands(const ChildProcess& game) {
  std::vector<std::string> commands;
  for (const auto& line : game.Lines())
    if (line.rfind("cmd ", 0) == 0) commands.push_back(line.substr(4));
  return commands;
}

size_t CountLines(const ChildProcess& child, const std::string& line) {
  size_t n = 0;
  for (const auto& l : child.Lines()) n += l == line;
  return n;
}

bool AwaitLine(const ChildProcess& child, const std::string& line, int ms, size_t count) {
  for (int i = 0; i < ms; i += 5) {
    if (CountLines(child, line) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool StartPlayer(ChildProcess* player, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {PLAYER_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return StartChild(player, argv, env, false);
}

