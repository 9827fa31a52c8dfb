#include "glowlabel.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

// One box blur of `count` alpha bytes `step` apart, zero beyond the ends.
void boxPass(uchar *first, int count, qsizetype step, int radius, std::vector<int> &line)
{
    for (int i = 0; i < count; ++i)
        line[size_t(i)] = first[i * step];
    int sum = 0;
    for (int i = 0; i <= radius && i < count; ++i)
        sum += line[size_t(i)];
    const int width = 2 * radius + 1;
    for (int i = 0; i < count; ++i) {
        first[i * step] = uchar(sum / width);
        if (const int add = i + radius + 1; add < count)
            sum += line[size_t(add)];
        if (const int drop = i - radius; drop >= 0)
            sum -= line[size_t(drop)];
    }
}

// Three box blurs approach a Gaussian; alpha only, the colour is uniform.
void blurAlpha(QImage &image, int radius)
{
    if (radius < 1)
        return;
    const int w = image.width();
    const int h = image.height();
    const qsizetype stride = image.bytesPerLine();
    uchar *alpha = image.bits() + 3; // ARGB32 in memory: B, G, R, A
    std::vector<int> line(size_t(std::max(w, h)));
    for (int i = 0; i < 3; ++i) {
        for (int y = 0; y < h; ++y)
            boxPass(alpha + y * stride, w, 4, radius, line);
        for (int x = 0; x < w; ++x)
            boxPass(alpha + x * 4, h, stride, radius, line);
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
        const QRgb colour = m_glowColor.rgb();
        for (int y = 0; y < glow.height(); ++y) {
            auto *px = reinterpret_cast<QRgb *>(bits + y * glow.bytesPerLine());
            for (int x = 0; x < glow.width(); ++x) {
                const int a = std::min(255, qAlpha(px[x]) * 3);
                px[x] = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), a));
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
