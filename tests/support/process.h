// Small helpers the tests share for running commands and naming what they
// put on the one shared test bus.
#pragma once
#include <string>

// Runs a command line; its standard output without the trailing newlines
// and blanks.
std::string Shell(const std::string& command);

// "<test name>-<what>-<pid>": unique among the tests running side by side.
std::string TestUniqueName(const char* what);
