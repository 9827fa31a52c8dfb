#include "fonts.h"

#include <QFontDatabase>
#include <QStringList>

#include <cmath>

namespace fonts {

namespace {

// Settled once: a font naming a missing family sends every lookup through
// fontconfig's fallback sorting, which costs more than the rest of start-up.
QString family()
{
    static const QString chosen = [] {
        for (const char *candidate : {"Tahoma", "Liberation Sans", "Arimo", "DejaVu Sans"}) {
            QString name = QString::fromLatin1(candidate);
            if (QFontDatabase::hasFamily(name))
                return name;
        }
        return QString();
    }();
    return chosen;
}

} // namespace

QFont tahomaCharHeight(int pixels, bool bold)
{
    QFont font;
    if (!family().isEmpty())
        font.setFamily(family());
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
