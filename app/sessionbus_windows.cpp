#include "sessionbus.h"

// Windows has no D-Bus session to launch.
void keepSessionBusFromAutolaunching() {}
