#pragma once

#include <QtGlobal>

#include <functional>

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
    // The connection that answered, kept until Qt has made its own: a
    // server started with -terminate would end when its last client left.
    std::function<void()> m_closeAsked;
};
