#pragma once

#include <QLineEdit>

class QToolButton;

// An edit field with a small button inside its right edge. The button is
// reached by Tab after the field, a click on it leaves the focus wherever the
// user was typing, and Enter on it presses it, as Space does.
class ButtonEdit final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ButtonEdit)

public:
    explicit ButtonEdit(QWidget *parent = nullptr);
    ~ButtonEdit() override;

    QToolButton *button() const { return m_button; }

Q_SIGNALS:
    void buttonClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placeButton();

    QToolButton *m_button;
};
