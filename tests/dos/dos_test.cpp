// Number parsing, the command template, tool types from a desktop entry,
// fault texts and library opening, each through the real services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/icon.h"
#include "platform/libraries.h"
#include "platform/utility.h"

namespace {

// Captures what is written to standard output while it lives.
class CapturedOutput {
 public:
  // Works on descriptor 1 rather than on a stream, so text is caught whichever library writes it.
  // The flush comes first so that text buffered earlier still reaches the real output.
  CapturedOutput() {
    fflush(stdout);
    saved_ = dup(1);
    file_ = tmpfile();
    dup2(fileno(file_), 1);
  }
  // Ends the capture as well as reading it: the saved descriptor and the file are closed here, so
  // call it once per object.
  std::string Text() {
    // Must come before descriptor 1 is put back, or text still in the buffer would go to the real
    // output and be missing from the result.
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    std::string text;
    // Descriptor 1 was a duplicate of this file's own, so both share one offset, which now stands
    // after the last byte written.
    rewind(file_);
    for (int ch; (ch = fgetc(file_)) != EOF;) text += char(ch);
    fclose(file_);
    return text;
  }
 private:
  int saved_;
  FILE* file_;
};

TEST(StrToLong, ParsesLikeTheShell) {
  // used counts the characters consumed, leading blanks included: "  12abc" is two blanks and two
  // digits, so 4. Without a digit it is -1 and the value 0. A number too large stops at the
  // int32_t limit but is still consumed whole, hence 11 for "99999999999".
  struct Case { const char* text; int32_t used; int32_t value; };
  const Case cases[] = {
      {"12", 2, 12},          {"  12abc", 4, 12},         {"\t-5", 3, -5},  {"+7", 2, 7},
      {"abc", -1, 0},         {"", -1, 0},                {"-", -1, 0},     {" - 3", -1, 0},
      {"0", 1, 0},            {"99999999999", 11, INT32_MAX},              {"-99999999999", 12, INT32_MIN},
      {"2147483647", 10, INT32_MAX}, {"-2147483648", 11, INT32_MIN},      {"5 6", 1, 5},
  };
  for (const auto& k : cases) {
    int32_t value = 0;
    EXPECT_EQ(StrToLong(k.text, &value), k.used) << "'" << k.text << "'";
    EXPECT_EQ(value, k.value) << "'" << k.text << "'";
  }
}

// The strict reading the tools' options and files use: the whole text a
// number within the range, where StrToLong takes what it can.
TEST(ParseWholeNumber, TakesTheWholeTextWithinTheRange) {
  // low and high are both inclusive, as the rows at the INT64 limits show. Blanks on either side
  // are refused, though StrToLong skips leading ones.
  struct Case { const char* text; int64_t low, high; bool ok; int64_t value; };
  const Case cases[] = {
      {"12", 0, 100, true, 12},       {"+7", -10, 10, true, 7},       {"-5", -10, 10, true, -5},
      {"0", 0, 0, true, 0},           {"-0", 0, 0, true, 0},
      {"101", 0, 100, false, 0},      {"-1", 0, 100, false, 0},       {"12abc", 0, 100, false, 0},
      {" 12", 0, 100, false, 0},      {"12 ", 0, 100, false, 0},      {"", 0, 100, false, 0},
      {"-", -10, 10, false, 0},       {"+", 0, 10, false, 0},         {"1.5", 0, 10, false, 0},
      {"0x10", 0, 100, false, 0},     {"--1", -10, 10, false, 0},
      {"9223372036854775807", 0, INT64_MAX, true, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, 0, true, INT64_MIN},
      {"9223372036854775808", 0, INT64_MAX, false, 0},  // one past: not kept at the limit
      {"-9223372036854775809", INT64_MIN, 0, false, 0},
      {"99999999999999999999", INT64_MIN, INT64_MAX, false, 0},
  };
  for (const Case& k : cases) {
    int64_t value = 0;
    EXPECT_EQ(ParseWholeNumber(k.text, k.low, k.high, &value), k.ok) << "'" << k.text << "'";
    EXPECT_EQ(value, k.value) << "'" << k.text << "'";
  }
  // Starts at 3 because the rows above start at 0 and expect 0 on refusal, which cannot tell an
  // untouched value from one set to 0.
  int64_t value = 3;
  EXPECT_FALSE(ParseWholeNumber(nullptr, 0, 10, &value));
  EXPECT_EQ(value, 3);
}

// The order of the items is the order of slots in Parse: port, host, pri, fast, recurs, cxpri. /N
// takes a number, /K needs its keyword written out, /S is a switch, and P and H are short names.
const char PlayerTemplate[] = "P=PORTNAME,H=HOSTNAME,PRI/N/K,FAST/S,RECURS/S,CXPRI/N/K";

// Owns copies of the texts and numbers, so a test can look at them after Parse has freed the
// arguments. priValue and cxpriValue are 0 when their flag is false.
struct Parsed {
  bool ok;
  int32_t error;
  std::string port, host;
  bool pri, fast, recurs, cxpri;
  int32_t priValue, cxpriValue;
};

// Takes the words by value because argv needs writable char pointers; they point into this copy,
// which lives until the return.
Parsed Parse(std::vector<std::string> words) {
  std::vector<char*> argv = {const_cast<char*>("stakko-player")};
  for (auto& w : words) argv.push_back(w.data());
  SetCommandLine(int(argv.size()), argv.data());
  const char* port = "PLAYER";
  const char* host = "STAKKO";
  // The two texts start at their defaults and the rest at 0, which stands for "not given";
  // ReadArgs replaces just the slots whose items appear.
  intptr_t slots[6] = {intptr_t(port), intptr_t(host), 0, 0, 0, 0};
  RDArgs* args = ReadArgs(PlayerTemplate, slots, nullptr);
  // Copies everything out, IoErr included, before FreeArgs, since the slots may point into memory
  // that args owns. A number's slot holds its address, so PRI=0 would still differ from no PRI.
  Parsed p{args != nullptr, IoErr(), reinterpret_cast<const char*>(slots[0]), reinterpret_cast<const char*>(slots[1]),
           slots[2] != 0, slots[3] != 0, slots[4] != 0, slots[5] != 0,
           slots[2] ? *reinterpret_cast<int32_t*>(slots[2]) : 0, slots[5] ? *reinterpret_cast<int32_t*>(slots[5]) : 0};
  FreeArgs(args);
  return p;
}

TEST(ReadArgs, ThePlayerTemplate) {
  // The default members let a failing row stop after its error code.
  struct Case {
    std::vector<std::string> words;
    bool ok;
    int32_t error;
    const char *port = "PLAYER", *host = "STAKKO";
    bool fast = false, recurs = false;
    bool pri = false;
    int32_t priValue = 0;
    bool cxpri = false;
    int32_t cxpriValue = 0;
  };
  // Words without a keyword fill the open text items from the left: in "H=B A" the host is taken,
  // so A becomes the port. "P=" gives an empty port, not the default. A third free word has no
  // place, as the other items are switches or need a keyword. BOGUS=1 is refused rather than taken
  // as a port name.
  const Case cases[] = {
      {{}, true, 0, "PLAYER", "STAKKO", false, false, false, 0, false, 0},
      {{"P=ME"}, true, 0, "ME", "STAKKO", false, false, false, 0, false, 0},
      {{"portname", "ME"}, true, 0, "ME", "STAKKO", false, false, false, 0, false, 0},
      {{"h=GAME", "p", "ME"}, true, 0, "ME", "GAME", false, false, false, 0, false, 0},
      {{"A", "B"}, true, 0, "A", "B", false, false, false, 0, false, 0},
      {{"H=B", "A"}, true, 0, "A", "B", false, false, false, 0, false, 0},
      {{"P="}, true, 0, "", "STAKKO", false, false, false, 0, false, 0},
      {{"fast", "Recurs"}, true, 0, "PLAYER", "STAKKO", true, true, false, 0, false, 0},
      {{"PRI=5", "CXPRI", "-1"}, true, 0, "PLAYER", "STAKKO", false, false, true, 5, true, -1},
      {{"pri", "-5"}, true, 0, "PLAYER", "STAKKO", false, false, true, -5, false, 0},
      {{"A", "B", "C"}, false, ERROR_TOO_MANY_ARGS},
      {{"BOGUS=1"}, false, ERROR_TOO_MANY_ARGS},
      {{"FAST=NO"}, false, ERROR_TOO_MANY_ARGS},
      {{"PRI"}, false, ERROR_KEY_NEEDS_ARG},
      {{"PRI=abc"}, false, ERROR_BAD_NUMBER},
      {{"PRI", "5x"}, false, ERROR_BAD_NUMBER},
      {{"5"}, true, 0, "5", "STAKKO", false, false, false, 0, false, 0},  // PRI needs its keyword
  };
  for (const auto& k : cases) {
    std::string label;
    for (const auto& w : k.words) label += w + " ";
    Parsed p = Parse(k.words);
    EXPECT_EQ(p.ok, k.ok) << label;
    if (!k.ok) {
      EXPECT_EQ(p.error, k.error) << label;
      // A failed parse leaves every slot as the caller set it.
      EXPECT_EQ(p.port, "PLAYER") << label;
      EXPECT_FALSE(p.fast || p.recurs || p.pri || p.cxpri) << label;
      continue;
    }
    EXPECT_EQ(p.port, k.port) << label;
    EXPECT_EQ(p.host, k.host) << label;
    EXPECT_EQ(p.fast, k.fast) << label;
    EXPECT_EQ(p.recurs, k.recurs) << label;
    EXPECT_EQ(p.pri, k.pri) << label;
    if (k.pri) EXPECT_EQ(p.priValue, k.priValue) << label;
    EXPECT_EQ(p.cxpri, k.cxpri) << label;
    if (k.cxpri) EXPECT_EQ(p.cxpriValue, k.cxpriValue) << label;
  }
}

TEST(ReadArgs, QuestionMarkShowsTheTemplateAndReadsALine) {
  // Stands in for the keyboard: ReadArgs reads its line through std::cin, whose buffer is swapped
  // for this one.
  std::istringstream typed("fast \"My Port\" H=GAME\n");
  auto* saved = std::cin.rdbuf(typed.rdbuf());
  CapturedOutput out;
  Parsed p = Parse({"?"});
  // Output and input are both restored before the first check, because a failing ASSERT_TRUE
  // returns at once and would leave std::cin on a destroyed buffer.
  std::string shown = out.Text();
  std::cin.rdbuf(saved);
  EXPECT_EQ(shown, std::string(PlayerTemplate) + ": ");
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.fast);
  EXPECT_EQ(p.port, "My Port");
  EXPECT_EQ(p.host, "GAME");
}

