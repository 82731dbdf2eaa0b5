// stakko: the game. A shell start reads no arguments; a desktop start
// (through stakko-launch) reads the icon's tool types.
#include "game/startup.h"

int main() { return StakkoMain(); }
