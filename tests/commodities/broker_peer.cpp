// A program with brokers, for the tests: it makes them from its arguments,
// prints "READY", then one line "CXMSG <type> <id>" for every broker message
// (replying it unless --hold), and obeys lines on standard input:
//   delete  DeleteCxObj every broker, then print "DELETED"
//   reply   reply the messages held so far, then print "REPLIED"
//   quit    (or end of input) tear down and exit 0
// When a broker cannot be made it prints "NOBROKER <error>" and exits 5.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/exec.h"
#include "platform/commodities.h"

namespace {

std::mutex lines_lock;  // guards lines
std::deque<std::string> lines;

void ReadInput(Task* main) {
  std::string line;
  while (std::getline(std::cin, line)) {
    {
      std::lock_guard<std::mutex> guard(lines_lock);
      lines.push_back(line);
    }
    Signal(main, SIGBREAKF_CTRL_E);
  }
  {
    std::lock_guard<std::mutex> guard(lines_lock);
    lines.push_back("quit");
  }
  Signal(main, SIGBREAKF_CTRL_E);
}

bool NextLine(std::string* line) {
  std::lock_guard<std::mutex> guard(lines_lock);
  if (lines.empty()) return false;
  *line = lines.front();
  lines.pop_front();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  NewBroker nb{NB_VERSION, "Test Broker", "Test 1.0", "A broker of the tests", 0, 0, 0,
               nullptr, 0};
  int count = 1;
  bool inactive = false;
  bool hold = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--name" && more) nb.nb_Name = argv[++i];
    else if (a == "--title" && more) nb.nb_Title = argv[++i];
    else if (a == "--descr" && more) nb.nb_Descr = argv[++i];
    else if (a == "--pri" && more) nb.nb_Pri = int8_t(std::atoi(argv[++i]));
    else if (a == "--brokers" && more) count = std::atoi(argv[++i]);
    else if (a == "--unique") nb.nb_Unique = NBU_UNIQUE;
    else if (a == "--inactive") inactive = true;
    else if (a == "--hold") hold = true;
    else {
      std::fprintf(stderr, "broker-peer: bad argument %s\n", a.c_str());
      return 20;
    }
  }
  MsgPort* port = CreateMsgPort();
  if (!port) return 20;
  nb.nb_Port = port;
  std::vector<CxObj*> brokers;
  for (int i = 0; i < count; i++) {
    int32_t error = -1;
    CxObj* broker = CxBroker(&nb, &error);
    if (!broker) {
      std::printf("NOBROKER %d\n", int(error));
      for (CxObj* b : brokers) DeleteCxObj(b);
      DeleteMsgPort(port);
      return 5;
    }
    if (!inactive) ActivateCxObj(broker, 1);
    brokers.push_back(broker);
  }
  std::printf("READY\n");
  std::thread input(ReadInput, FindTask(nullptr));
  input.detach();

  std::vector<Message*> held;
  bool running = true;
  while (running) {
    Wait((1u << port->mp_SigBit) | SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_C);
    while (Message* message = GetMsg(port)) {
      CxMsg* cx = reinterpret_cast<CxMsg*>(message);
      std::printf("CXMSG %u %d\n", unsigned(CxMsgType(cx)), int(CxMsgID(cx)));
      if (hold) {
        held.push_back(message);
      } else {
        ReplyMsg(message);
      }
    }
    std::string line;
    while (running && NextLine(&line)) {
      if (line == "delete") {
        for (CxObj* b : brokers) DeleteCxObj(b);
        brokers.clear();
        std::printf("DELETED\n");
      } else if (line == "reply") {
        for (Message* m : held) ReplyMsg(m);
        held.clear();
        std::printf("REPLIED\n");
      } else if (line == "quit") {
        running = false;
      }
    }
  }
  for (CxObj* b : brokers) DeleteCxObj(b);
  for (Message* m : held) ReplyMsg(m);
  while (Message* message = GetMsg(port)) ReplyMsg(message);
  DeleteMsgPort(port);
  std::printf("BYE\n");
  return 0;
}
