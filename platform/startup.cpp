#include "platform/startup.h"

#include "platform/icon.h"
#include "platform/intuition.h"
#include "platform/scheduling.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
Process TheProcess;
WBStartup StartMessageStore;
WBArg IconArg;
std::string IconDirectory, IconName;
int ShellStructure;  // its address stands for the shell structure
bool Made;
WBStartup* StartMessage = nullptr;  // held on a desktop start: the start mode

// The calling program's process, made on first call from the environment.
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
  StartMessageStore.sm_Message.mn_Length = sizeof StartMessageStore;
  StartMessageStore.sm_NumArgs = 1;
  StartMessageStore.sm_ArgList = &IconArg;
  TheProcess.pr_CLI = nullptr;
  PutMsg(TheProcess.pr_MsgPort, &StartMessageStore.sm_Message);
  return &TheProcess;
}

// The start message of a desktop start, waited for and taken from the
// process port; null on a shell start.
WBStartup* TakeStartMessage(Process* process) {
  if (process->pr_CLI) return nullptr;
  WaitPort(process->pr_MsgPort);
  return reinterpret_cast<WBStartup*>(GetMsg(process->pr_MsgPort));
}

// All of them, in order; false at the first that is missing, with those
// before it left open for CloseLibraries.
bool OpenLibraries(NeededLibrary* libraries, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    libraries[i].base = OpenLibrary(libraries[i].name, libraries[i].version);
    if (!libraries[i].base) return false;
  }
  return true;
}

void CloseLibraries(NeededLibrary* libraries, size_t count) {
  for (size_t i = count; i-- > 0;) {
    CloseLibrary(libraries[i].base);  // one never opened is null: nothing
    libraries[i].base = nullptr;
  }
}
}  // namespace

int32_t RunProgram(const ProgramStart* program) {
  AskShortSlice();  // without it the program runs as before
  StartMessage = TakeStartMessage(FindProcess());
  int32_t exitCode = RETURN_FAIL;
  if (OpenLibraries(program->libraries, program->libraryCount)) exitCode = program->run();
  CloseLibraries(program->libraries, program->libraryCount);
  if (StartMessage) {
    Forbid();  // never permitted: the program ends here
    ReplyMsg(&StartMessage->sm_Message);
  }
  return exitCode;
}

bool DesktopStart() { return StartMessage != nullptr; }

void ReadIconToolTypes(void (*apply)(char** toolTypes)) {
  if (!StartMessage) return;
  CurrentDir(StartMessage->sm_ArgList[0].wa_Lock);  // the previous one is not restored
  Library* iconBase = OpenLibrary("icon.library", 0);
  if (!iconBase) return;
  if (DiskObject* icon = GetDiskObject(StartMessage->sm_ArgList[0].wa_Name)) {
    apply(icon->do_ToolTypes);
    FreeDiskObject(icon);
  }
  CloseLibrary(iconBase);
}

char* CopyText(const char* text) {
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(AllocVec(length + 1, MEMF_PUBLIC));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

void ShowOneLine(const char* title, const char* text) {
  if (StartMessage) {
    EasyStruct es = {20, 0, title, "%s", "Ok"};
    const uintptr_t args[] = {uintptr_t(text)};
    EasyRequestArgs(nullptr, &es, nullptr, args);
    return;
  }
  BPTR out = Output();
  Write(out, text, int32_t(std::strlen(text)));
  Write(out, "\n", 1);
}
