#pragma once

#include <QMouseEvent>
#include <QPoint>
#include <QRect>

class QAbstractButton;

// A press of the left button, then its release inside the control: a click,
// as a button counts one. Released elsewhere, or by another button, the press
// clicks nothing.
class PressThenRelease final
{
public:
    void press(const QMouseEvent *event)
    {
        m_pressed = event->button() == Qt::LeftButton;
        m_pressedAt = event->position().toPoint();
    }
    // Whether this release ends a click inside `area`.
    bool release(const QMouseEvent *event, const QRect &area)
    {
        const bool click = m_pressed && event->button() == Qt::LeftButton &&
                           area.contains(event->position().toPoint());
        m_pressed = false;
        return click;
    }
    // The press became something else (a drag): its release clicks nothing.
    void forget() { m_pressed = false; }
    bool isPressed() const { return m_pressed; }
    QPoint pressedAt() const { return m_pressedAt; }

private:
    QPoint m_pressedAt;
    bool m_pressed = false;
};

// Enter on the focused button presses it, as Space does by itself; a held
// key presses it once.
void pressOnEnter(QAbstractButton *button);
