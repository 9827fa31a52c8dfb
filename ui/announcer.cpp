#include "announcer.h"

Announcer::Announcer(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("announcer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    hide();
}

void Announcer::say(const QString &text)
{
    // The name first: the reader asks for it when it hears of the showing.
    setAccessibleName(text);
    hide();
    show();
}
