// The sockets of the direct link: the directory, the names, listening,
// accepting peers of this user only, connecting to a peer's address.
// Every socket call goes through ExecSystem, so a test can make it fail.
#include "messaging/direct_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messaging/fault.h"

namespace {

constexpr size_t kPathMax = sizeof(sockaddr_un::sun_path);  // 108, the terminating zero included
constexpr size_t kNameMax = 24;  // "<pid>.<n>" and then some
constexpr int kBacklog = 16;
constexpr const char kScheme[] = "unix:path=";

std::atomic<unsigned> names_made{0};

// The directory's path, decided once for the run; made (or checked) on the
// first listen.
struct Directory {
  char path[kPathMax] = {};
  bool usable = false;
};

const Directory& TheDirectory() {
  static const Directory directory = [] {
    Directory d;
    const char* direct = std::getenv("STAKKO_DIRECT");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if ((direct && std::strcmp(direct, "0") == 0) || !runtime || runtime[0] != '/') return d;
    int length = std::snprintf(d.path, sizeof d.path, "%s/stakko", runtime);
    // Room for '/' and a name: a longer directory leaves sun_path no room.
    if (length < 0 || size_t(length) + 1 + kNameMax >= kPathMax) {
      d.path[0] = 0;
      return d;
    }
    d.usable = true;
    return d;
  }();
  return directory;
}

// The directory exists and is this user's (not a link): made with mode 0700
// when missing; one that is there keeps its mode (a test opens it to
// another user on purpose). Asked once.
bool DirectoryReady() {
  static const bool ready = [] {
    const char* path = TheDirectory().path;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  }();
  return ready;
}

bool FillAddress(const char* path, sockaddr_un* out) {
  std::memset(out, 0, sizeof *out);
  out->sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof out->sun_path) return false;
  std::strcpy(out->sun_path, path);
  return true;
}

int NewSocket() {
  const ExecSystem* sys = GetExecSystem();
  return sys->Socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Whether a socket file at path has nobody listening: one a program that
// died left behind. Anything else there (a live listener, a file of
// another kind) is left alone.
bool Stale(const char* path) {
  struct stat st;
  sockaddr_un address;
  if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || !FillAddress(path, &address)) return false;
  int probe = NewSocket();
  if (probe < 0) return false;
  bool refused = GetExecSystem()->Connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                 errno == ECONNREFUSED;
  close(probe);
  return refused;
}

// D-Bus address escaping: these bytes stay, every other is %xx.
void EscapeInto(const char* path, char* out, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  size_t used = std::snprintf(out, size, "%s", kScheme);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p && used + 4 < size; p++) {
    bool keep = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                std::strchr("-_/.\\*", *p);
    if (keep) {
      out[used++] = char(*p);
    } else {
      out[used++] = '%';
      out[used++] = kHex[*p >> 4];
      out[used++] = kHex[*p & 15];
    }
  }
  out[used] = 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a unix:path address naming a socket of this program's
// directory (one plain name in it); false for anything else: another
// transport or key, a path elsewhere, a name with a '/' or a leading '.'.
bool PathOfAddress(const char* address, char* path) {
  const Directory& dir = TheDirectory();
  size_t scheme = std::strlen(kScheme);
  if (!dir.usable || std::strncmp(address, kScheme, scheme) != 0) return false;
  size_t used = 0;
  for (const char* p = address + scheme; *p; p++) {
    char c = *p;
    if (c == ',' || c == ';') return false;  // another key, another address
    if (c == '%') {
      int high = HexDigit(p[1]);
      int low = high < 0 ? -1 : HexDigit(p[2]);
      if (low < 0) return false;
      c = char(high * 16 + low);
      p += 2;
    }
    if (c == 0 || used + 1 >= kPathMax) return false;
    path[used++] = c;
  }
  path[used] = 0;
  size_t prefix = std::strlen(dir.path);
  if (std::strncmp(path, dir.path, prefix) != 0 || path[prefix] != '/') return false;
  const char* name = path + prefix + 1;
  if (!*name || *name == '.' || std::strlen(name) > kNameMax) return false;
  for (const char* p = name; *p; p++) {
    bool plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                 *p == '.' || *p == '-' || *p == '_';
    if (!plain) return false;
  }
  return true;
}

bool SameUser(int fd) {
  ucred peer = {};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
         peer.uid == geteuid();
}

}  // namespace

const char* DirectDirectory() {
  const Directory& dir = TheDirectory();
  return dir.usable ? dir.path : nullptr;
}

int ListenDirect(char* path, char* address) {
  path[0] = 0;
  address[0] = 0;
  if (!DirectDirectory() || !DirectoryReady()) return -1;
  const ExecSystem* sys = GetExecSystem();
  for (int attempt = 0; attempt < 16; attempt++) {
    std::snprintf(path, kPathMax, "%s/%d.%u", TheDirectory().path, int(getpid()), ++names_made);
    sockaddr_un where;
    if (!FillAddress(path, &where)) break;
    for (int tries = 0; tries < 2; tries++) {
      int fd = NewSocket();
      if (fd < 0) {
        path[0] = 0;
        return -1;
      }
      if (sys->Bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) {
        if (sys->Listen(fd, kBacklog) == 0) {
          EscapeInto(path, address, kAddressMax);
          return fd;
        }
        close(fd);
        unlink(path);
        path[0] = 0;
        return -1;
      }
      int error = errno;
      close(fd);
      // Taken: replaced when nobody listens there, else the next name.
      if (error != EADDRINUSE || tries > 0 || !Stale(path)) break;
      unlink(path);
    }
  }
  path[0] = 0;
  return -1;
}

void CloseDirectListener(int fd, const char* path) {
  if (fd >= 0) close(fd);
  if (path && *path) unlink(path);
}

int AcceptDirect(int listenFd) {
  int fd = GetExecSystem()->Accept(listenFd, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNoPeer;
    return errno == ECONNABORTED || errno == EINTR || errno == EPROTO ? kRefused : kListenerFailed;
  }
  if (SameUser(fd)) return fd;
  close(fd);
  return kRefused;
}

int ConnectDirect(const char* address) {
  char path[kPathMax];
  sockaddr_un where;
  if (!address || !PathOfAddress(address, path) || !FillAddress(path, &where)) return -1;
  int fd = NewSocket();
  if (fd < 0) return -1;
  // A unix socket connects at once or not at all (a full backlog: EAGAIN).
  if (GetExecSystem()->Connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || !SameUser(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}
