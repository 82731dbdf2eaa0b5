// stakko-send: lets a shell script talk to a public port. It sends one
// command and prints what comes back, or listens as a port of its own and
// prints every message that arrives (the game's notices, for instance).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/exec.h"
#include "messaging/posting.h"
#include "messaging/rexx.h"
#include "platform/program.h"
#include "platform/utility.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 10;  // arguments it cannot take
constexpr int kExitFail = 20;   // no port, no bus, no memory

const char kHelp[] =
    "Usage: stakko-send [-r] [--board COLUMNS] PORT TEXT...\n"
    "       stakko-send -l NAME [-c CODE] [-s RESULT] [-n COUNT] [--hold]\n"
    "\n"
    "Sends TEXT (the words joined by single blanks) to the public port PORT and\n"
    "prints the result code on one line, then the result string, if one came\n"
    "back, as its raw bytes and a newline.\n"
    "  -r               ask for a result string\n"
    "  --board COLUMNS  print the result string as a board, COLUMNS cells a row:\n"
    "                   '.' for a 0 byte, '#' for any other\n"
    "\n"
    "With -l, makes a public port NAME and prints the text of every message that\n"
    "arrives, one line each, replying each; it ends on Ctrl-C or SIGTERM.\n"
    "  -c CODE          the result code of each reply (default 0)\n"
    "  -s RESULT        a result string for messages that ask for one\n"
    "  -n COUNT         end after COUNT messages\n"
    "  --hold           never reply (the senders wait until this program ends)\n"
    "\n"
    "  --help, -h       print this text\n"
    "  --version        print the version\n"
    "  --               the words after it are TEXT, even those that start with '-'\n"
    "\n"
    "Exit code 0 once a reply came back (or the listening ended), 10 for wrong\n"
    "arguments, 20 when the port does not exist, no session bus is reachable, or\n"
    "memory ran out.\n"
    "Manual: man 1 stakko-send.\n";

// What ParseArguments found. The pointers go into argv and are not copied. listen decides whether
// Send or Listen reads the rest; an option meant for the other one is accepted and has no effect.
struct Options {
  bool listen = false;
  bool wantResult = false;
  int64_t boardColumns = 0;  // 0: print the result string raw
  const char* port = nullptr;
  std::string text;
  bool hasText = false;  // a word of TEXT was given, the empty one too
  int64_t code = 0;
  const char* result = nullptr;
  int64_t count = -1;  // -1: no limit
  bool hold = false;
};


// What each option that takes a value calls it, for the message when the
// value is missing.
struct ValueOption {
  const char* option;
  const char* value;
};
const ValueOption ValueOptions[] = {
    {"--board", "a number of columns"}, {"-l", "a port name"}, {"-c", "a number"},
    {"-s", "a result string"},          {"-n", "a count"},
};

