#pragma once

#include <QtGlobal>

#include <memory>

// Qt ends the process when no platform plugin starts, with a plea to
// reinstall it, after what the plugins and their libraries printed on the
// way. While the window's application object is made, standard error goes
// to memory: a failure to start becomes one line that says what to do, and
// on success what was held back is passed on.
//
// Before that, the display server Qt is about to use is asked whether it
// answers: Qt would wait for a stopped or silent one forever.
//
// Windows always has its display; a platform plugin missing there is a
// broken install, which Qt would tell in English: it is loaded first, and
// when it cannot be, a Russian box says what to do.

// What the system's own file holds meanwhile.
struct DisplayStartState;

class DisplayStart final
{
public:
    DisplayStart();
    ~DisplayStart();
    Q_DISABLE_COPY_MOVE(DisplayStart)

private:
    std::unique_ptr<DisplayStartState> m_state;
};
