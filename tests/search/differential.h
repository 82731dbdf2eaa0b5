// Runs the fast search and the plain one on the same job and compares the
// results and every placement value, in order.
#pragma once
#include <string>

#include "tests/search/reference.h"

// Empty when both agree, else what differs first.
std::string CompareSearches(const reference::Job& job);
