// What cmake --install puts where, from the real build: the programs, their
// manuals (each read by groff without a warning and named for whatis), the
// desktop entries with the picture they name, and the game's AppStream
// metadata, which appstreamcli validates without the network.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

bool IsFile(const std::string& path, bool executable = false) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && (!executable || (s.st_mode & S_IXUSR));
}

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new std::string(::testing::TempDir() + UniqueName("prefix"));
    Shell("rm -rf " + *prefix_);
    installed_ = RunToEnd({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", *prefix_}).code;
  }
  static void TearDownTestSuite() {
    Shell("rm -rf " + *prefix_);
    delete prefix_;
  }
  void SetUp() override { ASSERT_EQ(installed_, 0) << "cmake --install failed"; }
  static std::string At(const std::string& relative) { return *prefix_ + "/" + relative; }
  static std::string* prefix_;
  static int installed_;
};
std::string* Installed::prefix_ = nullptr;
int Installed::installed_ = -1;

struct Program {
  const char* name;
  int section;
};
const Program Programs[] = {{"stakko", 6},    {"stakko-player", 6}, {"stakko-send", 1},
                            {"stakko-cx", 1}, {"stakko-launch", 1}, {"stakko-selfplay", 1}};

TEST_F(Installed, EveryProgramWithItsManual) {
  std::set<std::string> programs, manuals;
  std::istringstream listing(Shell("ls " + At("bin")));
  for (std::string name; listing >> name;) programs.insert(name);
  for (const Program& p : Programs) {
    SCOPED_TRACE(p.name);
    std::string bin = At("bin/") + p.name;
    EXPECT_TRUE(IsFile(bin, true)) << bin;
    ProgramResult version = RunToEnd({bin, "--version"});
    EXPECT_EQ(version.out, std::string(p.name) + " (Stakko) " STAKKO_VERSION "\n") << "the installed program runs";

    std::string page = At("share/man/man" + std::to_string(p.section) + "/" + p.name + "." + std::to_string(p.section));
    ASSERT_TRUE(IsFile(page)) << page;
    manuals.insert(p.name);
    // Read by groff with every warning on: nothing to say.
    EXPECT_EQ(Shell("groff -man -ww -z " + page + " 2>&1"), "");
    // whatis and apropos find it by its NAME line.
    std::string whatis = Shell("lexgrog " + page);
    EXPECT_NE(whatis.find(": \"" + std::string(p.name) + " - "), std::string::npos) << whatis;
    // The build put in the version.
    EXPECT_NE(FileText(page).find("\"Stakko " STAKKO_VERSION "\""), std::string::npos);
    EXPECT_EQ(FileText(page).find('@'), std::string::npos) << "nothing left unconfigured";
  }
  EXPECT_EQ(programs, manuals) << "every installed program has a manual, and no manual is without its program";
}

TEST_F(Installed, DesktopEntriesTheirPictureAndTheMetadata) {
  const std::string apps = At("share/applications/"), icon = At("share/icons/hicolor/scalable/apps/stakko.svg");
  EXPECT_TRUE(IsFile(icon));
  for (const char* entry : {"stakko.desktop", "stakko-player.desktop"}) {
    std::string text = FileText(apps + entry);
    EXPECT_NE(text.find("\nIcon=stakko\n"), std::string::npos) << entry << " names the installed picture";
    EXPECT_NE(text.find("\nExec=stakko-launch %k\n"), std::string::npos) << entry;
  }
  const std::string metainfo = At("share/metainfo/org.stakko.stakko.metainfo.xml");
  ASSERT_TRUE(IsFile(metainfo));
  ProgramResult valid = RunToEnd({"/usr/bin/appstreamcli", "validate", "--no-net", "--pedantic", metainfo});
  EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out.find("P:"), std::string::npos) << "not even a pedantic hint:\n" << valid.out;
  std::string text = FileText(metainfo);
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">stakko.desktop</launchable>"), std::string::npos);
  EXPECT_TRUE(IsFile(apps + "stakko.desktop")) << "the entry the metadata launches is installed";
  EXPECT_NE(text.find("<release version=\"" STAKKO_VERSION "\""), std::string::npos) << "the build's version";
}

}  // namespace
