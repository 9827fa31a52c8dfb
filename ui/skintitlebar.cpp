/*
 * Draws a title bar across the top 31 pixels of the window: a painted caption, an icon button
 * opening a window menu, and minimize and close buttons wired to the window given at construction.
 * A left press starts a move, handed to the window manager when it accepts one, otherwise done
 * here by grabbing the mouse and following it until release. A right press opens the same menu.
 * The bar's accessible name and the icon button follow the window's title and icon as they change.
 */
#include "skintitlebar.h"

#include "fonts.h"

#include <QEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWindow>

namespace {

enum class Glyph { Minimize, Close };

// Paints the glyph once per icon mode on a transparent 20-pixel square, grey-blue for Normal and
// white for Active, and adds both pixmaps to one icon.
QIcon glyphIcon(Glyph glyph)
{
    QIcon icon;
    for (const auto &[mode, color] : {std::pair{QIcon::Normal, QColor(0xc9, 0xd3, 0xde)},
                                      std::pair{QIcon::Active, QColor(Qt::white)}}) {
        QPixmap pixmap(QSize(20, 20));
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        if (glyph == Glyph::Minimize) {
            // The .5 coordinates centre the 1.6 pen on a pixel row, so the antialiased line stays
            // sharp.
            p.drawLine(QPointF(5.5, 14.5), QPointF(14.5, 14.5));
        } else {
            // Two diagonals crossing at 10,10, the middle of the 20-pixel square.
            p.drawLine(QPointF(6, 6), QPointF(14, 14));
            p.drawLine(QPointF(14, 6), QPointF(6, 14));
        }
        icon.addPixmap(pixmap, mode);
    }
    return icon;
}

} // namespace

SkinTitleBar::SkinTitleBar(QWidget *window)
    : QWidget(window)
    , m_window(window)
    , m_iconButton(new QToolButton(this))
    , m_minimizeButton(new QToolButton(this))
    , m_closeButton(new QToolButton(this))
    , m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("titleBar"));
    setFont(fonts::tahomaCellHeight(13, true));

    m_iconButton->setObjectName(QStringLiteral("systemMenuButton"));
    m_minimizeButton->setObjectName(QStringLiteral("minimizeButton"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_minimizeButton->setToolTip(QStringLiteral("Свернуть"));
    m_closeButton->setToolTip(QStringLiteral("Закрыть"));
    // Glyphs only: screen readers need the words.
    m_iconButton->setAccessibleName(QStringLiteral("Меню окна"));
    m_minimizeButton->setAccessibleName(m_minimizeButton->toolTip());
    m_closeButton->setAccessibleName(m_closeButton->toolTip());
    m_minimizeButton->setIcon(glyphIcon(Glyph::Minimize));
    m_closeButton->setIcon(glyphIcon(Glyph::Close));
    for (QToolButton *button : {m_iconButton, m_minimizeButton, m_closeButton}) {
        // With no focus the buttons never take the keyboard from the window's controls when
        // clicked.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(true);
    }
    // The filter lets the bar see double clicks on the icon button, which eventFilter turns into
    // closing the window.
    m_iconButton->installEventFilter(this);

    // Restore, Size and Maximize are listed but disabled, since the window never resizes or
    // maximizes.
    QAction *restore = m_menu->addAction(QStringLiteral("Восстановить"));
    restore->setEnabled(false);
    m_menu->addAction(QStringLiteral("Переместить"), this, [this] {
        // Starts a move as if grabbed at the middle of the bar: on a 570-wide window that is
        // 285,15, mapped to the screen.
        startMove(m_window->mapToGlobal(QPoint(m_window->width() / 2, height() / 2)));
    });
    QAction *size = m_menu->addAction(QStringLiteral("Размер"));
    size->setEnabled(false);
    m_menu->addAction(QStringLiteral("Свернуть"), m_window, &QWidget::showMinimized);
    QAction *maximize = m_menu->addAction(QStringLiteral("Развернуть"));
    maximize->setEnabled(false);
    m_menu->addSeparator();
    QAction *close = m_menu->addAction(QStringLiteral("Закрыть"), m_window, &QWidget::close);
    close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));

    connect(m_minimizeButton, &QToolButton::clicked, m_window, &QWidget::showMinimized);
    connect(m_closeButton, &QToolButton::clicked, m_window, &QWidget::close);
    connect(m_iconButton, &QToolButton::clicked, this, &SkinTitleBar::showSystemMenuAtIcon);

    // Fixed geometry: the window is 570 wide and never resizes.
    setGeometry(0, 0, window->width(), 31);
    m_iconButton->setGeometry(7, 6, 20, 20);
    m_iconButton->setIconSize(QSize(16, 16));
    // The close button ends 8 pixels from the right edge and the minimize button sits 2 pixels
    // left of it: on a 570-wide bar, close starts at 532 and minimize at 500.
    m_closeButton->setGeometry(width() - 8 - 30, 5, 30, 21);
    m_minimizeButton->setGeometry(width() - 8 - 30 - 2 - 30, 5, 30, 21);
    // Keeps the icon button in step with later icon changes; the initial icon is set at the end.
    connect(m_window, &QWidget::windowIconChanged, m_iconButton, &QToolButton::setIcon);
    // The caption is painted; a screen reader reads it from here.
    setAccessibleName(m_window->windowTitle());
    connect(m_window, &QWidget::windowTitleChanged, this, &QWidget::setAccessibleName);
    m_iconButton->setIcon(m_window->windowIcon());
}

