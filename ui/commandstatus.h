#pragma once

#include "failure.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class Announcer;
class QLabel;
class QTimer;

// What the window says of a command besides its fields and boxes, to the eye
// on the status line and to screen readers through the announcer: that it
// still waits, and for whom, once a service has been silent a while; that it
// was cancelled; and, to screen readers only, the short link and the
// picture as they arrive, since they land where the focus is not.
class CommandStatus final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandStatus)

public:
    CommandStatus(QLabel *line, Announcer *announcer, QObject *parent);

    void started();
    void waiting(Failure::Service service);
    void linkReady(const QString &link, bool verified);
    void pictureReady();
    // The command ended by itself, however it ended.
    void ended();
    void cancelled();

private:
    void tick();
    void stopWaiting();
    void showLine(const QString &text);
    // Says what is still unsaid of the link, then `more`, as one message: a
    // second message would cut the first short.
    void say(const QString &more = {});

    QLabel *m_line;
    Announcer *m_announcer;
    QTimer *m_tick;
    QTimer *m_linkHeld;
    QElapsedTimer m_clock;
    Failure::Service m_service = Failure::Service::None;
    bool m_waitSaid = false;
    QString m_unsaid; // the link's words, held a moment for the picture's
};
