#include "picturebox.h"

#include "keys.h"
#include "skin.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

PictureBox::PictureBox(QWidget *parent)
    : QWidget(parent)
    , m_focusColor(skin::focusColor())
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void PictureBox::setFocusColor(const QColor &color)
{
    m_focusColor = color;
    update();
}

void PictureBox::setPicture(const QImage &picture)
{
    m_picture = picture;
    m_whole = nullptr;
    m_view = QPixmap();
    update();
}

void PictureBox::setPicture(const QImage &view, std::function<QImage()> whole)
{
    m_picture = QImage();
    m_whole = std::move(whole);
    m_view = QPixmap::fromImage(view);
    m_viewFor = size();
    update();
}

QImage PictureBox::picture() const
{
    if (m_whole)
        m_picture = std::exchange(m_whole, nullptr)();
    return m_picture;
}

void PictureBox::paintEvent(QPaintEvent *)
{
    // Scaled once per picture and size, at the first paint that needs it.
    if (m_view.isNull() || m_viewFor != size()) {
        const QImage whole = picture();
        m_view = whole.isNull() ? QPixmap()
                 : whole.width() > width() || whole.height() > height()
                     ? QPixmap::fromImage(
                           whole.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation))
                     : QPixmap::fromImage(whole);
        m_viewFor = size();
    }
    QPainter painter(this);
    if (!m_view.isNull())
        painter.drawPixmap(0, 0, m_view);
    if (hasFocus())
        skin::paintFocusFrame(&painter, rect(), m_focusColor, false);
}

void PictureBox::keyPressEvent(QKeyEvent *event)
{
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (isClickKey(event)) {
        // A held key clicks once: every click may open a notice.
        if (!event->isAutoRepeat())
            click();
        event->accept();
    } else if ((mods == Qt::NoModifier && key == Qt::Key_Menu) ||
               (mods == Qt::ShiftModifier && key == Qt::Key_F10)) {
        if (!event->isAutoRepeat())
            requestContextMenu();
        event->accept();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void PictureBox::requestContextMenu()
{
    const QPoint middle = rect().center();
    QContextMenuEvent request(QContextMenuEvent::Keyboard, middle, mapToGlobal(middle));
    QApplication::sendEvent(this, &request);
}

void PictureBox::mousePressEvent(QMouseEvent *event)
{
    m_press.press(event);
    event->accept();
}

void PictureBox::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_press.isPressed() || !m_dragData || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - m_press.pressedAt()).manhattanLength() <
            QApplication::startDragDistance())
        return;
    if (QMimeData *carried = m_dragData()) {
        // A drag, not a click: the release that ends it copies nothing.
        m_press.forget();
        startDrag(carried);
    }
}

void PictureBox::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (m_press.release(event, rect()))
        Q_EMIT clicked();
}

void PictureBox::startDrag(QMimeData *carried)
{
    auto *drag = new QDrag(this); // Qt deletes it once the drag has ended
    drag->setMimeData(carried);
    constexpr int thumbnail = 64;
    const QImage shown =
        picture().width() > thumbnail || picture().height() > thumbnail
            ? picture().scaled(thumbnail, thumbnail, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : picture();
    drag->setPixmap(QPixmap::fromImage(shown));
    drag->setHotSpot(QPoint(shown.width() / 2, shown.height() / 2));
    Q_EMIT dragStarted();
    // The platform runs the drag in an event loop of its own until the
    // button is released, and the window may close meanwhile: nothing of this
    // box is touched after it.
    drag->exec(Qt::CopyAction);
}
