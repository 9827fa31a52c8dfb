#pragma once

#include <QAccessible>

class QAccessibleInterface;

// Qt 6.4's AT-SPI bridge passes on a change of only four states (checked,
// active, enabled, focused). A screen reader keeps the others as it last
// read them: Orca went on calling the address field editable all through a
// command. For the states this program changes, the read-only state of a
// field and the busy window, this says the change on the accessibility bus
// itself, as the bridge would, from the program's own connection there.
// Nothing where there is no such bus (Windows, or no screen reader).
void tellAtSpiStates(QAccessibleInterface *accessible, QAccessible::State changed);
