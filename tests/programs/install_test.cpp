// What cmake --install puts where, from the real build: the programs, their
// manuals (each read by groff without a warning and named for whatis, and
// naming the paths the install uses), the desktop entries with the picture
// they name, the game's AppStream metadata, which appstreamcli validates
// without the network, the README and the licence; and the uninstall target,
// which takes all of it away again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
  // Where a path the build configured (under its CMAKE_INSTALL_PREFIX) lies
  // in this test's prefix.
  static std::string InPrefix(const std::string& configured) {
    const std::string configuredPrefix = INSTALL_PREFIX;
    EXPECT_EQ(configured.rfind(configuredPrefix + "/", 0), 0u) << configured;
    return At(configured.substr(configuredPrefix.size() + 1));
  }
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

TEST_F(Installed, TheManualsNameWhereTheInstallPutsThings) {
  const std::string page = FileText(At("share/man/man6/stakko.6"));
  struct Named {
    std::string path;  // as the build configured it
    bool executable;
  };
  const Named named[] = {
      {INSTALL_BINDIR "/stakko", true},
      {INSTALL_DATADIR "/applications/stakko.desktop", false},
      {INSTALLED_README, false},
  };
  for (const Named& n : named) {
    EXPECT_NE(page.find(n.path), std::string::npos) << "man 6 stakko names " << n.path;
    EXPECT_TRUE(IsFile(InPrefix(n.path), n.executable)) << n.path << " is where the install put it";
  }
  EXPECT_EQ(FileText(InPrefix(INSTALLED_README)), FileText(SOURCE_DIR "/README.md"));
  EXPECT_EQ(FileText(InPrefix(INSTALL_DOCDIR "/LICENSE")), FileText(SOURCE_DIR "/LICENSE"));
  EXPECT_NE(FileText(At("share/man/man1/stakko-launch.1")).find(INSTALL_DATADIR "/applications/stakko.desktop"),
            std::string::npos);
}

TEST_F(Installed, DesktopEntriesTheirPictureAndTheMetadata) {
  const std::string apps = At("share/applications/"), icon = At("share/icons/hicolor/scalable/apps/stakko.svg");
  EXPECT_TRUE(IsFile(icon));
  for (const char* entry : {"stakko.desktop", "stakko-player.desktop"}) {
    std::string text = FileText(apps + entry);
    EXPECT_NE(text.find("\nIcon=stakko\n"), std::string::npos) << entry << " names the installed picture";
    EXPECT_NE(text.find("\nExec=stakko-launch %k\n"), std::string::npos) << entry;
  }
  // Each entry offers every tool type its program reads, switched off, to be switched on.
  const std::pair<const char*, std::vector<std::string>> types[] = {
      {"stakko.desktop",
       {"COLUMNS", "ROWS", "LEVEL", "PORTNAME", "PUBSCREEN", "HEIGHT", "VDOTS", "HDOTS", "SCALE", "PRI"}},
      {"stakko-player.desktop", {"PORTNAME", "HOSTNAME", "PRI", "CX_PRIORITY", "FAST", "RECURS", "STRONG", "WEIGHTS"}},
  };
  for (const auto& [entry, names] : types) {
    const std::string text = FileText(apps + entry);
    const size_t at = text.find("\nX-Stakko-ToolTypes=");
    ASSERT_NE(at, std::string::npos) << entry;
    const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    for (const std::string& name : names) {
      const bool offered =
          line.find("(" + name + ")") != std::string::npos || line.find("(" + name + "=") != std::string::npos;
      EXPECT_TRUE(offered) << entry << " offers " << name << ": " << line;
    }
  }
  const std::string metainfo = At("share/metainfo/org.stakko.stakko.metainfo.xml");
  ASSERT_TRUE(IsFile(metainfo));
  ProgramResult valid = RunToEnd({"/usr/bin/appstreamcli", "validate", "--no-net", "--pedantic", metainfo});
  // The project has no web site to name: AppStream 1.0 (Debian 13) warns of
  // that, and of nothing else.
  std::string warnings;
  std::istringstream lines(valid.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("W: ", 0) == 0 || line.rfind("E: ", 0) == 0) warnings += line + "\n";
  bool onlyNoHomepage = warnings.find("url-homepage-missing") != std::string::npos &&
                        std::count(warnings.begin(), warnings.end(), '\n') == 1;
  EXPECT_TRUE(valid.code == 0 || onlyNoHomepage) << valid.out << valid.err;
  EXPECT_EQ(valid.out.find("P:"), std::string::npos) << "not even a pedantic hint:\n" << valid.out;
  std::string text = FileText(metainfo);
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">stakko.desktop</launchable>"), std::string::npos);
  EXPECT_TRUE(IsFile(apps + "stakko.desktop")) << "the entry the metadata launches is installed";
  EXPECT_NE(text.find("<release version=\"" STAKKO_VERSION "\""), std::string::npos) << "the build's version";
}

}  // namespace

// The uninstall target removes every file of the last install and nothing
// else: a file of someone else's in the same directories stays.
TEST(Uninstall, RemovesEveryFileTheInstallPutThere) {
  const std::string prefix = ::testing::TempDir() + UniqueName("uninstall");
  Shell("rm -rf " + prefix + " && mkdir -p " + prefix + "/share/applications");
  std::ofstream(prefix + "/share/applications/other.desktop") << "[Desktop Entry]\n";
  ProgramResult installed = RunToEnd({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  ASSERT_NE(Shell("find " + prefix + " -type f | wc -l"), "1");
  ProgramResult removed = RunToEnd({CMAKE_COMMAND, "--build", BUILD_DIR, "--target", "uninstall"});
  EXPECT_EQ(removed.code, 0) << removed.out << removed.err;
  EXPECT_EQ(Shell("cd " + prefix + " && find . -type f -o -type l"), "./share/applications/other.desktop");
  Shell("rm -rf " + prefix);
}
