#include "fonts.h"

#include <QStringList>

#include <cmath>

namespace fonts {

QFont tahomaCharHeight(int pixels, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFont tahomaCellHeight(int pixels, bool bold)
{
    // Tahoma's ascent plus descent is 1.207 em.
    return tahomaCharHeight(int(std::lround(pixels / 1.207)), bold);
}

} // namespace fonts
