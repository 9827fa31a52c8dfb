#pragma once

#include <QWidget>

class QMenu;
class QToolButton;

// The title bar the window draws itself: icon (system menu), caption,
// minimize and close. Dragging it moves the window; it never maximizes.
class SkinTitleBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SkinTitleBar)

public:
    explicit SkinTitleBar(QWidget *window);

    QMenu *systemMenu() const { return m_menu; }
    void showSystemMenu(const QPoint &globalPos);
    void showSystemMenuAtIcon();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startMove(const QPoint &globalPos);

    QWidget *m_window;
    QToolButton *m_iconButton;
    QToolButton *m_minimizeButton;
    QToolButton *m_closeButton;
    QMenu *m_menu;
    bool m_manualMove = false;
    QPoint m_grabOffset;
};
