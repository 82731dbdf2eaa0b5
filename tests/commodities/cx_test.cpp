// The controller and brokers as real processes on the private session bus:
// broker-peer makes brokers and prints what reaches them, stakko-cx lists
// and commands them.
#include <gtest/gtest.h>

#include "tests/support/process.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  int err = -1;  // its standard error
};

// env entries come before the inherited ones, so they win.
Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  Child child;
  int in[2], out[2], err[2];
  // Close-on-exec, so no other child holds an end open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[1], out[0], err[0]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText(env);
  for (char** e = environ; *e; e++) envText.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  child.in = in[1];
  child.out = out[0];
  child.err = err[0];
  return child;
}

// One line of output, or "<timeout>" after 20 s, or "<eof>".
std::string ReadLine(int fd) {
  std::string line;
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return "<timeout>";
    if (read(fd, &c, 1) != 1) return line.empty() ? "<eof>" : line;
    if (c == '\n') return line;
    line += c;
  }
}

std::string ReadAll(int fd) {
  std::string text;
  for (std::string line = ReadLine(fd); line != "<eof>" && line != "<timeout>"; line = ReadLine(fd)) {
    text += line + "\n";
  }
  return text;
}

void Tell(Child& child, const std::string& line) {
  std::string text = line + "\n";
  ASSERT_EQ(write(child.in, text.data(), text.size()), ssize_t(text.size()));
}

int Reap(Child& child) {
  int status = 0;
  waitpid(child.pid, &status, 0);
  for (int fd : {child.in, child.out, child.err}) close(fd);
  child.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A peer with its brokers made; ends when told to quit.
Child StartPeer(const std::vector<std::string>& extra, const std::vector<std::string>& env = {}) {
  std::vector<std::string> args = {BROKER_PEER};
  args.insert(args.end(), extra.begin(), extra.end());
  Child child = Spawn(args, env);
  EXPECT_EQ(ReadLine(child.out), "READY");
  return child;
}

// Ends the peer through its input; its exit code (0 when the sanitizers
// found nothing either).
int QuitPeer(Child& child) {
  close(child.in);
  child.in = -1;
  EXPECT_EQ(ReadLine(child.out), "BYE");
  return Reap(child);
}

struct CxRun {
  int code;
  std::string out;
  std::string err;
};

CxRun Cx(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> all = {STAKKO_CX};
  all.insert(all.end(), args.begin(), args.end());
  Child child = Spawn(all, env);
  close(child.in);
  child.in = -1;
  CxRun run;
  run.out = ReadAll(child.out);
  run.err = ReadAll(child.err);
  run.code = Reap(child);
  return run;
}

// The list lines of brokers called name, split at the tabs.
std::vector<std::vector<std::string>> Listed(const std::string& name) {
  CxRun run = Cx({"list"});
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(run.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "NAME\tTITLE\tDESCRIPTION\tPRI\tPID\tSTATE");
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    if (!cells.empty() && cells[0] == name) rows.push_back(cells);
  }
  return rows;
}

TEST(Controller, ListShowsEveryBrokerWithItsDetails) {
  struct Case {
    std::vector<std::string> args;
    std::string pri;
    std::string state;
  } cases[] = {
      {{"--title", "Tool 2.1", "--descr", "Does things", "--pri", "3"}, "3", "active"},
      {{"--title", "", "--descr", "", "--pri", "-2", "--inactive"}, "-2", "inactive"},
  };
  for (Case& c : cases) {
    std::string name = TestUniqueName(c.state.c_str());
    std::vector<std::string> args = {"--name", name};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child peer = StartPeer(args);
    auto rows = Listed(name);
    ASSERT_EQ(rows.size(), 1u) << name;
    EXPECT_EQ(rows[0], (std::vector<std::string>{name, c.args[1], c.args[3], c.pri,
                                                 std::to_string(peer.pid), c.state}));
    EXPECT_EQ(QuitPeer(peer), 0);
  }
}

TEST(Controller, CommandsReachEveryBrokerOfTheName) {
  std::string name = TestUniqueName("twins");
  Child first = StartPeer({"--name", name});
  Child second = StartPeer({"--name", name});
  ASSERT_EQ(Listed(name).size(), 2u);
  struct Case {
    const char* verb;
    int id;
  } cases[] = {{"disable", 15}, {"enable", 17}, {"kill", 23}};
  for (const Case& c : cases) {
    CxRun run = Cx({c.verb, name});
    EXPECT_EQ(run.code, 0) << run.err;
    std::string expected = "CXMSG 64 " + std::to_string(c.id);
    EXPECT_EQ(ReadLine(first.out), expected) << c.verb;
    EXPECT_EQ(ReadLine(second.out), expected) << c.verb;
  }
  // --pid picks one; letter case does not matter.
  std::string shouted = name;
  for (char& ch : shouted) ch = char(toupper(ch));
  EXPECT_EQ(Cx({"disable", "--pid", std::to_string(first.pid), shouted}).code, 0);
  EXPECT_EQ(Cx({"enable", name}).code, 0);
  EXPECT_EQ(ReadLine(first.out), "CXMSG 64 15");
  EXPECT_EQ(ReadLine(first.out), "CXMSG 64 17");
  EXPECT_EQ(ReadLine(second.out), "CXMSG 64 17");
  EXPECT_EQ(QuitPeer(first), 0);
  EXPECT_EQ(QuitPeer(second), 0);
}

