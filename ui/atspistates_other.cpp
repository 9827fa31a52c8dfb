#include "atspistates.h"

// No AT-SPI here: the platform's bridge gets Qt's own events.
void tellAtSpiStates(QAccessibleInterface *, QAccessible::State) {}
