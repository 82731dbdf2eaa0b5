/*
 * Derives the cost of one round trip from strace logs. CountPerRoundTrip runs the command twice
 * with different trip counts; each run writes its log to a temporary file, split calls are joined
 * again, and Classify adds every call to the totals. If either run fails, the result stays marked
 * not ok.
 */
#include "bench/support/syscall_count.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/support/process.h"

namespace {

struct Counted {
  bool ok = false;
  long calls = 0;
  long handoffs = 0;
};

long ResultOf(const std::string& call) {
  // Searches from the end because the arguments may contain " = " too. "futex(...) = 1" gives 1,
  // and a call without a result gives -1.
  size_t at = call.rfind(" = ");
  return at == std::string::npos ? -1 : std::atol(call.c_str() + at + 3);
}

void Classify(const std::string& call, Counted* c) {
  c->calls++;
  std::string name = call.substr(0, call.find('('));
  if (name == "sendmsg" || name == "writev" || name == "sendto") {
    c->handoffs += 2;  // to the daemon, and from it to the receiver
  } else if (name == "futex") {
    // A wake that returns 0 found no waiter, so it hands nothing over.
    if (call.find("FUTEX_WAKE") != std::string::npos && ResultOf(call) >= 1) c->handoffs++;
  } else if (name == "write") {
    if (call.find("\"\\1\\0\\0\\0\\0\\0\\0\\0\", 8") != std::string::npos) c->handoffs++;  // an eventfd
  }
}

Counted Run(const std::vector<std::string>& command) {
  Counted c;
  char path[] = "/tmp/stakko-bench-strace-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return c;
  // Only the unique name is needed; strace opens the file itself.
  close(fd);
  // With -f each log line starts with the thread's id, which the parser relies on; 16 string bytes
  // are enough to show an 8-byte write whole.
  std::vector<std::string> args = {"strace", "-f", "-qq", "-s", "16", "-o", path};
  args.insert(args.end(), command.begin(), command.end());
  if (RunToEnd(args).code != 0) {
    unlink(path);
    return c;
  }
  std::ifstream in(path);
  std::map<std::string, std::string> unfinished;  // pid -> the call's start
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string who = line.substr(0, space);
    std::string rest = line.substr(space + 1);
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0) continue;
    size_t cut = rest.find(" <unfinished ...>");
    if (cut != std::string::npos) {
      // When another thread's call interleaves, strace splits a call over two lines. "futex(A,
      // FUTEX_WAKE, 1" is kept under its id, and "<... futex resumed>) = 1" later completes it, so
      // it counts once, with name and result together.
      unfinished[who] = rest.substr(0, cut);
      continue;
    }
    if (rest.rfind("<... ", 0) == 0) {
      size_t end = rest.find("resumed>");
      if (end == std::string::npos) continue;
      rest = unfinished[who] + rest.substr(end + 8);
      unfinished.erase(who);
    }
    Classify(rest, &c);
  }
  unlink(path);
  c.ok = true;
  return c;
}

}  // namespace

bool StraceAvailable() { return std::system("strace -V >/dev/null 2>&1") == 0; }

PerRoundTrip CountPerRoundTrip(std::vector<std::string> (*argv)(long n), long few, long many) {
  PerRoundTrip r;
  Counted a = Run(argv(few));
  Counted b = Run(argv(many));
  if (!a.ok || !b.ok || many <= few) return r;
  r.ok = true;
  // If 100 trips made 900 calls and 1100 made 4900, this gives 4000 / 1000 = 4.
  r.calls = double(b.calls - a.calls) / double(many - few);
  r.handoffs = double(b.handoffs - a.handoffs) / double(many - few);
  return r;
}
