// The controller and brokers as real processes on the private session bus:
// broker-peer makes brokers and prints what reaches them, stakko-cx lists
// and commands them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

// The newline matters, because the peer reads whole lines. A failed ASSERT here leaves this helper
// and not the calling test.
void Tell(Child& child, const std::string& line) {
  std::string text = line + "\n";
  ASSERT_EQ(write(child.in, text.data(), text.size()), ssize_t(text.size()));
}

// A peer with its brokers made; ends when told to quit.
Child StartPeer(const std::vector<std::string>& extra, const std::vector<std::string>& env = {}) {
  std::vector<std::string> args = {BROKER_PEER};
  args.insert(args.end(), extra.begin(), extra.end());
  Child child;
  EXPECT_TRUE(StartChild(&child, args, env, {.in = Io::Pipe, .out = Io::Pipe}));
  // The peer prints READY after its last broker is made, so a test may list or command them as
  // soon as this returns.
  EXPECT_EQ(ReadLine(child.out), "READY");
  return child;
}

// Ends the peer through its input; its exit code (0 when the sanitizers
// found nothing either).
int QuitPeer(Child& child) {
  // Closing the pipe is end of input for the peer, whose reader thread turns it into a "quit"
  // line. The descriptor is then set to -1 to mark it as closed.
  close(child.in);
  child.in = -1;
  // BYE has to be the very next line. A CXMSG line the test hasn't read would come first and fail
  // this, so quitting also proves that no further command reached the peer.
  EXPECT_EQ(ReadLine(child.out), "BYE");
  return WaitChild(&child);
}

using CxRun = ProgramResult;

CxRun Cx(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> all = {STAKKO_CX};
  all.insert(all.end(), args.begin(), args.end());
  return RunToEnd(all, env);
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
    // Splitting at tabs keeps empty cells in the middle of a line, so a broker without title and
    // description still gives six cells. An empty last cell would be dropped, but the last column
    // is the state.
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
    // The state goes into the name, so the two rows use different names.
    std::string name = UniqueName(c.state.c_str());
    std::vector<std::string> args = {"--name", name};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child peer = StartPeer(args);
    auto rows = Listed(name);
    ASSERT_EQ(rows.size(), 1u) << name;
    // args[1] and args[3] are the values after --title and --descr, so each row's args must keep
    // those two options first and in this order.
    EXPECT_EQ(rows[0], (std::vector<std::string>{name, c.args[1], c.args[3], c.pri,
                                                 std::to_string(peer.pid), c.state}));
    EXPECT_EQ(QuitPeer(peer), 0);
  }
}