TEST(Controller, DeletedOrKilledBrokerLeavesTheList) {
  std::string deletedName = TestUniqueName("deleted");
  std::string killedName = TestUniqueName("killed");
  Child deleted = StartPeer({"--name", deletedName, "--hold"});
  Child killed = StartPeer({"--name", killedName});
  ASSERT_EQ(Cx({"disable", deletedName}).code, 0);
  EXPECT_EQ(ReadLine(deleted.out), "CXMSG 64 15");
  // The held message is replied after the broker is gone.
  Tell(deleted, "delete");
  EXPECT_EQ(ReadLine(deleted.out), "DELETED");
  Tell(deleted, "reply");
  EXPECT_EQ(ReadLine(deleted.out), "REPLIED");
  kill(killed.pid, SIGKILL);
  EXPECT_EQ(Reap(killed), 128 + SIGKILL);
  EXPECT_TRUE(Listed(deletedName).empty());
  EXPECT_TRUE(Listed(killedName).empty());
  EXPECT_EQ(Cx({"kill", deletedName}).code, 5);
  EXPECT_EQ(QuitPeer(deleted), 0);
}

TEST(Controller, RefusesWhatItCannotDo) {
  std::string name = TestUniqueName("present");
  Child peer = StartPeer({"--name", name});
  const std::vector<std::string> noBus = {"DBUS_SESSION_BUS_ADDRESS="};
  const std::vector<std::string> deadBus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    std::string message;
  } cases[] = {
      {{"kill", TestUniqueName("absent")}, {}, 5, "no broker named \"" + TestUniqueName("absent") + "\""},
      {{"disable", "--pid", "1", name}, {}, 5, "in process 1"},
      {{"kill"}, {}, 20, "kill needs the name of a broker"},
      {{"frob", name}, {}, 20, "unknown command \"frob\""},
      {{"kill", name, "extra"}, {}, 20, "unexpected argument \"extra\""},
      {{"enable", "--pid", "x", name}, {}, 20, "--pid needs a process id"},
      {{"list"}, noBus, 20, "no session bus reachable"},
      {{"kill", name}, deadBus, 20, "no session bus reachable"},
  };
  for (const Case& c : cases) {
    CxRun run = Cx(c.args, c.env);
    EXPECT_EQ(run.code, c.code) << c.args[0] << " " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // None of that reached the broker.
  EXPECT_EQ(QuitPeer(peer), 0);
  CxRun help = Cx({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: stakko-cx list"), std::string::npos);
}

// A session bus of the test's own, so a broker stopped on it slows no
// other test's controller.
struct OwnBus {
  Child daemon = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
  std::string address = ReadLine(daemon.out);
  ~OwnBus() {
    kill(daemon.pid, SIGTERM);
    Reap(daemon);
  }
  std::vector<std::string> Env() const { return {"DBUS_SESSION_BUS_ADDRESS=" + address}; }
};

// A broker whose program is stopped does not answer: that is told apart
// from no broker at all, in the text and the exit code.
TEST(Controller, ABrokerThatDoesNotAnswerIsNotTakenForNone) {
  OwnBus bus;
  ASSERT_NE(bus.address.rfind("unix:", 0), std::string::npos) << bus.address;
  std::string name = TestUniqueName("silent");
  Child peer = StartPeer({"--name", name}, bus.Env());
  std::string pid = std::to_string(peer.pid);
  ASSERT_EQ(kill(peer.pid, SIGSTOP), 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // found on standard error
    std::string out;  // found on standard output
  } cases[] = {
      {{"disable", "--pid", pid, name}, 20, "the broker of process " + pid + " (", ""},
      {{"disable", name}, 20, "no broker named \"" + name + "\" answered", ""},
      {{"list"}, 0, "", "\n\t\t\t\t" + pid + "\tnot answering\n"},
  };
  for (const Case& c : cases) {
    CxRun run = Cx(c.args, bus.Env());
    EXPECT_EQ(run.code, c.code) << c.args[0] << " " << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("no broker named \"" + name + "\"\n"), std::string::npos) << run.err;
  }
  ASSERT_EQ(kill(peer.pid, SIGCONT), 0);
  // Awake again, it takes the command; none of the above reached it.
  EXPECT_EQ(Cx({"disable", "--pid", pid, name}, bus.Env()).code, 0);
  EXPECT_EQ(ReadLine(peer.out), "CXMSG 64 15");
  CxRun none = Cx({"disable", TestUniqueName("none")}, bus.Env());
  EXPECT_EQ(none.code, 5) << none.err;
  EXPECT_EQ(QuitPeer(peer), 0);
}

TEST(Broker, NoBusOrAFaultMeansNoBroker) {
  const std::vector<std::string> envs[] = {
      {"DBUS_SESSION_BUS_ADDRESS="},
      {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
      {"STAKKO_FAIL=broker:1"},
  };
  for (const auto& env : envs) {
    Child peer = Spawn({BROKER_PEER, "--name", TestUniqueName("none")}, env);
    EXPECT_EQ(ReadLine(peer.out), "NOBROKER 1") << env[0];
    EXPECT_EQ(Reap(peer), 5);
  }
  // The second of two fails, the first is taken down again.
  Child peer = Spawn({BROKER_PEER, "--name", TestUniqueName("second"), "--brokers", "2"},
                     {"STAKKO_FAIL=broker:2"});
  EXPECT_EQ(ReadLine(peer.out), "NOBROKER 1");
  EXPECT_EQ(Reap(peer), 5);
  EXPECT_TRUE(Listed(TestUniqueName("second")).empty());
}

}  // namespace
