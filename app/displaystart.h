#pragma once

#include <QtGlobal>

// Qt ends the process when no platform plugin starts, with a plea to
// reinstall it, after what the plugins and their libraries printed on the
// way. While the window's application object is made, standard error goes
// to memory: a failure to start becomes one line that says what to do, and
// on success what was held back is passed on.
//
// Windows always has its display; a platform plugin missing there is a
// broken install, which Qt's own message box tells.
class DisplayStart final
{
public:
    DisplayStart();
    ~DisplayStart();
    Q_DISABLE_COPY_MOVE(DisplayStart)

    // Standard error back, the one line, status 1.
    [[noreturn]] void fail();

private:
    void restore();

    int m_stderr;
    int m_held;
};
