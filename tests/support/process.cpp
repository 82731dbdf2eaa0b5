#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {
// Ours with env applied in its order: "NAME=value" replaces or adds,
// "NAME" removes, so a later entry wins over an earlier one.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& env) {
  // Without a '=' find gives npos and substr the whole entry, so "NAME" matches "NAME=value".
  // {"A=1", "A"} leaves A unset, {"A", "A=1"} sets it.
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> result;
  for (char** e = environ; *e; ++e) result.push_back(*e);
  for (const std::string& change : env) {
    std::erase_if(result, [&](const std::string& entry) { return nameOf(entry) == nameOf(change); });
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

std::string MakeLogFile() {
  char path[] = "/tmp/stakko-test-log-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  return path;
}

// Sets one standard stream up in the spawn actions; the parent's end of a
// pipe in *ours. False when no pipe could be made.
bool Connect(posix_spawn_file_actions_t* actions, Io io, int fd, const std::string& log, int* ours, int* theirs) {
  switch (io) {
    case Io::Inherit: return true;
    case Io::Null:
      posix_spawn_file_actions_addopen(actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
      return true;
    case Io::Log:
      // No O_CREAT: the file must exist already, which is why StartChild makes the log before it
      // connects streams.
      posix_spawn_file_actions_addopen(actions, fd, log.c_str(), O_WRONLY | O_APPEND, 0);
      return true;
    case Io::Pipe: {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return false;  // close-on-exec: no other child holds an end
      int child = fd == 0 ? ends[0] : ends[1];
      *ours = fd == 0 ? ends[1] : ends[0];
      *theirs = child;
      // The copy made by dup2 is not close-on-exec, so the child keeps the stream under its
      // standard number only.
      posix_spawn_file_actions_adddup2(actions, child, fd);
      return true;
    }
  }
  return false;
}

// The exit code from a wait status.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Waits for the child's end, at most ms (ms < 0: no limit); true when it ended.
bool AwaitEnd(pid_t pid, int ms, int* status) {
  if (ms < 0) return waitpid(pid, status, 0) == pid;
  int fd = int(syscall(SYS_pidfd_open, pid, 0));  // readable once the process has ended
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Asked before the time is checked, so even ms = 0 gets one look. The result of poll can be
    // ignored, since each round asks waitpid again.
    if (waitpid(pid, status, WNOHANG) == pid) {
      if (fd >= 0) close(fd);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, int(left.count()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no pidfd: look again soon
    }
  }
  if (fd >= 0) close(fd);
  return false;
}

void CloseEnd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}
}  // namespace

