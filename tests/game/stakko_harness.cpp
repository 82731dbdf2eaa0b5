/*
 * Starts the game as a child process and exchanges port messages with it. Both start functions
 * build the child's environment through GameEnv; the desktop one first writes an icon file and can
 * wait until the port is public. A Client has one port for the replies to its commands and for the
 * game's notices, so SendBytes and TakeNotices drain the same queue and record what they take in
 * events.
 */
#include "tests/game/stakko_harness.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "messaging/exec.h"
#include "messaging/posting.h"
#include "messaging/rexx.h"

namespace {
std::string MakeDir() {
  char dir[] = "/tmp/stakko-test-XXXXXX";
  return mkdtemp(dir) ? dir : "/tmp";
}

bool PortExists(const std::string& name) {
  Forbid();
  // Only the yes or no leaves the Forbid section; the port itself may go once Permit has run.
  bool found = FindPort(name.c_str()) != nullptr;
  Permit();
  return found;
}

bool WaitForPort(StakkoProcess* game) {
  return AwaitPublicPort(game->port, [game] { return ChildRunning(*game); });
}

// The length comes from the argstring, so zero bytes inside the text survive.
std::string Text(const char* argstring) { return argstring ? std::string(argstring, LengthArgstring(argstring)) : ""; }

// The game's environment: the test's entries, and the game's own directory
// for its best scores unless the test chose one, so no test records its
// games in the user's file or in another test's.
std::vector<std::string> GameEnv(const StakkoProcess& game, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env = extraEnv;
  bool chosen = false;
  for (const std::string& e : env) chosen = chosen || e.rfind("XDG_DATA_HOME=", 0) == 0 || e == "XDG_DATA_HOME";
  if (!chosen) env.push_back("XDG_DATA_HOME=" + game.dir);
  return env;
}
}  // namespace

bool AwaitPublicPort(const std::string& name, const std::function<bool()>& stillWorth) {
  for (int i = 0; i < 6000; ++i) {
    // Looked up before stillWorth is asked, so a port already public counts even if its owner has
    // just ended.
    if (PortExists(name)) return true;
    if (!stillWorth()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool StartStakko(StakkoProcess* game, const std::string& toolTypes, const std::vector<std::string>& extraEnv,
                 bool waitForPort, const PrivateDisplay* display) {
  game->dir = MakeDir();
  std::string types = toolTypes;
  if (types.find("PORTNAME") == std::string::npos) {
    static int started = 0;  // a game of each start: the one before may still hold its name
    game->port = UniqueName("stakko" + std::to_string(++started));
    types = "PORTNAME=" + game->port + ";" + types;
  } else {
    size_t at = types.find("PORTNAME=") + 9;
    // For "PORTNAME=ab;COLUMNS=7" at is 9 and the semicolon is at 11, giving "ab"; with no
    // semicolon substr runs to the end.
    game->port = types.substr(at, types.find(';', at) - at);
  }
  // The temporary stream closes at the end of this statement, so the icon is written out before
  // the child starts.
  std::ofstream(game->dir + "/stakko.desktop") << "[Desktop Entry]\nType=Application\nName=Stakko\n"
                                               << "X-Stakko-Program=stakko\nX-Stakko-ToolTypes=" << types << "\n";
  std::vector<std::string> env = GameEnv(*game, extraEnv);
  env.push_back("STAKKO_ICON=" + game->dir + "/stakko.desktop");
  if (display) env.push_back("DISPLAY=" + display->name());
  return StartChild(game, {STAKKO_BIN}, env, {.out = Io::Log, .err = Io::Log}) && (!waitForPort || WaitForPort(game));
}

bool StartStakkoFromShell(StakkoProcess* game, const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv) {
  game->dir = MakeDir();
  game->port = "STAKKO";
  std::vector<std::string> argv = {STAKKO_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return StartChild(game, argv, GameEnv(*game, extraEnv), {.out = Io::Log, .err = Io::Log});
}

Client::Client(std::string name) : name_(std::move(name)) {
  static int made = 0;
  if (name_.empty()) name_ = UniqueName("client" + std::to_string(++made));
  port_ = CreateMsgPort();
  // The port borrows name_'s buffer, so name_ must not change while the port exists.
  port_->mp_Node.ln_Name = name_.c_str();
  AddPort(port_);
}

Client::~Client() {
  // Held notices are answered first; then the port leaves the public list, so no new sender finds
  // it while the queue is drained.
  for (RexxMsg* m : held_) ReplyMsg(&m->rm_Node);
  RemPort(port_);
  while (Message* m = GetMsg(port_))
    if (m->mn_Node.ln_Type != NT_REPLYMSG) ReplyMsg(m);
  DeleteMsgPort(port_);
}

void Client::Take(RexxMsg* m) {
  // The text is copied before the reply, which hands the message back to its sender.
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
      // WaitPort leaves the message queued; GetMsg removes it.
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
  // Reached also when nothing was posted: the message is still ours, and r keeps rc -1.
  DeleteArgstring(m->rm_Args[0]);
  DeleteRexxMsg(m);
  return r;
}

void Client::TakeNotices(size_t count, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // count is on top of earlier notices: with 3 recorded and count 2, the loop ends at 5.
  size_t before = Notices().size();
  while (Notices().size() < before + count && std::chrono::steady_clock::now() < end) {
    if (Message* m = GetMsg(port_)) {
      if (m->mn_Node.ln_Type != NT_REPLYMSG) Take(reinterpret_cast<RexxMsg*>(m));
      // Skips the sleep, so a backlog is taken without pauses.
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

