/*
 * Reads, replaces and sets aside whole files so that a crash or a second program does not leave a
 * mixed state. New content goes to a temporary file that is flushed before it takes over the final
 * name, and the directory is flushed afterwards so that the new name lasts too. The functions
 * share no state, and replacing a file takes no lock: programs that read, change and write back
 * must hold LockDirectory around the whole sequence.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

void FlushDirectory(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename is done either way
  close(fd);
}
}  // namespace

std::string DataDirectory(const char* name) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/" + name;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* user = getpwuid(getuid());
    home = user ? user->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return "";
  return std::string(home) + "/.local/share/" + name;
}

bool MakeDirectories(const std::string& path, std::string* why) {
  // Starting at 1 keeps the leading '/' from becoming an empty part: "/a/b" makes "/a", then
  // "/a/b".
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = Reason(part);
      return false;
    }
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the final path is checked
  // to be a directory.
  struct stat s;
  if (stat(path.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
    *why = path + ": not a directory";
    return false;
  }
  return true;
}

// On -1 the text may hold what was read before the error, so callers must go by the return value.
int ReadWholeFile(const std::string& path, std::string* text, std::string* why) {
  text->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    *why = Reason(path);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = Reason(path);
      close(fd);
      return -1;
    }
    if (n == 0) break;
    text->append(buffer, size_t(n));
  }
  close(fd);
  return 1;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& text, std::string* why) {
  // A device or a directory is no file to replace (as root, a rename would
  // put a file where /dev/full was).
  struct stat existing;
  if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    *why = path + ": not a regular file";
    return false;
  }
  // The temporary file lies in the target's own directory because rename cannot cross file
  // systems.
  std::string temporary = path + ".new-XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = Reason(DirectoryOf(path));
    return false;
  }
  // The order matters: data flushed only after the rename could leave an empty file under the
  // final name after a crash. mkostemp creates the file with mode 0600, hence the fchmod.
  bool written = WriteAll(fd, text) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  // The reason is taken before close and unlink, which may change errno.
  if (!written) *why = Reason(temporary);
  if (close(fd) != 0 && written) {
    *why = Reason(temporary);
    written = false;
  }
  if (written && rename(temporary.c_str(), path.c_str()) != 0) {
    *why = Reason(path);
    written = false;
  }
  if (!written) {
    unlink(temporary.c_str());
    return false;
  }
  FlushDirectory(DirectoryOf(path));
  return true;
}

std::string SetFileAside(const std::string& path, std::string* why) {
  // Tries path.damaged, then path.damaged.1 up to path.damaged.999.
  for (int n = 0; n < 1000; ++n) {
    std::string aside = path + ".damaged";
    if (n) aside.append(".").append(std::to_string(n));
    // A hard link never replaces a file already there; then the old name goes.
    if (link(path.c_str(), aside.c_str()) == 0) {
      if (unlink(path.c_str()) != 0) {
        *why = Reason(path);
        // The new link is taken back, so the file keeps only its old name and a later attempt
        // finds this one free.
        unlink(aside.c_str());
        return "";
      }
      FlushDirectory(DirectoryOf(path));
      return aside;
    }
    if (errno == EEXIST) continue;
    // No hard links on this file system: a rename that refuses to replace.
    if ((errno == EPERM || errno == EOPNOTSUPP) && renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(),
                                                             RENAME_NOREPLACE) == 0)
      return aside;
    if (errno == EEXIST) continue;
    *why = Reason(aside);
    return "";
  }
  *why = path + ": too many damaged copies kept beside it";
  return "";
}

int LockDirectory(const std::string& path, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *why = Reason(path);
    return -1;
  }
  // The lock belongs to this open descriptor, so a second call in the same process waits as well,
  // and a thread that already holds the lock would wait for itself. It holds back only those who
  // also call flock.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    *why = Reason(path);
    close(fd);
    return -1;
  }
  return fd;
}

void UnlockDirectory(int handle) {
  if (handle >= 0) close(handle);  // closing drops the lock
}

std::string LocalDateTime() {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char text[40];
  size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);  // ...+0200
  // 24 characters are 19 of date and time plus a zone such as +0200. The colon goes in after the
  // 22nd, giving +02:00; any other length falls back to a fixed, well-formed time.
  if (n != 24) return "1970-01-01T00:00:00Z";
  return std::string(text, 22) + ":" + std::string(text + 22, 2);
}