void SkinTitleBar::showSystemMenu(const QPoint &globalPos)
{
    m_menu->popup(globalPos);
}

void SkinTitleBar::showSystemMenuAtIcon()
{
    // Opens the menu 3 pixels below the button's bottom-left corner: with the button at 7,6 and 20
    // tall, that is 7,29 in the bar.
    showSystemMenu(m_iconButton->mapToGlobal(QPoint(0, m_iconButton->height() + 3)));
}

bool SkinTitleBar::eventFilter(QObject *watched, QEvent *event)
{
    // A double click on the icon closes, as on any system-menu icon.
    if (watched == m_iconButton && event->type() == QEvent::MouseButtonDblClick) {
        m_window->close();
        // Returning true keeps the button itself from also handling the double click.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SkinTitleBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const bool active = m_window->isActiveWindow();
    p.setFont(font());
    p.setPen(active ? QColor(0xf2, 0xf6, 0xfa) : QColor(0x86, 0x90, 0x9c));
    // The caption runs from just right of the icon button to 6 pixels left of minimize, elided
    // with an ellipsis when longer: on a 570-wide bar, 34 to 494, 460 pixels.
    const int left = 34;
    const int right = m_minimizeButton->x() - 6;
    p.drawText(QRect(left, 0, right - left, height()), Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(m_window->windowTitle(), Qt::ElideRight, right - left));
}

void SkinTitleBar::startMove(const QPoint &globalPos)
{
    QWindow *handle = m_window->windowHandle();
    // The window manager moves it when it can; otherwise we follow the mouse.
    if (handle && handle->startSystemMove())
        return;
    // startSystemMove refused or no native window yet: the bar moves the window itself until the
    // button is released.
    m_manualMove = true;
    // The press point's offset from the frame's top-left; each move subtracts it so the same spot
    // stays under the cursor. Pressed at 100,20 with the frame at 40,10, the offset is 60,10, and
    // the cursor at 300,200 puts the frame at 240,190.
    m_grabOffset = globalPos - m_window->frameGeometry().topLeft();
    // The grab sends every mouse event here even when the cursor leaves the bar, until
    // releaseMouse in mouseReleaseEvent.
    grabMouse(Qt::SizeAllCursor);
}

void SkinTitleBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        startMove(event->globalPosition().toPoint());
    else if (event->button() == Qt::RightButton)
        showSystemMenu(event->globalPosition().toPoint());
    // Accepted whatever the button, so no press on the bar reaches the window beneath.
    event->accept();
}

void SkinTitleBar::mouseMoveEvent(QMouseEvent *event)
{
    if (m_manualMove)
        m_window->move(event->globalPosition().toPoint() - m_grabOffset);
    event->accept();
}

void SkinTitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_manualMove) {
        // After a system move the flag was never set, so only a manual move ends here and drops
        // the grab.
        m_manualMove = false;
        releaseMouse();
    }
    event->accept();
}

void SkinTitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    // No maximize: a double click on the title does nothing.
    event->accept();
}
