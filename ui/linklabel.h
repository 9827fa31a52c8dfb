#pragma once

#include <QLabel>
#include <QUrl>

// A label that stands for a web address: underlined, hand cursor, blue while
// the pointer is over it. A click reports the address once; the window opens it.
class LinkLabel final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkLabel)

public:
    explicit LinkLabel(QWidget *parent = nullptr);

    // Also what a screen reader says of where the link goes.
    void setUrl(const QUrl &url);
    QUrl url() const { return m_url; }
    bool isHovered() const { return m_hovered; }

Q_SIGNALS:
    void activated(const QUrl &url);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setHovered(bool hovered);

    QUrl m_url;
    bool m_hovered = false;
    bool m_pressed = false;
};
