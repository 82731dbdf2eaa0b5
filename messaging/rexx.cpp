// RexxMsg and argument strings.
#include <cstring>

#include "messaging/fault.h"
#include "messaging/internal.h"
#include "messaging/rexx.h"

namespace {

// An argstring is this header, the bytes, and a zero; callers hold a
// pointer to the bytes.
struct ArgHeader {
  size_t length;
  size_t magic;
};
constexpr size_t kArgMagic = 0x41524753u;  // tells a real argstring in debugging
// Keeps the sum of header, length and closing zero in CreateArgstring far from wrapping a 64-bit
// size_t.
constexpr size_t kMaxArgLength = size_t(1) << 32;
// A RexxMsg's node name, as the original's: tells one from other messages.
const char kRexxName[] = "REXX";

// Holds only for the exact pointer CreateArgstring returned, not for nullptr or a pointer further
// into the text.
ArgHeader* HeaderOf(const char* argstring) {
  return reinterpret_cast<ArgHeader*>(const_cast<char*>(argstring)) - 1;
}

}  // namespace

RexxMsg* CreateRexxMsg(MsgPort* replyPort, const char* extension, const char* host) {
  if (ShouldFail(FAULT_REXXMSG)) return nullptr;
  void* raw = GetExecSystem()->Allocate(sizeof(RexxMsg));
  if (!raw) return nullptr;
  RexxMsg* message = static_cast<RexxMsg*>(raw);
  // Leaves mn_Private null, so DeleteRexxMsg cancels nothing for a message that never went out on
  // the bus.
  std::memset(message, 0, sizeof *message);
  message->rm_Node.mn_Node.ln_Type = NT_MESSAGE;
  message->rm_Node.mn_Node.ln_Name = kRexxName;
  message->rm_Node.mn_ReplyPort = replyPort;
  message->rm_Node.mn_Length = uint16_t(sizeof(RexxMsg));
  message->rm_CommAddr = host;
  message->rm_FileExt = extension;
  return message;
}

// Compares the name's address, not its text, so only messages made by CreateRexxMsg match, and a
// cast to RexxMsg may follow.
bool IsRexxMsg(const Message* message) {
  return message->mn_Node.ln_Name == kRexxName && message->mn_Length >= sizeof(RexxMsg);
}

void DeleteRexxMsg(RexxMsg* message) {
  if (!message) return;
  if (message->rm_Node.mn_Private) BusCancelMessage(&message->rm_Node);
  GetExecSystem()->Release(message);
}

char* CreateArgstring(const char* bytes, size_t len) {
  if (len > kMaxArgLength || (!bytes && len > 0)) return nullptr;
  if (ShouldFail(FAULT_ARGSTRING)) return nullptr;
  // For "abc" with 8-byte size_t this asks for 16 + 3 + 1 = 20 bytes, and the caller gets the
  // address 16 bytes in.
  void* raw = GetExecSystem()->Allocate(sizeof(ArgHeader) + len + 1);
  if (!raw) return nullptr;
  ArgHeader* header = static_cast<ArgHeader*>(raw);
  header->length = len;
  header->magic = kArgMagic;
  char* text = reinterpret_cast<char*>(header + 1);
  // A null source is accepted with length 0, and memcpy must not be given a null pointer even
  // then.
  if (len) std::memcpy(text, bytes, len);
  text[len] = 0;
  return text;
}

void DeleteArgstring(char* argstring) {
  if (!argstring) return;
  // The allocation starts at the header, so that address is released, not the text's.
  GetExecSystem()->Release(HeaderOf(argstring));
}

size_t LengthArgstring(const char* argstring) {
  return argstring ? HeaderOf(argstring)->length : 0;
}
