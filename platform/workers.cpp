/*
 * Forks one child per job and gathers their records through a pipe for each. RunWorkers starts the
 * children, then polls the read ends and lets ReadFrom rebuild whole records for the callback;
 * exit statuses are collected after that. In a child, body sends its records through ReportRecord.
 * A failed start stops further forks, but workers already running are still read and waited for.
 */
#include "platform/workers.h"

#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

struct WorkerChannel {
  int fd;
  size_t recordSize;
};

namespace {
struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::vector<char> pending;  // part of a record read so far
};

// Reads what a worker sent; false once its pipe is closed.
bool ReadFrom(Worker& w, int32_t k, size_t recordSize, RecordArrived arrived, void* data) {
  char buffer[4096];
  ssize_t n = read(w.fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  w.pending.insert(w.pending.end(), buffer, buffer + n);
  size_t used = 0;
  // With 12-byte records, a 4096-byte read into an empty pending gives 341 calls and keeps 4 bytes
  // for the next read. The pointer handed over is good only during the call.
  for (; w.pending.size() - used >= recordSize; used += recordSize) arrived(k, w.pending.data() + used, data);
  w.pending.erase(w.pending.begin(), w.pending.begin() + long(used));
  return true;
}
}  // namespace

bool ReportRecord(WorkerChannel* channel, const void* record) {
  const char* p = static_cast<const char*>(record);
  size_t size = channel->recordSize;
  // A pipe may take just part of a record, so the rest goes out from where the write stopped.
  while (size > 0) {
    ssize_t n = write(channel->fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool RunWorkers(int32_t jobs, size_t recordSize, WorkerBody body, RecordArrived arrived, void* data,
                const char* program) {
  std::vector<Worker> workers(size_t(jobs > 0 ? jobs : 0));
  bool ok = true;
  std::fflush(nullptr);  // nothing buffered twice
  for (int32_t k = 0; k < jobs && ok; ++k) {
    int fds[2];
    if (pipe(fds) != 0) {
      std::fprintf(stderr, "%s: cannot make a pipe: %s\n", program, std::strerror(errno));
      ok = false;
      break;
    }
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // The fork copied the read ends of earlier workers; kept open here, they would stop those
      // workers' writes from failing once the parent has gone.
      for (int32_t j = 0; j < k; ++j) close(workers[size_t(j)].fd);
      WorkerChannel channel = {fds[1], recordSize};
      _exit(body(k, &channel, data) ? 0 : 3);
    }
    // While the parent held a write end, read would never report the end of this pipe.
    close(fds[1]);
    if (pid < 0) {
      std::fprintf(stderr, "%s: cannot start a worker: %s\n", program, std::strerror(errno));
      close(fds[0]);
      ok = false;
      break;
    }
    workers[size_t(k)].pid = pid;
    workers[size_t(k)].fd = fds[0];
  }

  // Read until every started worker has closed its pipe.
  for (;;) {
    std::vector<pollfd> polls;
    std::vector<int32_t> owners;
    for (size_t k = 0; k < workers.size(); ++k)
      if (workers[k].fd >= 0) {
        polls.push_back({workers[k].fd, POLLIN, 0});
        owners.push_back(int32_t(k));
      }
    if (polls.empty()) break;
    if (poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < polls.size(); ++i) {
      // A hang-up without data counts too: read then returns 0 and the pipe is closed.
      if (polls[i].revents == 0) continue;
      Worker& w = workers[size_t(owners[i])];
      if (!ReadFrom(w, owners[i], recordSize, arrived, data)) {
        close(w.fd);
        w.fd = -1;
      }
    }
  }
  // Waiting follows reading because a worker blocked on a full pipe cannot exit.
  for (Worker& w : workers) {
    if (w.pid < 0) continue;
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s: a worker ended before finishing its work\n", program);
      ok = false;
    }
  }
  return ok;
}

int32_t ProcessorCount() {
  // The affinity mask comes first, as it can allow fewer processors than are online.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int32_t(n) : 1;
}