TEST(ReadArgs, BadTemplateIsRefused) {
  // Clears the words an earlier Parse set, so the error can come from the template alone.
  SetCommandLine(0, nullptr);
  intptr_t slots[2] = {};
  EXPECT_EQ(ReadArgs("A,/X", slots, nullptr), nullptr);
  EXPECT_EQ(IoErr(), ERROR_BAD_TEMPLATE);
}

TEST(PrintFault, WritesTheTextOfTheCode) {
  CapturedOutput out;
  EXPECT_TRUE(PrintFault(ERROR_TOO_MANY_ARGS, nullptr));
  EXPECT_TRUE(PrintFault(ERROR_BAD_NUMBER, "stakko-player"));
  // Code 0 is no fault: it returns false and adds nothing to the text compared below. A header,
  // when given, goes in front with a colon and a blank.
  EXPECT_FALSE(PrintFault(0, nullptr));
  EXPECT_EQ(out.Text(), "wrong number of arguments\nstakko-player: bad number\n");
}

TEST(Icon, ToolTypesFromTheDesktopEntry) {
  char dir[] = "/tmp/stakko-icon-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/stakko.desktop";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // GetDiskObject reads it. The escaped semicolon belongs to its item instead of ending it.
  std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=Stakko\n"
                         "X-Stakko-ToolTypes=COLUMNS=12;level=5;FAST;PORTNAME=;PUBSCREEN=a\\;b;  ;RECURS=NO\n"
                         "[Desktop Action Other]\nX-Stakko-ToolTypes=ROWS=9\n";
  // Makes the bare names passed to GetDiskObject below resolve in the temporary directory.
  CurrentDir(dir);
  DiskObject* icon = GetDiskObject("stakko");  // the suffix is implied
  ASSERT_NE(icon, nullptr);
  struct Case { const char* name; const char* value; };
  // Names match in either case, so LEVEL finds "level=5". An item without "=" gives an empty text,
  // while null means not found: ROWS stands in another group, and COLUMN must not match the start
  // of COLUMNS.
  const Case cases[] = {{"COLUMNS", "12"}, {"LEVEL", "5"},   {"fast", ""},      {"PORTNAME", ""},
                        {"PUBSCREEN", "a;b"}, {"RECURS", "NO"}, {"ROWS", nullptr}, {"COLUMN", nullptr}};
  for (const auto& k : cases) {
    const char* v = FindToolType(icon->do_ToolTypes, k.name);
    if (!k.value)
      EXPECT_EQ(v, nullptr) << k.name;
    else
      EXPECT_STREQ(v, k.value) << k.name;
  }
  // Comes after the loop because the values found lie inside the icon's own list.
  FreeDiskObject(icon);
  EXPECT_EQ(GetDiskObject("missing"), nullptr);
  // An entry without tool types still gives an object, whose list is just the closing null,
  // whereas a missing file gives none. The suffix may also be written out.
  std::ofstream(std::string(dir) + "/bare.desktop") << "[Desktop Entry]\nName=Bare\n";
  icon = GetDiskObject("bare.desktop");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->do_ToolTypes[0], nullptr);
  EXPECT_EQ(FindToolType(icon->do_ToolTypes, "COLUMNS"), nullptr);
  FreeDiskObject(icon);
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(Libraries, OpenByNameAndVersionOrMissing) {
  // A value inherited from the environment could make the first opens fail.
  unsetenv("STAKKO_MISSING_LIBRARIES");
  EXPECT_NE(OpenLibrary("graphics.library", 39), nullptr);
  EXPECT_NE(OpenLibrary("icon.library", 0), nullptr);
  // The number is the lowest version accepted: 39 opens and 41 does not, while 0 takes whatever
  // there is.
  EXPECT_EQ(OpenLibrary("graphics.library", 41), nullptr);
  EXPECT_EQ(OpenLibrary("nonsense.library", 0), nullptr);
  // Hides the libraries in the comma-separated list. The change works at once within the process,
  // and dos.library, not being listed, still opens.
  setenv("STAKKO_MISSING_LIBRARIES", "utility.library,graphics.library", 1);
  EXPECT_EQ(OpenLibrary("graphics.library", 39), nullptr);
  EXPECT_EQ(OpenLibrary("utility.library", 39), nullptr);
  EXPECT_NE(OpenLibrary("dos.library", 39), nullptr);
  // Later tests in the same process would otherwise find these libraries missing.
  unsetenv("STAKKO_MISSING_LIBRARIES");
}

}  // namespace
