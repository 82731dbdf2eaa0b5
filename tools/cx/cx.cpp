// stakko-cx: the commodity controller. Lists the brokers on the session bus
// and sends them kill, disable and enable.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/commodities.h"
#include "platform/program.h"
#include "platform/utility.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNone = 5;   // every broker answered, none of that name (and pid)
constexpr int kExitFail = 20;  // no bus, bad arguments, a command not taken, a broker silent

const char kHelp[] =
    "Usage: stakko-cx list\n"
    "       stakko-cx kill|disable|enable [--pid PID] NAME\n"
    "\n"
    "list     prints every commodity on the session bus, one line each, with tabs\n"
    "         between: name, title, description, priority, process id, and\n"
    "         \"active\" or \"inactive\" (\"not answering\", with no name, for a\n"
    "         commodity whose program does not answer); a first line names the columns.\n"
    "kill     asks every commodity called NAME (letter case ignored) to end,\n"
    "disable  to stop working, enable to work again.\n"
    "  --pid PID  only the commodity of process PID\n"
    "  --help, -h print this text\n"
    "  --version  print the version\n"
    "\n"
    "Exit code 0 once every commodity asked has taken the command, 5 when every\n"
    "commodity answered and none has that name, 20 when no session bus is\n"
    "reachable, the arguments are wrong, a commodity did not take the command, or\n"
    "a commodity did not answer (its name is then unknown: it may be the one asked\n"
    "for).\n"
    "Manual: man 1 stakko-cx.\n";

struct Options {
  const char* verb = nullptr;
  const char* name = nullptr;
  // Stays outside the 1..0x7FFFFFFF that --pid accepts, so tests for pid >= 0 tell a given process
  // from none.
  int64_t pid = -1;  // -1: any
  // Zero stands for list. main chooses between List and Command by this alone, so every id in
  // kVerbs has to be nonzero.
  int32_t id = 0;
};

// 1 to go on, 0 for --help, -1 for bad arguments (message printed).
int ParseArguments(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    // Ends the parse at once, so nothing after it is checked; a wrong argument before it is still
    // reported first.
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) return 0;
    if (!std::strcmp(a, "--pid")) {
      if (i + 1 == argc) {
        std::fprintf(stderr, "%s: --pid needs a process id\n", ProgramName());
        return -1;
      }
      // The increment steps over the value, which would otherwise be taken as the verb or the name
      // on the next round. When --pid is repeated the last one counts.
      if (!ParseWholeNumber(argv[++i], 1, 0x7FFFFFFF, &o->pid)) {
        std::fprintf(stderr, "%s: --pid needs a process id, not \"%s\"\n", ProgramName(), argv[i]);
        return -1;
      }
    } else if (a[0] == '-' && a[1]) {
      std::fprintf(stderr, "%s: unknown option \"%s\" (see --help)\n", ProgramName(), a);
      return -1;
    } else if (!o->verb) {
      // Free words fill the verb first and then the name, wherever --pid stands: "kill --pid 42
      // Clock" and "--pid 42 kill Clock" mean the same. A lone "-" also counts as a word.
      o->verb = a;
    } else if (!o->name) {
      o->name = a;
    } else {
      std::fprintf(stderr, "%s: unexpected argument \"%s\" (quote a name with blanks)\n", ProgramName(), a);
      return -1;
    }
  }
  if (!o->verb) {
    std::fprintf(stderr, "%s: say what to do: list, kill, disable or enable (see --help)\n", ProgramName());
    return -1;
  }
  static const struct {
    const char* verb;
    int32_t id;
  } kVerbs[] = {{"kill", CXCMD_KILL}, {"disable", CXCMD_DISABLE}, {"enable", CXCMD_ENABLE}};
  bool list = !std::strcmp(o->verb, "list");
  for (const auto& v : kVerbs) {
    if (!std::strcmp(o->verb, v.verb)) o->id = v.id;
  }
  // The verb is judged only after the whole line is read, so a bad option is reported before an
  // unknown verb.
  if (!list && !o->id) {
    std::fprintf(stderr, "%s: unknown command \"%s\" (see --help)\n", ProgramName(), o->verb);
    return -1;
  }
  if (list && (o->name || o->pid >= 0)) {
    std::fprintf(stderr, "%s: list takes no name or pid\n", ProgramName());
    return -1;
  }
  if (!list && !o->name) {
    std::fprintf(stderr, "%s: %s needs the name of a commodity\n", ProgramName(), o->verb);
    return -1;
  }
  return 1;
}

