/*
 * Restarts a single-shot timer on each key, click, focus or window activation anywhere in the
 * application. When it fires, the flash time is set to zero; the next such event puts back the
 * value read at construction.
 */
#include "cursorrest.h"

#include <QApplication>
#include <QEvent>

CursorRest::CursorRest(QObject *parent)
    : QObject(parent)
    , m_flashTime(QApplication::cursorFlashTime())
{
    qApp->installEventFilter(this);
    m_rest.setSingleShot(true);
    m_rest.setInterval(BlinkFor);
    connect(&m_rest, &QTimer::timeout, this, [] { QApplication::setCursorFlashTime(0); });
    m_rest.start();
}

CursorRest::~CursorRest()
{
    // The setting is the application's; leave it as it was found.
    QApplication::setCursorFlashTime(m_flashTime);
}

bool CursorRest::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        // Put back only while resting, so a flash time set elsewhere in the meantime is kept.
        if (QApplication::cursorFlashTime() == 0)
            QApplication::setCursorFlashTime(m_flashTime);
        m_rest.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
