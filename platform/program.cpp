/*
 * Keeps the name used in messages and answers the two standard options before a program reads its
 * own arguments.
 */
#include "platform/program.h"

#include <cstdio>
#include <cstring>

namespace {
const char StakkoVersion[] = STAKKO_VERSION;  // the build's, such as "1.3"
}

namespace {
const char* Name = "Stakko";
}  // namespace

void SetProgramName(const char* name) { Name = name ? name : "Stakko"; }

const char* ProgramName() { return Name; }

bool AnswerHelpOrVersion(int argc, char** argv, const char* program, const char* help) {
  const char* invoked = argc > 0 && argv[0] ? argv[0] : "";
  // "/usr/bin/stakko" becomes "stakko". The pointer stays inside argv[0], which lasts as long as
  // the process, so the name can be kept uncopied.
  if (const char* slash = std::strrchr(invoked, '/')) invoked = slash + 1;
  SetProgramName(*invoked ? invoked : program);
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) return false;
    if (!std::strcmp(argv[i], "--help")) {
      std::fputs(help, stdout);
    } else if (!std::strcmp(argv[i], "--version")) {
      std::printf("%s (Stakko) %s\n", program, StakkoVersion);
    } else {
      // Skips the flush and return below, which only an answered option reaches.
      continue;
    }
    std::fflush(stdout);
    return true;
  }
  return false;
}
