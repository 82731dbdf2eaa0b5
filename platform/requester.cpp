// The guard on the child process an SDL message box runs in.
//
// SDL shows an X11 message box in a child it forks, and a Wayland one
// through zenity, also forked. A forked child holds a copy of every
// descriptor of the program, its bus connections among them: a child left
// behind would keep the program's port names on the bus, and a new program
// would wait in the queue behind it. So while a box shows, a child forked
// by the thread that shows it
//  - closes every socket it inherited (the box opens a display connection
//    of its own, zenity is run afresh): the program's connections end when
//    the program does, whatever becomes of the child;
//  - dies with that thread (PR_SET_PDEATHSIG), so a program killed outright
//    takes its box along;
//  - ends on SIGINT and SIGTERM like any process, not through the
//    program's break handler;
//  - tells the program its process id, through a pipe made for that fork,
//    before fork returns.
// A break to the task that shows the box (SIGINT and SIGTERM reach the main
// task as SIGBREAKF_CTRL_C) kills the child, so the program ends as it does
// during play; the break stays received for the program to act on.
#include "platform/requester.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "messaging/exec.h"

namespace {

// Set on the thread that shows a box, for the length of SDL's call. A
// forked child's one thread starts with a copy of its forking thread's
// values, so the fork handlers tell SDL's forks of the box from any other.
thread_local bool ShowingHere = false;

// One box at a time in the whole program: the fork handlers are the
// process's. Filled before ShowingHere is set, read by the handlers. Taken
// with no lock of the exec layer held and before the task's signal lock
// (SetExcept); the break's exception code takes none.
std::mutex ShowingLock;
int PidPipe[2] = {-1, -1};           // one fork's: the child writes its pid into [1]
pid_t ShowingProcess = 0;            // the program's pid, the child's parent
int HighestFd = 0;                   // the highest descriptor the child may have inherited
std::atomic<pid_t> BoxChild{0};      // the latest child of the box, 0 before its fork
std::atomic<bool> BoxBroken{false};  // a break came while the box showed

// In the program, just before SDL forks for the box: a pipe for this fork
// alone, so the program's read of it ends when the child has written or
// has gone (none: the child's pid stays unknown; the rest holds).
void BeforeBoxFork() {
  if (!ShowingHere) return;
  if (pipe2(PidPipe, O_CLOEXEC) != 0) PidPipe[0] = PidPipe[1] = -1;
}

// The exit status of a box child that ends before SDL's code runs: as a
// child whose exec failed.
constexpr int kBoxChildNotStarted = 129;

// In a child of the box, before SDL's code runs there; only calls safe
// after a fork of a program with threads.
void InBoxChild() {
  if (!ShowingHere) return;
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGINT, &plain, nullptr);
  sigaction(SIGTERM, &plain, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  pid_t self = getpid();
  if (PidPipe[1] >= 0) {
    ssize_t ignored = write(PidPipe[1], &self, sizeof self);
    (void)ignored;
    close(PidPipe[0]);
    close(PidPipe[1]);
  }
  // The program died before the death signal was set, or a break came
  // before the fork: no box. The status is one SDL reads as a failure to
  // start zenity: below 128 it takes the child for a zenity that printed
  // its version, and reads a number from no output at all (a null
  // pointer, in SDL 2.32).
  if (getppid() != ShowingProcess || BoxBroken.load()) _exit(kBoxChildNotStarted);
  for (int fd = 3; fd <= HighestFd; ++fd) {
    struct stat s;
    if (fstat(fd, &s) == 0 && S_ISSOCK(s.st_mode)) close(fd);
  }
}

// In the program, right after SDL forked for the box (or failed to): the
// child's pid, which it writes before anything else; the pipe's end once
// the child has gone without, or when there is none. A break that came
// already kills it.
void AfterBoxFork() {
  if (!ShowingHere || PidPipe[0] < 0) return;
  close(PidPipe[1]);
  pid_t child = 0;
  ssize_t got;
  do got = read(PidPipe[0], &child, sizeof child);
  while (got < 0 && errno == EINTR);
  close(PidPipe[0]);
  PidPipe[0] = PidPipe[1] = -1;
  if (got != ssize_t(sizeof child)) return;
  BoxChild.store(child);
  if (BoxBroken.load()) kill(child, SIGKILL);
}

// The exception code of the showing task for its break: runs in the thread
// that signals, under the task's signal lock; a plain system call only.
uint32_t EndBox(uint32_t, void*) {
  BoxBroken.store(true);
  if (pid_t child = BoxChild.load(); child > 0) kill(child, SIGKILL);
  return 0;
}

// The highest descriptor open now, from /proc; a margin covers those other
// threads open before SDL forks. Called before the box shows.
int HighestOpenFd() {
  int highest = 2;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
    closedir(dir);
  } else {
    highest = int(sysconf(_SC_OPEN_MAX));
  }
  return highest + 64;
}

// Whether a display is named at all. With none there is no box to show;
// SDL would still fork a child to find that out, which a program of several
// threads is better spared.
bool DisplayNamed() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

BoxEnd ShowMessageBoxGuarded(const SDL_MessageBoxData* box, int* button) {
  static std::once_flag handlers;
  std::call_once(handlers, [] { pthread_atfork(BeforeBoxFork, AfterBoxFork, InBoxChild); });
  if (!DisplayNamed()) return BoxEnd::NotShown;
  Task* self = FindTask(nullptr);
  // A task that takes exceptions of its own keeps them; its box cannot be
  // ended by a break. A break received already means the program is ending.
  uint32_t exceptions = SetExcept(0, 0);
  if (SetSignal(0, 0) & SIGBREAKF_CTRL_C) return BoxEnd::NotShown;
  std::lock_guard<std::mutex> one(ShowingLock);
  ShowingProcess = getpid();
  HighestFd = HighestOpenFd();
  BoxChild.store(0);
  BoxBroken.store(false);
  ExceptCode code = self->tc_ExceptCode;
  void* data = self->tc_ExceptData;
  bool catchBreak = exceptions == 0;
  if (catchBreak) {
    self->tc_ExceptCode = EndBox;
    self->tc_ExceptData = nullptr;
    SetExcept(SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
  }
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  int chosen = 0;
  ShowingHere = true;
  int shown = SDL_ShowMessageBox(box, &chosen);
  ShowingHere = false;
  if (catchBreak) {
    SetExcept(0, SIGBREAKF_CTRL_C);
    self->tc_ExceptCode = code;
    self->tc_ExceptData = data;
  }
  BoxChild.store(0);
  if (BoxBroken.load()) {
    SetSignal(SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);  // the program's to see, as during play
    return BoxEnd::Broken;
  }
  if (shown != 0) return BoxEnd::NotShown;
  *button = chosen < 0 ? 0 : chosen;
  return BoxEnd::Answered;
}
