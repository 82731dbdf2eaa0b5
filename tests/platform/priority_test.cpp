// The priority a program asks for at its start: the real game started under
// the limits a user may have (prlimit) and without the privilege to pass
// them (setpriv drops CAP_SYS_NICE), then every one of its threads read from
// /proc. What the limits allow is had, what they do not is left, and the
// start never fails for it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/game/stakko_harness.h"

namespace {

struct Scheduling {
  int policy = -1;    // SCHED_OTHER, SCHED_RR, ...
  int rtPriority = -1;
  int nice = 99;
  bool operator==(const Scheduling&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Scheduling& s) {
  return out << "{policy " << s.policy << ", rt " << s.rtPriority << ", nice " << s.nice << "}";
}

// One thread's scheduling from its stat line: nice is field 19, the
// real-time priority 40 and the policy 41 (counted from the pid as 1).
Scheduling ReadScheduling(const std::string& statPath) {
  std::string text = FileText(statPath);
  std::stringstream rest(text.substr(text.rfind(')') + 2));  // the name may hold blanks
  std::vector<std::string> fields = {"pid", "comm"};
  for (std::string f; rest >> f;) fields.push_back(f);
  Scheduling s;
  if (fields.size() < 41) return s;
  s.nice = std::stoi(fields[18]);
  s.rtPriority = std::stoi(fields[39]);
  s.policy = std::stoi(fields[40]);
  return s;
}

// Every thread of the process.
std::vector<Scheduling> Threads(pid_t pid) {
  std::vector<Scheduling> all;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    all.push_back(ReadScheduling(task.path().string() + "/stat"));
  return all;
}

// The game started from an icon of its own through wrap (the commands that
// set its limits and privilege), as the desktop starts it; false when its
// port never came.
bool StartWrapped(StakkoProcess* game, const std::vector<std::string>& wrap, const std::vector<std::string>& env) {
  static int started = 0;
  game->port = UniqueName("prio" + std::to_string(++started));
  char dir[] = "/tmp/stakko-test-XXXXXX";
  if (!mkdtemp(dir)) return false;
  game->dir = dir;
  std::ofstream(game->dir + "/stakko.desktop") << "[Desktop Entry]\nType=Application\nName=Stakko\n"
                                               << "X-Stakko-Program=stakko\nX-Stakko-ToolTypes=PORTNAME=" << game->port
                                               << ";SCALE=1\n";
  std::vector<std::string> argv = wrap;
  argv.push_back(STAKKO_BIN);
  std::vector<std::string> all = env;
  all.push_back("STAKKO_ICON=" + game->dir + "/stakko.desktop");
  return StartChild(game, argv, all, {.out = Io::Log, .err = Io::Log}) &&
         AwaitPublicPort(game->port, [game] { return ChildRunning(*game); });
}

// Whether this test holds the capability (root, as in the suite).
bool Holds(int capability) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> capability) & 1;
  return false;
}
constexpr int CapSysNice = 23, CapSysResource = 24;

// Whether prlimit may set the limit here: within our hard limit, or beyond
// it with CAP_SYS_RESOURCE (a container may give neither).
bool MaySet(int resource, rlim_t value) {
  rlimit limit = {};
  return value == 0 || Holds(CapSysResource) ||
         (getrlimit(resource, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || value <= limit.rlim_max));
}

TEST(Priority, TheGameTakesWhatItsLimitsAllowAndStartsWithout) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test run's virtual display";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  struct Case {
    const char* choice;   // STAKKO_PRIORITY; null: unset
    bool privileged;      // started with CAP_SYS_NICE (only where this test has it)
    int rtLimit, niceLimit;  // RLIMIT_RTPRIO, RLIMIT_NICE
    Scheduling want;
  };
  const Case cases[] = {
      // The usual desktop user: nothing to be had, the game runs as before.
      {nullptr, false, 0, 0, {SCHED_OTHER, 0, 0}},
      {nullptr, false, 3, 0, {SCHED_RR, 3, 0}},
      {nullptr, false, 99, 0, {SCHED_RR, 5, 0}},
      {nullptr, false, 0, 25, {SCHED_OTHER, 0, -5}},
      {nullptr, false, 0, 40, {SCHED_OTHER, 0, -10}},
      {"nice", false, 3, 25, {SCHED_OTHER, 0, -5}},
      {"off", false, 3, 25, {SCHED_OTHER, 0, 0}},
      {nullptr, true, 0, 0, {SCHED_RR, 5, 0}},
      {"nice", true, 0, 0, {SCHED_OTHER, 0, -10}},
      {"off", true, 0, 0, {SCHED_OTHER, 0, 0}},
  };
  for (const Case& c : cases) {
    if (c.privileged && !Holds(CapSysNice)) continue;
    if (!MaySet(RLIMIT_RTPRIO, rlim_t(c.rtLimit)) || !MaySet(RLIMIT_NICE, rlim_t(c.niceLimit))) continue;
    SCOPED_TRACE(std::string(c.choice ? c.choice : "unset") + (c.privileged ? ", privileged" : "") + ", rtprio " +
                 std::to_string(c.rtLimit) + ", nice " + std::to_string(c.niceLimit));
    std::vector<std::string> env = {"DISPLAY=" + display.name()};
    env.push_back(c.choice ? std::string("STAKKO_PRIORITY=") + c.choice : "STAKKO_PRIORITY");
    std::vector<std::string> wrap = {"prlimit", "--rtprio=" + std::to_string(c.rtLimit),
                                     "--nice=" + std::to_string(c.niceLimit), "--"};
    if (!c.privileged) wrap.insert(wrap.end(), {"setpriv", "--inh-caps=-sys_nice", "--bounding-set=-sys_nice", "--"});
    StakkoProcess game;
    ASSERT_TRUE(StartWrapped(&game, wrap, env)) << game.Output();
    for (const Scheduling& s : Threads(game.pid)) EXPECT_EQ(s, c.want);
    Client client;
    EXPECT_EQ(client.Send(game.port, "QUIT").rc, 0);
    EXPECT_EQ(WaitChild(&game, 60000), 0) << game.Output();
  }
}

}  // namespace
