// Objects that a platform service (the commodities broker) serves on the
// session bus, short calls of a client (the commodity controller), and the
// messages the layer makes for a program and frees once the program replies
// them. Plain values in and out: no sd-bus type crosses this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messaging/exec.h"

// One argument or result: type 'i' (int32), 'u' (uint32) or 'b' (bool) in
// number, 's' (a UTF-8 text) in text. A text is not owned: it belongs to
// whoever filled the value and lives as long as that says.
struct BusValue {
  char type;
  int64_t number;
  const char* text;
};

constexpr int kBusValuesMax = 8;
struct BusValues {
  int count;
  BusValue value[kBusValuesMax];
};

// What a method handler answers: values of the method's out signature, or
// an error (errorName set; errorText the message, which the handler may
// also write into text).
struct BusAnswer {
  BusValues values;       // output
  const char* errorName;  // output: nullptr for success
  const char* errorText;  // output
  char text[256];         // output: room for a formatted error message
};

struct BusMethod {
  const char* name;  // the member
  const char* in;    // signature of the arguments, of the types above
  const char* out;   // signature of the answer
  // Runs on the layer's service thread, one call at a time. It must not
  // wait for that thread (no FindPort, no bus call of this layer, no
  // BusObject call); it may queue layer messages with QueueLayerMessage.
  // in holds the call's arguments, already checked against in.
  void (*handler)(void* userdata, const BusValues* in, BusAnswer* answer);
};

struct BusObject;

// Called by a task at set-up (CxBroker): opens a connection, serves the
// methods (count of them, copied) at path/interface with userdata, and asks
// for busName without queueing and without replacing an owner; waits until
// the bus has answered. A call of a wrong signature, method, interface or
// path gets the bus's usual error. nullptr when no bus is reachable, the
// name is taken or invalid, or memory ran out.
BusObject* OpenBusObject(const char* busName, const char* path, const char* interface, const BusMethod* methods,
                         size_t count, void* userdata);

// Called by the task that opened it (DeleteCxObj): calls already received
// are answered with the error stakko.Error.Closing instead of reaching the
// handlers, then the connection closes and the name is gone. No handler
// runs after it returns. nullptr does nothing.
void CloseBusObject(BusObject* object);

// --- a client's short calls --------------------------------------------------------

// A connection of the calling thread's own to the session bus of
// DBUS_SESSION_BUS_ADDRESS (never another bus), used and closed by it.
struct BusClient;
BusClient* OpenBusClient();
void CloseBusClient(BusClient* client);

struct BusCall {
  const char* destination;  // input
  const char* path;         // input
  const char* interface;    // input
  const char* member;       // input
  BusValues in;             // input
  uint64_t timeoutUsec;     // input: how long the answer may take
  bool ok;                  // output: answered with values
  BusValues out;            // output: texts valid until ReleaseBusCall
  const char* errorName;    // output when !ok: a D-Bus error name (a timeout
  const char* errorText;    // gives org.freedesktop.DBus.Error.Timeout or NoReply)
  void* reply;              // the layer's own
};

// Makes every call at once (never starting a program) and returns when each
// is answered or has timed out. Called by the client's thread.
void CallBusMethods(BusClient* client, BusCall* calls, size_t count);
// Frees what a call's outputs point into.
void ReleaseBusCall(BusCall* call);

// Hands each bus name starting with prefix to each(name, data); false when
// the bus cannot list its names.
bool ListBusNames(BusClient* client, const char* prefix, void (*each)(const char* name, void* data), void* data);

// --- layer messages ----------------------------------------------------------------

// A message the layer makes for a program: size bytes (at least a
// Message), zeroed; the program reads it and replies it with ReplyMsg,
// after which the layer frees it (so does DeleteMsgPort for one still
// queued). nullptr when memory ran out. Called by bus object handlers.
Message* CreateLayerMessage(size_t size);

// Called by a bus object handler: queues message at port with its signal.
// false when the port is gone; the message is then freed.
bool QueueLayerMessage(MsgPort* port, Message* message);
