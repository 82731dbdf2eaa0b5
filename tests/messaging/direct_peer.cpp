// A peer program for the direct link's tests, in one of these roles:
//   order NAME CLIENT   a port NAME that answers each command "n" (counting
//                       up from 1) with n, after posting the notice "n" to
//                       the port CLIENT (watched, as the game watches its
//                       client); "REPORT" answers the commands that came out
//                       of order, "QUIT" ends it
//   taskport NAME       a port NAME on a task of its own that takes nothing,
//                       saying "arrived" each time a Post comes; "end" on
//                       standard input ends that task; a port NAME-main on
//                       the main task answers 0 all along
//   release NAME        a port NAME that answers 0 and prints each text;
//                       "release" on standard input takes it off the bus
//                       (RemPort), and it says "released" and goes on
//   connect PATH        connects to the socket PATH, says "connected", then
//                       calls Post on it as sd-bus peer to peer: "answered N"
//                       or "closed"
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "messaging/exec.h"
#include "messaging/posting.h"
#include "messaging/rexx.h"

namespace {

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

std::string Text(const RexxMsg* m) {
  return m->rm_Args[0] ? std::string(m->rm_Args[0], LengthArgstring(m->rm_Args[0])) : std::string();
}

MsgPort* PublicPort(const char* name) {
  MsgPort* port = CreateMsgPort();
  if (!port) return nullptr;
  port->mp_Node.ln_Name = name;
  if (!AddPort(port)) {
    DeleteMsgPort(port);
    return nullptr;
  }
  return port;
}

// Reads standard input in a thread of its own: each line that is `word`
// signals the task.
void SignalOnLine(Task* task, const char* word, uint32_t mask) {
  std::thread([=] {
    std::string line;
    while (std::getline(std::cin, line))
      if (line == word) Signal(task, mask);
  }).detach();
}

int Order(const char* name, const char* client) {
  MsgPort* port = PublicPort(name);
  if (!port) return 20;
  PortWatch* watch = WatchPortName(client, port);
  SentMessages notices;
  int32_t expected = 1, outOfOrder = 0;
  for (bool done = false; !done;) {
    Wait(1u << port->mp_SigBit);
    while (Message* m = GetMsg(port)) {
      RexxMsg* rexx = reinterpret_cast<RexxMsg*>(m);
      if (m->mn_Node.ln_Type == NT_REPLYMSG) {  // a notice back
        ForgetSent(&notices, m);
        DeleteArgstring(rexx->rm_Args[0]);
        DeleteRexxMsg(rexx);
        continue;
      }
      std::string text = Text(rexx);
      rexx->rm_Result2 = nullptr;
      if (text == "REPORT") {
        rexx->rm_Result1 = outOfOrder;
      } else if (text == "QUIT") {
        rexx->rm_Result1 = 0;
        done = true;
      } else {
        int32_t n = std::atoi(text.c_str());
        if (n != expected) outOfOrder++;
        expected = n + 1;
        // The notice first, then the answer: it must arrive first.
        RexxMsg* notice = CreateRexxMsg(port, nullptr, name);
        if (notice) {
          notice->rm_Args[0] = CreateArgstring(text.data(), text.size());
          notice->rm_Action = RXCOMM;
          if (PostAndNote(&notices, watch, &notice->rm_Node) != PostResult::Posted) {
            DeleteArgstring(notice->rm_Args[0]);
            DeleteRexxMsg(notice);
          }
        }
        rexx->rm_Result1 = n;
      }
      ReplyMsg(m);
    }
  }
  RemPort(port);
  UnwatchPortName(watch);
  while (notices.count > 0) {
    WaitPort(port);
    Message* m = GetMsg(port);
    if (m->mn_Node.ln_Type != NT_REPLYMSG) {
      ReplyMsg(m);
      continue;
    }
    ForgetSent(&notices, m);
    DeleteArgstring(reinterpret_cast<RexxMsg*>(m)->rm_Args[0]);
    DeleteRexxMsg(reinterpret_cast<RexxMsg*>(m));
  }
  DeleteMsgPort(port);
  return 0;
}

std::string task_port_name;
std::atomic<bool> task_ready{false};
Task* main_task = nullptr;

void TaskPortEntry() {
  MsgPort* port = PublicPort(task_port_name.c_str());
  task_ready = true;
  Signal(main_task, SIGBREAKF_CTRL_F);
  if (!port) return;
  for (;;) {
    uint32_t got = Wait((1u << port->mp_SigBit) | SIGBREAKF_CTRL_F);
    if (got & (1u << port->mp_SigBit)) Say("arrived");
    if (got & SIGBREAKF_CTRL_F) return;  // ends with its port public and Posts queued
  }
}

void Answer(MsgPort* port) {
  while (Message* m = GetMsg(port)) {
    RexxMsg* rexx = reinterpret_cast<RexxMsg*>(m);
    rexx->rm_Result1 = 0;
    rexx->rm_Result2 = nullptr;
    ReplyMsg(m);
  }
}

int TaskPort(const char* name) {
  main_task = FindTask(nullptr);
  task_port_name = name;
  std::string mainName = std::string(name) + "-main";
  MsgPort* mainPort = PublicPort(mainName.c_str());
  TagItem tags[] = {{NP_Entry, reinterpret_cast<uintptr_t>(&TaskPortEntry)}, {NP_Name, reinterpret_cast<uintptr_t>("held")},
                    {TAG_DONE, 0}};
  Task* task = mainPort ? CreateNewProc(tags) : nullptr;
  if (!task) return 20;
  while (!task_ready) Wait(SIGBREAKF_CTRL_F);
  SignalOnLine(task, "end", SIGBREAKF_CTRL_F);
  Say("ready");
  for (;;) {
    uint32_t got = Wait((1u << mainPort->mp_SigBit) | SIGBREAKF_CTRL_C);
    Answer(mainPort);
    if (got & SIGBREAKF_CTRL_C) break;
  }
  DeleteMsgPort(mainPort);
  return 0;
}

int Release(const char* name) {
  MsgPort* port = PublicPort(name);
  if (!port) return 20;
  SignalOnLine(FindTask(nullptr), "release", SIGBREAKF_CTRL_E);
  Say("ready");
  for (;;) {
    uint32_t got = Wait((1u << port->mp_SigBit) | SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_C);
    while (Message* m = GetMsg(port)) {
      RexxMsg* rexx = reinterpret_cast<RexxMsg*>(m);
      Say(Text(rexx).c_str());
      rexx->rm_Result1 = 0;
      rexx->rm_Result2 = nullptr;
      ReplyMsg(m);
    }
    if (got & SIGBREAKF_CTRL_E) {
      RemPort(port);
      Say("released");
    }
    if (got & SIGBREAKF_CTRL_C) break;
  }
  DeleteMsgPort(port);
  return 0;
}

int Connect(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un where = {};
  where.sun_family = AF_UNIX;
  std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    Say("not connected");
    return 1;
  }
  Say("connected");
  sd_bus* bus = nullptr;
  sd_bus_message* reply = nullptr;
  int32_t rc = -1;
  bool answered = sd_bus_new(&bus) >= 0 && sd_bus_set_fd(bus, fd, fd) >= 0 && sd_bus_start(bus) >= 0 &&
                  sd_bus_call_method(bus, nullptr, "/stakko/Port", "stakko.Port1", "Post", nullptr, &reply, "uayb",
                                     RXCOMM, 4, 'p', 'e', 'e', 'r', 1) >= 0 &&
                  sd_bus_message_read(reply, "i", &rc) > 0;
  Say(answered ? ("answered " + std::to_string(rc)).c_str() : "closed");
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "order" && argc == 4) return Order(argv[2], argv[3]);
  if (role == "taskport" && argc == 3) return TaskPort(argv[2]);
  if (role == "release" && argc == 3) return Release(argv[2]);
  if (role == "connect" && argc == 3) return Connect(argv[2]);
  std::fprintf(stderr, "direct-peer: unknown role (see the source)\n");
  return 10;
}
