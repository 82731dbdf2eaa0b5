// The wire side of a public port, shared by bus_port.cpp and its tests.
#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>

#include "messaging/rexx.h"

constexpr const char* kPortPath = "/stakko/Port";
constexpr const char* kPortInterface = "stakko.Port1";
constexpr const char* kPortPrefix = "stakko.Port.p";
constexpr size_t kBusNameMax = 255;

// The bus name of the public port called name: the prefix, then name with
// A-Z a-z 0-9 kept and every other byte as '_' and two lowercase hex
// digits. false when it would pass kBusNameMax. out holds kBusNameMax + 1.
bool MakePortBusName(const char* name, char* out);

// Reads the body of an incoming Post (u action, ay text, b text present)
// into a new RexxMsg with no reply port; its rm_Args[0] is a new argstring
// when the text is present. 0, or a negative errno: -EINVAL for a body of
// another shape, -ENOMEM when the message or the text cannot be made
// (nothing is then left allocated). Called by the port's task as it reads the call.
int DecodePost(sd_bus_message* call, RexxMsg** out);

// A call to a method of the bus itself (org.freedesktop.DBus), as
// sd_bus_call_method makes it, and a match added as sd_bus_add_match adds it
// (no user data), each made again when a signal's handler cut its wait
// short (EINTR): a break while a look-up is out must not read as a bus that
// cannot answer. Any thread, on a connection it owns.
int CallBusDaemon(sd_bus* bus, sd_bus_error* error, sd_bus_message** reply, const char* member, const char* types,
                  ...);
int AddBusMatch(sd_bus* bus, sd_bus_slot** slot, const char* rule, sd_bus_message_handler_t callback);
