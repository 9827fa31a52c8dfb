#pragma once

// What screen readers are told of the window's own widgets beyond their
// names: the links and the coffee cup are links with a press action, the QR
// picture is an image with press (copy) and menu actions, the glowing line
// is text, the two fields read whole (one run of text attributes), the
// announcer is a notification, and the frameless window is a window, busy
// while a command runs.
namespace accessibility {

// Registers the window's accessible interfaces with Qt; once per process,
// before the widgets are first asked for.
void install();

} // namespace accessibility
