// Whether a port name can be made public, by the one escape rule of the bus
// names (MakePortBusName).
#include "messaging/bus_post.h"
#include "messaging/exec.h"

bool PortNameFitsBus(const char* name) {
  char busName[kBusNameMax + 1];
  return MakePortBusName(name ? name : "", busName);
}
