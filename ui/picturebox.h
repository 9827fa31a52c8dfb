#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

// A clickable picture. A picture larger than the box is scaled down to fit,
// keeping its proportions; a smaller one is drawn at its own size, top left.
class PictureBox final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PictureBox)

public:
    explicit PictureBox(QWidget *parent = nullptr);

    void setPicture(const QImage &picture);
    // The picture itself, not the scaled view of it.
    QImage picture() const { return m_picture; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage m_picture;
    QPixmap m_view;
    bool m_pressed = false;
};
