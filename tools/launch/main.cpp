// stakko-launch ICON.desktop: starts the program an icon names, with the
// icon as its start message, as the desktop does. Desktop entries run it as
// "stakko-launch %k".
#include <cstdio>

#include "platform/launch.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stakko-launch ICON.desktop\n");
    return 20;
  }
  return LaunchFromIcon("stakko-launch", argv[1]);
}
