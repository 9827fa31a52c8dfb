#pragma once

#include <QKeyEvent>

// Enter, the keypad's Enter or Space, with no modifier: what presses a
// focused control as a click would.
inline bool isClickKey(const QKeyEvent *event)
{
    const int key = event->key();
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
           (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space);
}
