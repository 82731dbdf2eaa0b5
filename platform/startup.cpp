#include "platform/startup.h"

#include "platform/intuition.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
Process TheProcess;
WBStartup StartMessage;
WBArg IconArg;
std::string IconDirectory, IconName;
int ShellStructure;  // its address stands for the shell structure
bool Made;
}  // namespace

Process* FindProcess() {
  if (Made) return &TheProcess;
  Made = true;
  TheProcess.pr_Task = FindTask(nullptr);
  TheProcess.pr_CLI = &ShellStructure;
  const char* icon = std::getenv("STAKKO_ICON");
  if (!icon || !*icon) return &TheProcess;
  std::string path = icon;
  unsetenv("STAKKO_ICON");  // the start is ours alone, not our children's
  size_t slash = path.rfind('/');
  IconDirectory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  IconName = slash == std::string::npos ? path : path.substr(slash + 1);
  TheProcess.pr_MsgPort = CreateMsgPort();
  if (!TheProcess.pr_MsgPort) return &TheProcess;  // no port: treated as a shell start
  IconArg = {IconDirectory.c_str(), IconName.c_str()};
  StartMessage.sm_Message.mn_Length = sizeof StartMessage;
  StartMessage.sm_NumArgs = 1;
  StartMessage.sm_ArgList = &IconArg;
  TheProcess.pr_CLI = nullptr;
  PutMsg(TheProcess.pr_MsgPort, &StartMessage.sm_Message);
  return &TheProcess;
}

WBStartup* TakeStartMessage(Process* process) {
  if (process->pr_CLI) return nullptr;
  WaitPort(process->pr_MsgPort);
  return reinterpret_cast<WBStartup*>(GetMsg(process->pr_MsgPort));
}

void ShowOneLine(const WBStartup* startMessage, const char* title, const char* text) {
  if (startMessage) {
    EasyStruct es = {20, 0, title, "%s", "Ok"};
    const uintptr_t args[] = {uintptr_t(text)};
    EasyRequestArgs(nullptr, &es, nullptr, args);
    return;
  }
  BPTR out = Output();
  Write(out, text, int32_t(std::strlen(text)));
  Write(out, "\n", 1);
}
