// timer.device: one-shot delays that complete as replies on their reply
// port, and the E-clock. One timer thread per process serves every open
// request; it takes only its own lock and the ports' (never Forbid).
#pragma once
#include <cstdint>
#include "messaging/exec.h"

struct Device;  // an opened device; the timer's is the only one
struct Unit;

// Commands and errors of device requests.
constexpr uint16_t CMD_INVALID = 0;
constexpr uint16_t TR_ADDREQUEST = 9;  // complete after tr_time
constexpr int8_t IOERR_OPENFAIL = -1;
constexpr int8_t IOERR_ABORTED = -2;
constexpr int8_t IOERR_NOCMD = -3;

// Units of timer.device. All count a relative delay on the monotonic clock.
constexpr uint32_t UNIT_MICROHZ = 0;
constexpr uint32_t UNIT_VBLANK = 1;
constexpr uint32_t UNIT_ECLOCK = 2;

struct IORequest {
  Message io_Message;   // reply port and node; NT_MESSAGE while in flight,
                        // NT_REPLYMSG once completed
  Device* io_Device;    // output of OpenDevice
  Unit* io_Unit;        // output of OpenDevice
  uint16_t io_Command;  // input: TR_ADDREQUEST
  uint8_t io_Flags;     // unused, 0
  int8_t io_Error;      // output: 0, or IOERR_ABORTED for an aborted request
};

struct TimeVal {
  uint32_t tv_secs;   // input: whole seconds of the delay
  uint32_t tv_micro;  // input: microseconds, may exceed a second
};

struct timerequest {
  IORequest tr_node;
  TimeVal tr_time;
};

struct EClockVal {
  uint32_t ev_hi;  // output: high 32 bits of the tick count
  uint32_t ev_lo;  // output: low 32 bits
};

// A zeroed request of at least size bytes (never smaller than a timerequest,
// whatever the caller's idea of its size), replying to port; null when port
// is null or memory runs out. Who calls: the request's owner, once.
IORequest* CreateIORequest(MsgPort* port, uint32_t size);
// Frees the request; one still open is closed first (a pending send is taken
// back without a reply).
void DeleteIORequest(IORequest* ioreq);

// 0 and the request set up for "timer.device" with a unit above; otherwise
// IOERR_OPENFAIL, also in io_Error. The first open starts the timer thread.
int8_t OpenDevice(const char* name, uint32_t unit, IORequest* ioreq, uint32_t flags);
// Takes a still pending send back without a reply; the last close stops the
// timer thread. Who calls: the request's owner after use, before deleting it.
void CloseDevice(IORequest* ioreq);

// Queues the request and returns at once: after tr_time it comes back to its
// reply port once, as a reply. Sending a request that is still pending does
// nothing; a command other than TR_ADDREQUEST comes back at once with
// IOERR_NOCMD. Who calls: the request's owner, e.g. to arm a fall timer.
void SendIO(IORequest* ioreq);
// A pending request comes back at once with IOERR_ABORTED; otherwise nothing.
void AbortIO(IORequest* ioreq);
// Waits until the request is no longer pending, takes its reply off the
// reply port (other messages there stay, in order) and returns io_Error.
int8_t WaitIO(IORequest* ioreq);
// The request when it is no longer pending, or null while it is.
IORequest* CheckIO(IORequest* ioreq);

// Fills *clock with the monotonic clock in ticks and returns the ticks per
// second (10^9: nanoseconds). Who calls: anyone, e.g. to seed a generator.
uint32_t ReadEClock(EClockVal* clock);
