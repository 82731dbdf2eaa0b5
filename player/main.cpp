#include "platform/dos.h"
#include "player/startup.h"

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  return int(PlayerMain());
}