bool StartChild(Child* child, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const ChildIo& io) {
  if (argv.empty()) return false;
  if (io.out == Io::Log || io.err == Io::Log) {
    child->log = MakeLogFile();
    if (child->log.empty()) return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int theirs[3] = {-1, -1, -1};
  bool ready = Connect(&actions, io.in, 0, child->log, &child->in, &theirs[0]) &&
               Connect(&actions, io.out, 1, child->log, &child->out, &theirs[1]);
  // Actions run in the order they were added, so descriptor 1 is already the log when it is copied
  // to 2.
  if (io.out == Io::Log && io.err == Io::Log) posix_spawn_file_actions_adddup2(&actions, 1, 2);  // one log
  else ready = ready && Connect(&actions, io.err, 2, child->log, &child->err, &theirs[2]);
  // Comes last because a pipe end above may itself be number 3 and must be copied before it is
  // replaced. The caller still owns io.fd3 and closes it.
  if (io.fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, io.fd3, 3);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText = ChildEnvironment(env);
  std::vector<char*> envp;
  // These pointers lead into envText, which must stay unchanged until the spawn call returns.
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (ready && posix_spawnp(&child->pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) child->pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Our copies of the child's ends must go: while we held a write end, reading the child's output
  // would never reach its end.
  for (int fd : theirs)
    if (fd >= 0) close(fd);
  if (child->pid <= 0) {
    child->pid = -1;
    CloseEnd(&child->in);
    CloseEnd(&child->out);
    CloseEnd(&child->err);
    return false;
  }
  return true;
}

int WaitChild(Child* child, int ms) {
  // Closed before the wait, so a child reading its input to the end can finish. Output pipes stay
  // open until it has ended, but nothing reads them here: a child blocked on a full pipe would run
  // into the limit.
  CloseEnd(&child->in);
  int code = -1;
  if (child->pid > 0) {
    int status = 0;
    if (AwaitEnd(child->pid, ms, &status)) {
      code = ExitCode(status);
    } else {
      kill(child->pid, SIGKILL);
      // Reaps the killed child; code stays -1.
      waitpid(child->pid, nullptr, 0);
    }
    child->pid = -1;
  }
  CloseEnd(&child->out);
  CloseEnd(&child->err);
  return code;
}

bool ChildRunning(const Child& child) {
  if (child.pid <= 0) return false;
  siginfo_t info = {};
  // WNOWAIT: look without reaping, so WaitChild still gets the code.
  return waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void SignalChild(const Child& child, int signal) {
  // The test matters: kill with pid -1 would signal every process we are allowed to signal.
  if (child.pid > 0) kill(child.pid, signal);
}

std::string Child::Output() const { return log.empty() ? "" : FileText(log); }

std::vector<std::string> Child::Lines() const {
  std::vector<std::string> lines;
  std::stringstream s(Output());
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Reads a byte at a time so that nothing past the newline is taken from the pipe. The limit ms
// starts anew for each byte, and a line cut short by it is dropped, while one cut short by the
// pipe's end is returned.
std::string ReadLine(int fd, int ms) {
  std::string line;
  for (char c;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return "<timeout>";
    if (read(fd, &c, 1) != 1) return line.empty() ? "<eof>" : line;
    if (c == '\n') return line;
    line += c;
  }
}

std::string ReadAll(int fd, int ms) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return text;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, size_t(n));
  }
}

size_t CountLines(const Child& child, const std::string& line) {
  size_t n = 0;
  for (const auto& l : child.Lines()) n += l == line;
  return n;
}

// Counts only the sleeps, not the time spent rereading the log: ms = 20 gives four looks, ms = 0
// none and so false.
bool AwaitLine(const Child& child, const std::string& line, int ms, size_t count) {
  for (int i = 0; i < ms; i += 5) {
    if (CountLines(child, line) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the log has no signal to wait on
  }
  return false;
}

ProgramResult RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ProgramResult r;
  Child child;
  if (!StartChild(&child, argv, env, {.in = Io::Null, .out = Io::Pipe, .err = Io::Pipe})) return r;
  // Both pipes read as they fill, so the child never blocks on a full one.
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* texts[2] = {&r.out, &r.err};
  char buffer[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // poll reports a hang-up in revents unasked, so a closed pipe gets here too and its read
      // returns 0.
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) texts[i]->append(buffer, size_t(n));
      else fds[i].fd = -1;  // its end: poll skips a negative descriptor
    }
  }
  // Only the copies in fds were set to -1; the descriptors in child are still open and get closed
  // here.
  r.code = WaitChild(&child);
  return r;
}

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::string UniqueName(const std::string& what) { return what + "-" + std::to_string(getpid()); }

OwnBus::OwnBus() {
  if (!StartChild(&daemon_, {"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, {.out = Io::Pipe}))
    return;
  // Blocks until the daemon has printed its address. If none comes, address_ stays empty and ok()
  // is false, and the destructor still ends the daemon.
  std::string line = ReadLine(daemon_.out);
  if (line != "<eof>" && line != "<timeout>") address_ = line;
}

OwnBus::~OwnBus() {
  SignalChild(daemon_, SIGTERM);
  WaitChild(&daemon_);
}

void OwnBus::Kill() {
  SignalChild(daemon_, SIGKILL);
  // Reaping sets the pid to -1, so the destructor then has nothing to do. The address is kept.
  WaitChild(&daemon_);
}
