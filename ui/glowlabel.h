#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

// One line of text with a soft coloured glow behind it. Sizes itself to its
// text plus the glow around it.
class GlowLabel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GlowLabel)

public:
    explicit GlowLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setGlowColor(const QColor &color);
    QColor glowColor() const { return m_glowColor; }
    void setGlowSize(int size);
    int glowSize() const { return m_glowSize; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QString m_text;
    QColor m_glowColor = QColor(0x87, 0xce, 0xeb); // sky blue
    int m_glowSize = 10;
    QPixmap m_cache;
};
