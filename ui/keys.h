#pragma once

#include <QKeyEvent>

// Enter or the keypad's Enter, with no modifier: what presses a focused
// button besides Space, which buttons take by themselves.
inline bool isEnterKey(const QKeyEvent *event)
{
    const int key = event->key();
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
           (key == Qt::Key_Return || key == Qt::Key_Enter);
}

// Enter, the keypad's Enter or Space, with no modifier: what presses a
// focused control as a click would.
inline bool isClickKey(const QKeyEvent *event)
{
    return isEnterKey(event) || (event->key() == Qt::Key_Space &&
                                 (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
}
