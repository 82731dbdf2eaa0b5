// Feeds the decoder of incoming Post calls with call bodies of any shape
// and content, some allocations failing, checking what it makes of them.
#include <errno.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "messaging/bus_post.h"
#include "messaging/fault.h"
#include "messaging/rexx.h"

namespace {

// A connection that never reaches a bus: messages can be built on it.
sd_bus* OfflineBus() {
  static sd_bus* bus = [] {
    int fds[2];
    sd_bus* b = nullptr;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
    if (sd_bus_new(&b) < 0 || sd_bus_set_fd(b, fds[0], fds[0]) < 0 || sd_bus_start(b) < 0) abort();
    return b;
  }();
  return bus;
}

struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() {
    if (!size) return 0;
    size--;
    return *data++;
  }
  uint32_t Word() { return uint32_t(Byte()) | uint32_t(Byte()) << 8 | uint32_t(Byte()) << 16 | uint32_t(Byte()) << 24; }
};

// Appends one argument of a type the input chooses.
void AppendOne(sd_bus_message* m, Input& in) {
  switch (in.Byte() % 6) {
    case 0: sd_bus_message_append(m, "u", in.Word()); break;
    case 1: sd_bus_message_append(m, "b", int(in.Byte() & 1)); break;
    case 2: sd_bus_message_append(m, "i", int32_t(in.Word())); break;
    case 3: sd_bus_message_append(m, "s", "text"); break;
    case 4: sd_bus_message_append(m, "y", in.Byte()); break;
    default: {
      size_t length = in.Byte();
      if (length > in.size) length = in.size;
      sd_bus_message_append_array(m, 'y', in.data, length);
      in.data += length;
      in.size -= length;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  uint8_t shape = in.Byte();
  uint8_t fail = in.Byte();
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(OfflineBus(), &m, "stakko.Port.pX", "/stakko/Port",
                                     "stakko.Port1", "Post") < 0) {
    abort();
  }
  const uint8_t* text = nullptr;
  size_t textLength = 0;
  int present = 0;
  bool wellFormed = shape % 4 != 0;
  if (wellFormed) {
    // The shape of a real Post: u, ay, b, with the rest of the input as text.
    uint32_t action = in.Word();
    present = in.Byte() & 1;
    text = in.data;
    textLength = in.size;
    sd_bus_message_append(m, "u", action);
    sd_bus_message_append_array(m, 'y', text, textLength);
    sd_bus_message_append(m, "b", present);
  } else {
    for (int n = in.Byte() % 5; n > 0; n--) AppendOne(m, in);
  }
  if (sd_bus_message_seal(m, 1, 0) < 0 || sd_bus_message_rewind(m, 1) < 0) abort();
  ClearFaults();
  if (fail & 0x80) ArmFault((fail & 1) ? FAULT_REXXMSG : FAULT_ARGSTRING, 1);
  RexxMsg* rexx = nullptr;
  int rc = DecodePost(m, &rexx);
  const char* signature = sd_bus_message_get_signature(m, 1);
  bool rightShape = signature && std::strcmp(signature, "uayb") == 0;
  if (rc == 0) {
    if (!rexx || !rightShape) abort();
    char* arg = rexx->rm_Args[0];
    if (wellFormed && present) {
      if (!arg || LengthArgstring(arg) != textLength || arg[textLength] != 0) abort();
      if (textLength && std::memcmp(arg, text, textLength) != 0) abort();
    }
    if (wellFormed && !present && arg) abort();
    DeleteArgstring(arg);
    DeleteRexxMsg(rexx);
  } else if (rexx || (rc != -EINVAL && rc != -ENOMEM) || (rc == -EINVAL && rightShape)) {
    abort();
  }
  ClearFaults();
  sd_bus_message_unref(m);
  return 0;
}
