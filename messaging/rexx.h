// The command message of both programs and its counted texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messaging/exec.h"

constexpr uint32_t RXCOMM = 0x01000000;
constexpr uint32_t RXFF_RESULT = 0x00020000;
constexpr int32_t RC_OK = 0;
constexpr int32_t RC_WARN = 5;
constexpr int32_t RC_ERROR = 10;
constexpr int MAXRMARG = 16;

// Made by CreateRexxMsg, freed by DeleteRexxMsg, owned by its creator.
struct RexxMsg {
  Message rm_Node;
  uint32_t rm_Action;       // input: RXCOMM, | RXFF_RESULT to ask for a result string
  int32_t rm_Result1;       // output: result code or value, written by the receiver
  char* rm_Result2;         // output: result argstring or nullptr; the sender frees it
  char* rm_Args[MAXRMARG];  // input: entry 0 is the command text (an argstring)
  MsgPort* rm_PassPort;     // unused
  const char* rm_CommAddr;  // input: host name (not copied)
  const char* rm_FileExt;   // input: file extension (not copied)
};

// A zeroed RexxMsg replying to replyPort, or nullptr when out of memory.
// Called by senders of commands and notices.
RexxMsg* CreateRexxMsg(MsgPort* replyPort, const char* extension, const char* host);
// Frees the message, not its argstrings. If it is still out on the bus,
// that call is cancelled first. nullptr does nothing.
void DeleteRexxMsg(RexxMsg* message);

// An argstring: the len bytes (any values, zeros included) followed by a
// zero byte; nullptr when out of memory.
char* CreateArgstring(const char* bytes, size_t len);
// Frees it; nullptr does nothing.
void DeleteArgstring(char* argstring);
// Its length in bytes, without the closing zero; 0 for nullptr.
size_t LengthArgstring(const char* argstring);
