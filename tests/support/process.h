// Small helpers the tests share for running commands and naming what they
// put on the one shared test bus.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// Runs a command line; its standard output without the trailing newlines
// and blanks.
std::string Shell(const std::string& command);

// The whole content of a file; empty when it cannot be read.
std::string FileText(const std::string& path);

// What a program did when run to its end.
struct ProgramResult {
  int code = -1;     // exit code; 128 + the signal when one ended it
  std::string out;   // all it wrote to standard output
  std::string err;   // and to standard error
};

// Runs argv[0] (a path) with argv to its end, standard input from /dev/null.
// env entries "NAME=value" set a variable, "NAME" alone removes it.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// "<test name>-<what>-<pid>": unique among the tests running side by side.
std::string TestUniqueName(const char* what);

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
  pid_t pid_ = -1;
  std::string address_;
};