TEST(Controller, CommandsReachEveryBrokerOfTheName) {
  std::string name = UniqueName("twins");
  Child first = StartPeer({"--name", name});
  Child second = StartPeer({"--name", name});
  // Both peers must be listed before a command is sent; otherwise a missing line later could mean
  // a missing broker and not a lost command.
  ASSERT_EQ(Listed(name).size(), 2u);
  struct Case {
    const char* verb;
    int id;
  } cases[] = {{"disable", 15}, {"enable", 17}, {"kill", 23}};
  for (const Case& c : cases) {
    CxRun run = Cx({c.verb, name});
    EXPECT_EQ(run.code, 0) << run.err;
    // The peer prints type and id: 64 is the type of a command message, and 15, 17 and 23 are the
    // ids for disable, enable and kill.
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
  // The second peer's next line is already the enable. Had the disable with --pid reached it too,
  // "CXMSG 64 15" would stand here first.
  EXPECT_EQ(ReadLine(second.out), "CXMSG 64 17");
  EXPECT_EQ(QuitPeer(first), 0);
  EXPECT_EQ(QuitPeer(second), 0);
}

TEST(Controller, DeletedOrKilledBrokerLeavesTheList) {
  std::string deletedName = UniqueName("deleted");
  std::string killedName = UniqueName("killed");
  // With --hold the peer keeps the message unreplied, so it is still outstanding when the "delete"
  // line removes the broker.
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
  // A killed process can't delete its broker itself. Waiting for it first makes sure it has ended
  // before the list is taken; SIGKILL is 9, so the code is 137.
  EXPECT_EQ(WaitChild(&killed), 128 + SIGKILL);
  EXPECT_TRUE(Listed(deletedName).empty());
  EXPECT_TRUE(Listed(killedName).empty());
  // Exit code 5 means that no broker matched, as opposed to 20 for a command that couldn't be
  // carried out.
  EXPECT_EQ(Cx({"kill", deletedName}).code, 5);
  EXPECT_EQ(QuitPeer(deleted), 0);
}

TEST(Controller, RefusesWhatItCannotDo) {
  std::string name = UniqueName("present");
  Child peer = StartPeer({"--name", name});
  const std::vector<std::string> noBus = {"DBUS_SESSION_BUS_ADDRESS="};
  const std::vector<std::string> deadBus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
  // The rows with code 5 are well-formed commands that match no broker: an absent name, or a
  // present name looked for in process 1. Those with 20 are wrong arguments or a bus that can't be
  // reached.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    // The absent row calls UniqueName twice, for the argument and for the expected text, and so
    // relies on it giving the same name for the same prefix within one run.
    std::string message;
  } cases[] = {
      {{"kill", UniqueName("absent")}, {}, 5, "no commodity named \"" + UniqueName("absent") + "\""},
      {{"disable", "--pid", "1", name}, {}, 5, "in process 1"},
      {{"kill"}, {}, 20, "kill needs the name of a commodity"},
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
    // Errors go to standard error alone, so a script reading the output of a failed run gets
    // nothing.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // None of that reached the broker.
  EXPECT_EQ(QuitPeer(peer), 0);
  CxRun help = Cx({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: stakko-cx list"), std::string::npos);
}

// A broker whose program is stopped does not answer: that is told apart
// from no broker at all, in the text and the exit code.
TEST(Controller, ABrokerThatDoesNotAnswerIsNotTakenForNone) {
  OwnBus bus;  // so a broker stopped on it slows no other test's controller
  // rfind with position 0 can match at the start of the string and nowhere else, so this tests for
  // a prefix.
  ASSERT_NE(bus.address().rfind("unix:", 0), std::string::npos) << bus.address();
  std::string name = UniqueName("silent");
  Child peer = StartPeer({"--name", name}, {bus.Env()});
  std::string pid = std::to_string(peer.pid);
  // SIGSTOP freezes the process without closing its bus connection: the broker still has its place
  // on the bus but can't reply to the controller.
  ASSERT_EQ(kill(peer.pid, SIGSTOP), 0);
  // A silent broker can't tell its name, so the commands fail with 20 and the list still succeeds.
  // Its row has four tabs before the process id, for empty name, title, description and priority,
  // and "not answering" as the state.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // found on standard error
    std::string out;  // found on standard output
  } cases[] = {
      {{"disable", "--pid", pid, name}, 20, "the commodity of process " + pid + " (", ""},
      {{"disable", name}, 20, "no commodity named \"" + name + "\" answered", ""},
      {{"list"}, 0, "", "\n\t\t\t\t" + pid + "\tnot answering\n"},
  };
  for (const Case& c : cases) {
    CxRun run = Cx(c.args, {bus.Env()});
    EXPECT_EQ(run.code, c.code) << c.args[0] << " " << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    // The newline in the searched text matters: the accepted message goes on with " answered"
    // after the quote, while the one for an absent broker ends there.
    EXPECT_EQ(run.err.find("no commodity named \"" + name + "\"\n"), std::string::npos) << run.err;
  }
  ASSERT_EQ(kill(peer.pid, SIGCONT), 0);
  // Awake again, it takes the command; none of the above reached it.
  EXPECT_EQ(Cx({"disable", "--pid", pid, name}, {bus.Env()}).code, 0);
  EXPECT_EQ(ReadLine(peer.out), "CXMSG 64 15");
  // With the peer awake, an unknown name gives 5 again, since every broker on this bus can answer.
  CxRun none = Cx({"disable", UniqueName("none")}, {bus.Env()});
  EXPECT_EQ(none.code, 5) << none.err;
  EXPECT_EQ(QuitPeer(peer), 0);
}

TEST(Broker, NoBusOrAFaultMeansNoBroker) {
  // Two ways of having no bus and one forced failure, where the number in STAKKO_FAIL picks which
  // broker creation fails. All three must look the same to the program: no broker, and error 1.
  const std::vector<std::string> envs[] = {
      {"DBUS_SESSION_BUS_ADDRESS="},
      {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
      {"STAKKO_FAIL=broker:1"},
  };
  for (const auto& env : envs) {
    Child peer;
    // Standard input isn't piped, since the peer ends before it starts reading commands.
    ASSERT_TRUE(StartChild(&peer, {BROKER_PEER, "--name", UniqueName("none")}, env, {.out = Io::Pipe}));
    EXPECT_EQ(ReadLine(peer.out), "NOBROKER 1") << env[0];
    EXPECT_EQ(WaitChild(&peer), 5);
  }
  // The second of two fails, the first is taken down again.
  Child peer;
  ASSERT_TRUE(StartChild(&peer, {BROKER_PEER, "--name", UniqueName("second"), "--brokers", "2"},
                         {"STAKKO_FAIL=broker:2"}, {.out = Io::Pipe}));
  // The failure is the first line printed: READY comes after all brokers are made, so one success
  // out of two doesn't produce it.
  EXPECT_EQ(ReadLine(peer.out), "NOBROKER 1");
  EXPECT_EQ(WaitChild(&peer), 5);
  EXPECT_TRUE(Listed(UniqueName("second")).empty());
}

}  // namespace
