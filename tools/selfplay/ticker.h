// A timer that comes due every so often, for the harness's waits: its signal
// goes into the one Wait of the main task beside the games' and the break's.
#pragma once
#include <cstdint>

struct MsgPort;
struct timerequest;

struct Ticker {
  MsgPort* port = nullptr;         // the reply port of the timer's request
  timerequest* request = nullptr;  // the one request, sent again each time it is due
  bool open = false;               // the timer device is open and the request out
  uint32_t micros = 500000;        // the period

  // Opens the timer and sends the first request; false when it cannot.
  bool Start(uint32_t every);
  // The signal to wait for; 0 when the timer is not open.
  uint32_t Mask() const;
  // True when the timer came due (its reply taken), and sends it again.
  bool Due();
  // Takes back the request still out and closes the timer.
  ~Ticker();

 private:
  void Arm();
};
