#pragma once

#include "clicks.h"

#include <QColor>
#include <QLabel>
#include <QUrl>

// A label that stands for a web address: underlined, hand cursor, blue while
// the pointer is over it. A click reports the address once; the window opens it.
// Tab reaches it (a click does not take the focus), and Enter or Space on it
// does what a click does.
class LinkLabel final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkLabel)
    // The frame drawn while it has the focus; the style sheet may set it.
    Q_PROPERTY(QColor focusColor READ focusColor WRITE setFocusColor)

public:
    explicit LinkLabel(QWidget *parent = nullptr);

    void setUrl(const QUrl &url);
    QUrl url() const { return m_url; }
    bool isHovered() const { return m_hovered; }

    QColor focusColor() const { return m_focusColor; }
    void setFocusColor(const QColor &color);

public Q_SLOTS:
    // What a click does; for the keyboard and screen readers.
    void activate();

Q_SIGNALS:
    void activated(const QUrl &url);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHovered(bool hovered);

    QUrl m_url;
    bool m_hovered = false;
    PressThenRelease m_press;
    QColor m_focusColor;
};