// Tabs, line ends and backslashes inside a text would break the columns.
std::string Column(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      // Doubling the backslash keeps the escapes reversible: a line end comes out as one backslash
      // and n, while a backslash followed by n in the text comes out as two backslashes and n.
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// Silent brokers get a row but do not change the exit code, unlike in Command.
int List(const std::vector<BrokerEntry>& brokers) {
  std::printf("NAME\tTITLE\tDESCRIPTION\tPRI\tPID\tSTATE\n");
  for (const BrokerEntry& b : brokers) {
    if (!b.answered) {
      // Four tabs leave name, title, description and priority empty, so the process id still lands
      // in the fifth column and the state in the sixth.
      std::printf("\t\t\t\t%u\tnot answering\n", unsigned(b.pid));
      continue;
    }
    // The strings Column returns live until the end of this whole statement, so their c_str()
    // pointers hold while printf reads them.
    std::printf("%s\t%s\t%s\t%d\t%u\t%s\n", Column(b.name).c_str(), Column(b.title).c_str(),
                Column(b.descr).c_str(), int(b.pri), unsigned(b.pid),
                b.active ? "active" : "inactive");
  }
  return kExitOk;
}

// Goes through the whole list even after a failure, since several brokers may share a name and
// each is to get the command. The counts then decide the exit code.
int Command(const std::vector<BrokerEntry>& brokers, const Options& o) {
  int matched = 0;
  int failed = 0;
  int silent = 0;  // brokers that did not say their name
  for (const BrokerEntry& b : brokers) {
    // Comes before the silence test, so with --pid a silent broker in another process neither
    // prints a message nor spoils the exit code.
    if (o.pid >= 0 && int64_t(b.pid) != o.pid) continue;
    // A silent broker has no name to compare, so it must be counted before the comparison below,
    // which would otherwise just pass over it.
    if (!b.answered) {
      std::fprintf(stderr, "%s: the commodity of process %u (%s) does not answer: %s; it may be \"%s\"\n",
                   ProgramName(), unsigned(b.pid), b.busName.c_str(), b.why.c_str(), o.name);
      silent++;
      continue;
    }
    if (Stricmp(b.name.c_str(), o.name) != 0) continue;
    matched++;
    std::string why;
    if (!SendBrokerCommand(b.busName.c_str(), o.id, &why)) {
      std::fprintf(stderr, "%s: \"%s\" (pid %u) did not take %s: %s\n", ProgramName(), b.name.c_str(),
                   unsigned(b.pid), o.verb, why.c_str());
      failed++;
    }
  }
  // Must be tested before the plain "none" case: a silent broker might bear the name, so kExitNone
  // would claim more than is known.
  if (matched == 0 && silent > 0) {
    std::fprintf(stderr, "%s: no commodity named \"%s\" answered\n", ProgramName(), o.name);
    return kExitFail;
  }
  if (matched == 0) {
    if (o.pid >= 0) {
      std::fprintf(stderr, "%s: no commodity named \"%s\" in process %lld\n", ProgramName(), o.name,
                   static_cast<long long>(o.pid));
    } else {
      std::fprintf(stderr, "%s: no commodity named \"%s\"\n", ProgramName(), o.name);
    }
    return kExitNone;
  }
  // Silence counts even when commands went through: with two brokers matched and obeying and a
  // third silent, the result is 20.
  return failed || silent ? kExitFail : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv, "stakko-cx", kHelp)) return kExitOk;
  Options o;
  // Arguments are settled before the bus is touched, so a usage error is reported even where no
  // bus runs.
  int parsed = ParseArguments(argc, argv, &o);
  if (parsed == 0) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (parsed < 0) return kExitFail;
  std::vector<BrokerEntry> brokers;
  // Only a false return counts as no bus. With an empty list, list prints just its heading and
  // exits 0, and a command exits 5.
  if (!ListBrokers(&brokers)) {
    std::fprintf(stderr, "%s: no session bus reachable\n", ProgramName());
    return kExitFail;
  }
  return o.id ? Command(brokers, o) : List(brokers);
}
