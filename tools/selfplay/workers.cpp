// The one file of the harness with system headers: fork, pipes and poll.
#include "tools/selfplay/workers.h"

#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Record {
  int64_t index;
  GameResult result;
};

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

[[noreturn]] void Work(const GameSetup& setup, uint32_t seed, int64_t games, int32_t jobs, int32_t k, int fd) {
  if (!PrepareGames(setup)) _exit(3);
  for (int64_t i = k; i < games; i += jobs) {
    Record r{i, PlayGame(setup, uint32_t(seed + uint64_t(i)))};
    if (!WriteAll(fd, &r, sizeof r)) _exit(4);
  }
  EndGames();
  _exit(0);
}

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::vector<char> pending;  // part of a record read so far
  int64_t expected = 0, reported = 0;
};

}  // namespace

int32_t ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int32_t(n) : 1;
}

bool RunGames(const GameSetup& setup, uint32_t seed, int64_t games, int32_t jobs, GameFinished finished, void* data) {
  if (jobs > games) jobs = int32_t(games);
  std::vector<Worker> workers(size_t(jobs > 0 ? jobs : 0));
  bool ok = true;
  std::fflush(nullptr);  // nothing buffered twice
  for (int32_t k = 0; k < jobs && ok; ++k) {
    int fds[2];
    if (pipe(fds) != 0) {
      std::fprintf(stderr, "stakko-selfplay: cannot make a pipe: %s\n", std::strerror(errno));
      ok = false;
      break;
    }
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      for (int32_t j = 0; j < k; ++j) close(workers[j].fd);
      Work(setup, seed, games, jobs, k, fds[1]);
    }
    close(fds[1]);
    if (pid < 0) {
      std::fprintf(stderr, "stakko-selfplay: cannot start a worker: %s\n", std::strerror(errno));
      close(fds[0]);
      ok = false;
      break;
    }
    workers[k].pid = pid;
    workers[k].fd = fds[0];
    workers[k].expected = (games - k + jobs - 1) / jobs;
  }

  // Read until every started worker has closed its pipe.
  for (;;) {
    std::vector<pollfd> polls;
    std::vector<Worker*> owners;
    for (Worker& w : workers)
      if (w.fd >= 0) {
        polls.push_back({w.fd, POLLIN, 0});
        owners.push_back(&w);
      }
    if (polls.empty()) break;
    if (poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].revents == 0) continue;
      Worker& w = *owners[i];
      char buffer[4096];
      ssize_t n = read(w.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(w.fd);
        w.fd = -1;
        continue;
      }
      w.pending.insert(w.pending.end(), buffer, buffer + n);
      size_t used = 0;
      for (; w.pending.size() - used >= sizeof(Record); used += sizeof(Record)) {
        Record r;
        std::memcpy(&r, w.pending.data() + used, sizeof r);
        ++w.reported;
        finished(r.index, r.result, data);
      }
      w.pending.erase(w.pending.begin(), w.pending.begin() + long(used));
    }
  }
  for (Worker& w : workers) {
    if (w.pid < 0) continue;
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || w.reported != w.expected) {
      std::fprintf(stderr, "stakko-selfplay: a worker ended before reporting all its games\n");
      ok = false;
    }
  }
  return ok;
}
