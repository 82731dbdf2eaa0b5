// Bus objects: an object that a platform service (the commodities broker)
// serves on the session bus, hosted by the I/O thread like a public port,
// on a connection of its own that owns one bus name. Also the messages the
// layer makes for a program and frees once the program replies them.
#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>

#include "messaging/exec.h"

struct BusObject;

// Called by a task at set-up (CxBroker): opens a connection, serves vtable
// at path/interface with userdata, and asks for busName without queueing
// and without replacing an owner. Waits until the bus has answered.
// nullptr when no bus is reachable, the name is taken or invalid, or memory
// ran out. The handlers run in the I/O thread, one at a time; they must
// not wait for it (no FindPort, no bus call of this layer, no BusObject
// call), and may queue layer messages with QueueLayerMessage.
BusObject* OpenBusObject(const char* busName, const char* path, const char* interface,
                         const sd_bus_vtable* vtable, void* userdata);

// Called by the task that opened it (DeleteCxObj): calls already received
// are answered with an error instead of reaching the handlers, then the
// connection closes and the name is gone. No handler runs after it
// returns. nullptr does nothing.
void CloseBusObject(BusObject* object);

// Called by any thread for its own short use: a new connection to the
// session bus of DBUS_SESSION_BUS_ADDRESS (never another bus), with calls
// timing out after 10 s, or nullptr. The caller closes it
// (sd_bus_flush_close_unref) in the same thread.
sd_bus* OpenSessionConnection();

// A message the layer makes for a program: size bytes (at least a
// Message), zeroed; the program reads it and replies it with ReplyMsg,
// after which the layer frees it (so does DeleteMsgPort for one still
// queued). nullptr when memory ran out. Called by bus object handlers.
Message* CreateLayerMessage(size_t size);

// Called by a bus object handler: queues message at port with its signal.
// false when the port is gone; the message is then freed.
bool QueueLayerMessage(MsgPort* port, Message* message);
