#include "glowlabel.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

// Three box blurs approach a Gaussian; alpha only, the colour is uniform.
void blurAlpha(QImage &image, int radius)
{
    if (radius < 1)
        return;
    const int w = image.width();
    const int h = image.height();
    std::vector<int> line(size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        uchar *bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> uchar & {
                const int x = horizontal ? i : o;
                const int y = horizontal ? o : i;
                return bits[y * stride + x * 4 + 3];
            };
            for (int i = 0; i < inner; ++i)
                line[size_t(i)] = at(i);
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < inner) ? line[size_t(i)] : 0;
            for (int i = 0; i < inner; ++i) {
                at(i) = uchar(sum / (2 * radius + 1));
                const int add = i + radius + 1;
                const int drop = i - radius;
                sum += (add < inner ? line[size_t(add)] : 0) - (drop >= 0 ? line[size_t(drop)] : 0);
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

} // namespace

GlowLabel::GlowLabel(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void GlowLabel::setText(const QString &text)
{
    m_text = text;
    // Drawn by hand, so a screen reader learns the text only from here.
    setAccessibleName(text);
    refresh();
}

void GlowLabel::setGlowColor(const QColor &color)
{
    // The size stays; only the picture is drawn anew.
    m_glowColor = color;
    m_cache = QPixmap();
    update();
}

void GlowLabel::setGlowSize(int size)
{
    m_glowSize = std::max(0, size);
    refresh();
}

QSize GlowLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(m_text), metrics.height()) +
           QSize(2 * m_glowSize, 2 * m_glowSize);
}

void GlowLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        refresh();
    } else if (event->type() == QEvent::PaletteChange) {
        m_cache = QPixmap();
        update();
    }
    QWidget::changeEvent(event);
}

void GlowLabel::refresh()
{
    m_cache = QPixmap();
    // Measuring text loads the font; nothing to measure yet, nothing to load.
    if (!m_text.isEmpty())
        resize(sizeHint());
    update();
}

void GlowLabel::paintEvent(QPaintEvent *)
{
    if (m_cache.isNull() && !m_text.isEmpty()) {
        const qreal ratio = devicePixelRatioF();
        QImage glow(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        glow.setDevicePixelRatio(ratio);
        glow.fill(Qt::transparent);
        const QRect textRect = rect().adjusted(m_glowSize, m_glowSize, -m_glowSize, -m_glowSize);
        {
            QPainter p(&glow);
            p.setFont(font());
            p.setPen(QColor(0, 0, 0));
            // A bolder stroke gives the blur more to spread.
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    p.drawText(textRect.translated(dx, dy), Qt::AlignLeft | Qt::AlignVCenter,
                               m_text);
        }
        blurAlpha(glow, std::max(1, int(m_glowSize * ratio / 3)));
        // Lift the faint blur so the halo reads at this small size.
        uchar *bits = glow.bits();
        for (int y = 0; y < glow.height(); ++y) {
            auto *px = reinterpret_cast<QRgb *>(bits + y * glow.bytesPerLine());
            for (int x = 0; x < glow.width(); ++x) {
                const int a = std::min(255, qAlpha(px[x]) * 3);
                px[x] = qPremultiply(
                    qRgba(m_glowColor.red(), m_glowColor.green(), m_glowColor.blue(), a));
            }
        }
        {
            QPainter p(&glow);
            p.setFont(font());
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, m_text);
        }
        m_cache = QPixmap::fromImage(glow);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_cache);
}