// 1 on success, 0 for --help, -1 for bad arguments (message printed).
int ParseArguments(int argc, char** argv, Options* o) {
  const char* self = ProgramName();
  int i = 1;
  // Set by the first word of TEXT, or by "--" after the port; from then on nothing is taken as an
  // option, so "PORT hello -r" sends "hello -r".
  bool words = false;
  for (; i < argc; i++) {
    const char* a = argv[i];
    bool hasValue = i + 1 < argc;
    if (!words && (!std::strcmp(a, "--help") || !std::strcmp(a, "-h"))) return 0;
    // A value option as the last argument is refused here for all of them, which lets the branches
    // below read argv[++i] without a check of their own. A new option with a value belongs in
    // ValueOptions too.
    if (!words && !hasValue) {
      for (const ValueOption& v : ValueOptions) {
        if (!std::strcmp(a, v.option)) {
          std::fprintf(stderr, "%s: %s needs %s (see --help)\n", self, a, v.value);
          return -1;
        }
      }
    }
    if (words || a[0] != '-' || !std::strcmp(a, "-")) {
      if (!o->listen && !o->port) {
        o->port = a;
      } else if (!o->listen) {
        // The blank depends on hasText and not on text being empty, so an empty word still counts:
        // the words "" and "b" give a blank and then b.
        if (o->hasText) o->text += ' ';
        o->text += a;
        words = o->hasText = true;
      } else {
        std::fprintf(stderr, "%s: unexpected argument \"%s\"\n", self, a);
        return -1;
      }
    } else if (!std::strcmp(a, "-r")) {
      o->wantResult = true;
    } else if (!std::strcmp(a, "--board")) {
      if (!ParseWholeNumber(argv[++i], 1, 1 << 20, &o->boardColumns)) {
        std::fprintf(stderr, "%s: --board needs a number of columns, 1 to %d, not \"%s\"\n", self, 1 << 20, argv[i]);
        return -1;
      }
    } else if (!std::strcmp(a, "-l")) {
      o->listen = true;
      o->port = argv[++i];
    } else if (!std::strcmp(a, "-c")) {
      if (!ParseWholeNumber(argv[++i], INT32_MIN, INT32_MAX, &o->code)) {
        std::fprintf(stderr, "%s: -c needs a number, %d to %d, not \"%s\"\n", self, INT32_MIN, INT32_MAX, argv[i]);
        return -1;
      }
    } else if (!std::strcmp(a, "-s")) {
      o->result = argv[++i];
    } else if (!std::strcmp(a, "-n")) {
      if (!ParseWholeNumber(argv[++i], 1, INT32_MAX, &o->count)) {
        std::fprintf(stderr, "%s: -n needs a count, 1 to %d, not \"%s\"\n", self, INT32_MAX, argv[i]);
        return -1;
      }
    } else if (!std::strcmp(a, "--hold")) {
      o->hold = true;
    } else if (!std::strcmp(a, "--")) {
      // The port has to be named before "--", because the words after it can no longer name one.
      words = o->port != nullptr;
      if (!words) {
        std::fprintf(stderr, "%s: missing port name\n", self);
        return -1;
      }
    } else {
      std::fprintf(stderr, "%s: unknown option \"%s\" (see --help)\n", self, a);
      return -1;
    }
  }
  if (!o->port) {
    std::fprintf(stderr, "%s: missing port name (see --help)\n", self);
    return -1;
  }
  // A port name alone is a TEXT forgotten, not the empty text ("" sends that).
  if (!o->listen && !o->hasText) {
    std::fprintf(stderr, "%s: missing the text to send to \"%s\" (see --help)\n", self, o->port);
    return -1;
  }
  return 1;
}

void PrintBytes(const char* bytes, size_t length) {
  std::fwrite(bytes, 1, length, stdout);
}

// Ends a row when it has columns cells or the bytes run out, so a short last row is printed too:
// bytes 1 0 0 1 1 with 2 columns give "#.", ".#" and "#". No bytes print nothing. Columns must be
// at least 1, which Send checks.
void PrintBoard(const char* bytes, size_t length, int64_t columns) {
  std::string row;
  for (size_t i = 0; i < length; i++) {
    row += bytes[i] ? '#' : '.';
    if (row.size() == size_t(columns) || i + 1 == length) {
      std::printf("%s\n", row.c_str());
      row.clear();
    }
  }
}

void ReportNoPort(const char* name) {
  if (!SessionBusReachable()) {
    std::fprintf(stderr, "%s: no session bus reachable\n", ProgramName());
  } else {
    std::fprintf(stderr, "%s: no port named \"%s\"\n", ProgramName(), name);
  }
}

// Sends the one command and waits for its reply. Each step of the set-up is tried only if the one
// before worked, so a null text stands for a failure of any of the three. All paths leave through
// the same clean-up, and exitCode becomes kExitOk only once a reply is in hand.
int Send(const Options& o) {
  int exitCode = kExitFail;
  MsgPort* reply = CreateMsgPort();
  RexxMsg* message = reply ? CreateRexxMsg(reply, nullptr, "stakko-send") : nullptr;
  char* text = message ? CreateArgstring(o.text.data(), o.text.size()) : nullptr;
  bool posted = false;
  if (!text) {
    std::fprintf(stderr, "%s: no memory\n", ProgramName());
  } else {
    message->rm_Args[0] = text;
    message->rm_Action = RXCOMM | (o.wantResult ? RXFF_RESULT : 0);
    posted = PostToPort(o.port, &message->rm_Node);
    if (!posted) ReportNoPort(o.port);
  }
  while (posted) {
    uint32_t got = Wait((1u << reply->mp_SigBit) | SIGBREAKF_CTRL_C);
    // The reply is looked for before Ctrl-C, so one that arrived along with the break is still
    // printed and counts as success. A wake-up with neither goes round to Wait again.
    if (GetMsg(reply)) {
      std::printf("%d\n", message->rm_Result1);
      char* result = message->rm_Result2;
      if (result && o.boardColumns > 0) {
        PrintBoard(result, LengthArgstring(result), o.boardColumns);
      } else if (result) {
        PrintBytes(result, LengthArgstring(result));
        std::printf("\n");
      }
      // The string that came with the reply is deleted here, after its last use, so whoever
      // replies has to hand over one it no longer needs.
      DeleteArgstring(result);
      exitCode = kExitOk;
      break;
    }
    if (got & SIGBREAKF_CTRL_C) {
      std::fprintf(stderr, "%s: interrupted before the reply\n", ProgramName());
      break;  // DeleteRexxMsg below cancels the call
    }
  }
  DeleteArgstring(text);
  DeleteRexxMsg(message);
  DeleteMsgPort(reply);
  std::fflush(stdout);
  return exitCode;
}

