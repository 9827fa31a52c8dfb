#pragma once

// A session without a D-Bus session bus: Qt's D-Bus library would start one
// of its own there (autolaunch, through dbus-launch on X11), which outlives
// the program and writes under ~/.dbus. This turns that off for Brevora's
// process, before anything asks for the bus: accessibility and the platform
// theme then do without one, as they do where none can be started.
void keepSessionBusFromAutolaunching();
