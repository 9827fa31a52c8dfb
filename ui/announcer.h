#pragma once

#include <QString>
#include <QWidget>

// Words for screen readers that arrive while the user types elsewhere: the
// short link, the QR picture, a long wait, a cancelled command. Qt 6.4 has
// no announcement event, and its AT-SPI bridge passes on no change of a
// name or description as text. What it does pass on, and Orca speaks at
// once without moving the focus, is a notification that appears: so this is
// an empty, invisible notification that appears again with every message.
class Announcer final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Announcer)

public:
    explicit Announcer(QWidget *parent);

    void say(const QString &text);
};
