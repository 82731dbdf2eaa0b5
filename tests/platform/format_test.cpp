// A requester's text: each conversion takes the next argument slot, or none;
// the argument's own text is never read as a format.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/format.h"

namespace {

// Runs FormatText over a table of formats, argument slots and the text they must give. A slot is a
// uintptr_t that holds either a pointer or an integer, and only the address of the first slot is
// passed, so a row must supply one for each conversion that takes one. Null formats and null slots
// are checked apart from the table.
struct Case {
  const char* format;
  std::vector<uintptr_t> args;
  std::string shown;
};

uintptr_t Text(const char* text) { return reinterpret_cast<uintptr_t>(text); }
// Goes through intptr_t, so that -5 fills the whole slot with its sign.
uintptr_t Signed(intptr_t value) { return uintptr_t(value); }

TEST(FormatText, FillsEachConversionFromTheNextSlot) {
  const std::string wide = std::string(255, ' ') + "a";  // the width stops at 256
  const Case cases[] = {
      {"%s", {Text("100% sure %s")}, "100% sure %s"},
      {"%s and %s", {Text("one"), Text("two")}, "one and two"},
      {"%s|", {Text(nullptr)}, "|"},
      {"%ld of %lu", {Signed(-5), 7}, "-5 of 7"},
      {"%d/%u", {Signed(-1), 3}, "-1/3"},
      {"%x %lx", {255, 4096}, "ff 1000"},
      {"[%5d]", {42}, "[   42]"},
      {"[%-5d]", {42}, "[42   ]"},
      {"[%05u]", {42}, "[00042]"},
      {"[%-4s]", {Text("ab")}, "[ab  ]"},
      {"[%2s]", {Text("abcd")}, "[abcd]"},
      {"%999s", {Text("a")}, wide},
      {"100%% %s", {Text("sure")}, "100% sure"},
      {"%q%s", {Text("x")}, "%qx"},
      {"50%", {}, "50%"},
      {"no conversion", {7}, "no conversion"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatText(c.format, c.args.data()), c.shown) << c.format;
}

TEST(FormatText, NoSlotsOrNoFormat) {
  // Without slots %s shows nothing and %d shows 0.
  EXPECT_EQ(FormatText("%s-%d", nullptr), "-0");
  EXPECT_EQ(FormatText(nullptr, nullptr), "");
}

}  // namespace
