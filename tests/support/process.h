// What the tests and benchmarks share for running programs: child processes
// and their standard streams, programs run to their end, command lines,
// files, and names unique among the tests running side by side.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// Where one of a child's standard streams goes.
enum class Io {
  Inherit,  // where ours goes
  Null,     // /dev/null
  Pipe,     // a pipe; our end is Child::in, out or err
  Log,      // the child's log file (Child::log), one for its output and errors
};

struct ChildIo {
  Io in = Io::Null;       // Inherit, Null or Pipe
  Io out = Io::Inherit;
  Io err = Io::Inherit;
  int fd3 = -1;           // given to the child as descriptor 3 (a server's ready pipe); -1: none
};

// A child process and our ends of its streams.
struct Child {
  pid_t pid = -1;   // -1 before it starts and once it is reaped
  int in = -1;      // write end of its standard input (Io::Pipe)
  int out = -1;     // read end of its standard output (Io::Pipe)
  int err = -1;     // read end of its standard error (Io::Pipe)
  std::string log;  // its log file (Io::Log), left for the test to read
  std::string Output() const;              // what its log holds so far
  std::vector<std::string> Lines() const;  // the same, line by line
};

// Starts argv[0] (a path, or a name looked up on PATH) with argv. env
// entries "NAME=value" set a variable, "NAME" alone removes it; the rest is
// ours. Started with posix_spawn, so no code of ours runs in the child (a
// forked copy of a process with threads may hang in its allocator). False
// when it could not be started.
bool StartChild(Child* child, const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                const ChildIo& io = {});
// Closes its input, waits until it has ended and closes our ends of its
// pipes; its exit code, 128 + the signal when one ended it. It is killed
// after ms (by default two minutes, the suite's limit of a test), and the
// result is then -1; ms < 0 waits without a limit (benchmarks only).
constexpr int kChildWaitMs = 120000;

// Whether this build runs under ThreadSanitizer. Its runtime holds an
// asynchronous signal until the receiving thread next enters one of the
// calls it counts as blocking, and waitpid is not one: a program whose only
// thread that takes signals waits there for its message box's child (as
// SDL's X11 box does) never runs its break handler. Tests of a break during
// that wait are the one thing such a build cannot show.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define STAKKO_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(STAKKO_THREAD_SANITIZER)
constexpr bool UnderThreadSanitizer = true;
#else
constexpr bool UnderThreadSanitizer = false;
#endif
int WaitChild(Child* child, int ms = kChildWaitMs);
// Whether it has started and not ended (it is not reaped here).
bool ChildRunning(const Child& child);
void SignalChild(const Child& child, int signal);

// One line from a pipe, without its newline: "<eof>" at its end with
// nothing read, "<timeout>" when nothing comes for ms.
std::string ReadLine(int fd, int ms = 20000);
// Everything until the pipe's end, or until nothing comes for ms.
std::string ReadAll(int fd, int ms = 20000);
// The lines of the child's log equal to line.
size_t CountLines(const Child& child, const std::string& line);
// Waits until the log holds count lines equal to line; false after ms.
bool AwaitLine(const Child& child, const std::string& line, int ms, size_t count = 1);

// What a program did when run to its end.
struct ProgramResult {
  int code = -1;    // exit code; 128 + the signal when one ended it
  std::string out;  // all it wrote to standard output
  std::string err;  // and to standard error
};
// Runs argv to its end, standard input from /dev/null; env as for StartChild.
ProgramResult RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Runs a command line; its standard output without the trailing newlines
// and blanks.
std::string Shell(const std::string& command);

// The whole content of a file; empty when it cannot be read.
std::string FileText(const std::string& path);

// A process's resident memory (VmRSS), in KiB; -1 when it cannot be read.
long ResidentKiB(pid_t pid);

// "<what>-<pid>": unique among the tests running side by side (each runs in
// a process of its own), the same for the same what within one. A test that
// wants several makes its whats differ.
std::string UniqueName(const std::string& what);

// A session bus of the test's own, for runs that need the default port names.
class OwnBus {
 public:
  OwnBus();
  ~OwnBus();
  std::string Env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  const std::string& address() const { return address_; }
  bool ok() const { return !address_.empty(); }
  // The bus dies (SIGKILL) under its clients.
  void Kill();

 private:
  Child daemon_;
  std::string address_;
};
