// A virtual display of the test's own, so that windows, focus and key
// presses of tests running side by side never meet.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.h"

class PrivateDisplay {
 public:
  // extraArgs: more arguments for the X server (such as "-auth", FILE).
  explicit PrivateDisplay(const std::vector<std::string>& extraArgs = {});
  ~PrivateDisplay();
  const std::string& name() const { return name_; }  // ":N", empty when Xvfb failed
  // Runs a command line on this display; its standard output, less the last newline.
  std::string Shell(const std::string& command) const;
  // The id of a window of this title (a requester's, say), once one shows,
  // while stillWorth() holds (its program runs), at most a minute; empty
  // when none came.
  std::string AwaitWindowTitled(const std::string& title, const std::function<bool()>& stillWorth) const;
  // Whether a window of this title shows now.
  bool ShowsWindowTitled(const std::string& title) const;

 private:
  Child server_;
  std::string name_;
};
