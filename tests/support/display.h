// A virtual display of the test's own, so that windows, focus and key
// presses of tests running side by side never meet.
#pragma once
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

 private:
  Child server_;
  std::string name_;
};