// Fills in the reply for one received message.
void Answer(const Options& o, RexxMsg* message) {
  message->rm_Result1 = int32_t(o.code);
  message->rm_Result2 = nullptr;
  // Only a sender that asked gets a string, and a new one is made for each reply, because the side
  // that gets the reply deletes it, as Send does.
  if (o.result && (message->rm_Action & RXFF_RESULT)) {
    message->rm_Result2 = CreateArgstring(o.result, std::strlen(o.result));
  }
}

// Serves the public port until Ctrl-C or until count messages have come, then takes it down in
// order: out of public view, held messages answered, port deleted.
int Listen(const Options& o) {
  MsgPort* port = CreateMsgPort();
  if (!port) {
    std::fprintf(stderr, "%s: no memory\n", ProgramName());
    return kExitFail;
  }
  port->mp_Node.ln_Name = o.port;
  if (!AddPort(port)) {
    if (!SessionBusReachable()) {
      std::fprintf(stderr, "%s: no session bus reachable\n", ProgramName());
    } else {
      std::fprintf(stderr, "%s: cannot make a public port named \"%s\"\n", ProgramName(), o.port);
    }
    DeleteMsgPort(port);
    return kExitFail;
  }
  // A name another program holds comes to this port only once that one
  // ends: the bus keeps this one in its queue meanwhile.
  if (PublicPortQueued(port))
    std::fprintf(stderr, "%s: port \"%s\" is in use; this one waits in the queue and listens once the other ends\n",
                 ProgramName(), o.port);
  else
    std::fprintf(stderr, "%s: listening as \"%s\"\n", ProgramName(), o.port);
  long seen = 0;
  std::vector<RexxMsg*> held;  // with --hold, the messages kept unanswered
  bool ending = false;
  while (!ending) {
    uint32_t got = Wait((1u << port->mp_SigBit) | SIGBREAKF_CTRL_C);
    // One signal can stand for several messages, so the port is emptied before the next Wait; a
    // message left behind would raise no new signal.
    while (Message* m = GetMsg(port)) {
      // The cast relies on the Message being the first member of RexxMsg. The text is printed
      // before the reply, since after ReplyMsg the message is the sender's again.
      RexxMsg* message = reinterpret_cast<RexxMsg*>(m);
      const char* text = message->rm_Args[0];
      PrintBytes(text ? text : "", LengthArgstring(text));
      std::printf("\n");
      // Flushed per line so that a script reading through a pipe sees each message as it comes.
      std::fflush(stdout);
      seen++;
      if (o.hold) {
        held.push_back(message);
      } else {
        Answer(o, message);
        ReplyMsg(m);
      }
      // Leaves at once even if more are waiting: with -n 2 and three in the queue, the third is
      // not printed. Held messages count too.
      if (o.count > 0 && seen >= o.count) {
        ending = true;
        break;
      }
    }
    // Looked at after the inner loop, so messages already waiting when the break came are still
    // printed, up to the -n limit.
    if (got & SIGBREAKF_CTRL_C) ending = true;
  }
  // Taken off the public list first, so that no new sender finds the port while the held messages
  // are being answered.
  RemPort(port);
  // The senders of held messages are still waiting, so each gets an error reply now, whatever -c
  // and -s said.
  for (RexxMsg* message : held) {
    message->rm_Result1 = RC_ERROR;
    message->rm_Result2 = nullptr;
    ReplyMsg(&message->rm_Node);
  }
  // Messages still queued are refused when the port goes.
  DeleteMsgPort(port);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before ParseArguments, which knows --help and -h but would refuse --version as an
  // unknown option.
  if (AnswerHelpOrVersion(argc, argv, "stakko-send", kHelp)) return kExitOk;
  Options options;
  int parsed = ParseArguments(argc, argv, &options);
  if (parsed == 0) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (parsed < 0) return kExitUsage;
  FindTask(nullptr);  // the main task takes over Ctrl-C
  return options.listen ? Listen(options) : Send(options);
}
