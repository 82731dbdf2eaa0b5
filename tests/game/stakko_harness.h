// Runs the real stakko as a child process and talks to its command port as
// a client on the test run's private bus.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/display.h"
#include "tests/support/process.h"

struct MsgPort;
struct RexxMsg;

// A running game: its process (output and errors in its log) and its port.
struct StakkoProcess : Child {
  std::string port;  // its command port
  std::string dir;   // holds the icon, and the best scores unless the test chose a place
};

// Starts stakko as the desktop does (the icon's tool types, the port name a
// unique one unless toolTypes names it), waits until its port is public.
// extraEnv: "NAME=value" entries; without XDG_DATA_HOME among them the game
// keeps its best scores in its own directory (dir). False when the port never appeared.
// display: where its window opens (null: the test run's own display).
bool StartStakko(StakkoProcess* game, const std::string& toolTypes = "",
                 const std::vector<std::string>& extraEnv = {}, bool waitForPort = true,
                 const PrivateDisplay* display = nullptr);
// Starts it from a shell: no icon; args are passed and must be ignored.
bool StartStakkoFromShell(StakkoProcess* game, const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv = {});
// Waits until a public port of that name exists, while stillWorth() holds
// (its owner is still running), at most a minute.
bool AwaitPublicPort(const std::string& name, const std::function<bool()>& stillWorth);

struct CommandResult {
  bool posted = false;     // the port existed
  int32_t rc = -1;         // rm_Result1
  bool hasString = false;  // rm_Result2 present
  std::string string;      // its bytes
};

// A client with a public port of its own (the reply port of its commands and
// where the game's notices arrive, as with the Player).
class Client {
 public:
  // name: a port name of its own; by default one unique to this client.
  explicit Client(std::string name = "");
  ~Client();
  const std::string& name() const { return name_; }
  // Sends one command and waits for its reply, taking notices meanwhile.
  CommandResult Send(const std::string& game, const std::string& text, bool result = false);
  CommandResult SendBytes(const std::string& game, const std::string& bytes, bool result, bool noText = false);
  // Takes notices until `count` have arrived or `ms` have passed.
  void TakeNotices(size_t count, int ms);
  // Everything seen, in order: "notice TEXT" and "reply TEXT".
  std::vector<std::string> events;
  std::vector<std::string> Notices() const;  // only the notice texts
  bool holdNotices = false;  // keep notices unreplied (until the client goes)
  MsgPort* port() const { return port_; }

 private:
  void Take(RexxMsg* m);
  std::string name_;
  MsgPort* port_ = nullptr;
  std::vector<RexxMsg*> held_;
};

