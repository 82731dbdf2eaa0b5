// The desktop launcher and the icon's tool types read a desktop entry by the
// same rules: the real stakko-launch starts a program of the test's own, and
// GetDiskObject reads the same layouts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/icon.h"
#include "tests/support/process.h"

namespace {

// One layout of an entry: {key} and {value} stand for the key read and its
// value, {other} for another value before it.
struct Layout {
  const char* what;
  const char* text;
  bool found;  // whether the key is read
};

const Layout Layouts[] = {
    {"plain", "[Desktop Entry]\nName=x\n{key}={value}\n", true},
    {"blanks around the key and a carriage return", "[Desktop Entry]\r\n  {key} = {value}  \r\n", true},
    {"a header with blanks", "  [Desktop Entry]  \n{key}={value}\n", true},
    {"the last of two wins", "[Desktop Entry]\n{key}={other}\n{key}={value}\n", true},
    {"only in another group", "[Desktop Entry]\nName=x\n[Desktop Action Play]\n{key}={value}\n", false},
    {"a header that only starts like it", "[Desktop Entry] more\n{key}={value}\n", false},
    {"before any group", "{key}={value}\n[Desktop Entry]\nName=x\n", false},
    {"absent", "[Desktop Entry]\nName=x\n", false},
};

std::string Entry(const Layout& layout, const std::string& key, const std::string& value, const std::string& other) {
  std::string text = layout.text;
  for (const auto& [mark, by] : {std::pair{"{key}", key}, {"{value}", value}, {"{other}", other}})
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, std::strlen(mark), by);
  return text;
}

TEST(DesktopEntry, TheLauncherAndTheIconReadTheSameKeys) {
  const std::string dir = ::testing::TempDir() + UniqueName("entries");
  ASSERT_EQ(Shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "' && echo ok"), "ok");
  // The program the entries name: says which icon it was started from.
  const std::string probe = dir + "/stakko-probe";
  std::ofstream(probe) << "#!/bin/sh\necho \"icon $STAKKO_ICON\"\nexit 7\n";
  ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
  const std::string path = "PATH=" + dir + ":" + std::getenv("PATH");
  int n = 0;
  for (const Layout& layout : Layouts) {
    const std::string icon = dir + "/entry" + std::to_string(++n) + ".desktop";
    std::ofstream(icon) << Entry(layout, "X-Stakko-Program", "stakko-probe", "no-such-program");
    ProgramResult run = RunToEnd({BIN_stakko_launch, icon}, {path});
    if (layout.found) {
      EXPECT_EQ(run.code, 7) << layout.what << "\n" << run.err;
      EXPECT_EQ(run.out, "icon " + icon + "\n") << layout.what;
    } else {
      EXPECT_EQ(run.code, 20) << layout.what << "\n" << run.out;
      EXPECT_NE(run.err.find("names no program (X-Stakko-Program)"), std::string::npos) << layout.what << run.err;
    }

    std::ofstream(icon) << Entry(layout, "X-Stakko-ToolTypes", "FAST;LEVEL=3", "COLUMNS=5");
    DiskObject* object = GetDiskObject(icon.c_str());
    ASSERT_NE(object, nullptr) << layout.what;
    const char* level = FindToolType(object->do_ToolTypes, "LEVEL");
    if (layout.found) {
      EXPECT_STREQ(level, "3") << layout.what;
      EXPECT_STREQ(FindToolType(object->do_ToolTypes, "FAST"), "") << layout.what;
      EXPECT_EQ(FindToolType(object->do_ToolTypes, "COLUMNS"), nullptr) << layout.what;
    } else {
      EXPECT_EQ(level, nullptr) << layout.what;
    }
    FreeDiskObject(object);
  }
  // A program given as a path is no program name; a file that cannot be read names none.
  const std::string named = dir + "/path.desktop";
  std::ofstream(named) << "[Desktop Entry]\nX-Stakko-Program=" << probe << "\n";
  EXPECT_EQ(RunToEnd({BIN_stakko_launch, named}, {path}).code, 20);
  const std::string unreadable = dir + "/unreadable.desktop";
  std::ofstream(unreadable) << "[Desktop Entry]\nX-Stakko-Program=stakko-probe\n";
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  if (geteuid() != 0) {  // root reads it all the same
    EXPECT_EQ(RunToEnd({BIN_stakko_launch, unreadable}, {path}).code, 20);
    EXPECT_EQ(GetDiskObject(unreadable.c_str()), nullptr);
  }
  Shell("rm -rf '" + dir + "'");
}

}  // namespace
