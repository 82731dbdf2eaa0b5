/*
 * Keeps a periodic timer going with one timer.device request: Start sends it, and Due takes the
 * reply and sends it again, so each period counts from that call. The destructor must have the
 * request back before freeing it.
 */
#include "tools/selfplay/ticker.h"

#include "messaging/exec.h"
#include "platform/timer.h"

bool Ticker::Start(uint32_t every) {
  micros = every;
  port = CreateMsgPort();
  request = port ? reinterpret_cast<timerequest*>(CreateIORequest(port, sizeof(timerequest))) : nullptr;
  open = request && OpenDevice("timer.device", UNIT_MICROHZ, &request->tr_node, 0) == 0;
  if (open) Arm();
  return open;
}

void Ticker::Arm() {
  request->tr_node.io_Command = TR_ADDREQUEST;
  // 1500000 splits into 1 second and 500000 microseconds.
  request->tr_time = {micros / 1000000, micros % 1000000};
  SendIO(&request->tr_node);
}

uint32_t Ticker::Mask() const { return open ? 1u << port->mp_SigBit : 0; }

bool Ticker::Due() {
  if (!open || !GetMsg(port)) return false;
  Arm();
  return true;
}

Ticker::~Ticker() {
  if (open) {
    AbortIO(&request->tr_node);
    WaitIO(&request->tr_node);
    CloseDevice(&request->tr_node);
  }
  if (request) DeleteIORequest(&request->tr_node);
  DeleteMsgPort(port);
}
