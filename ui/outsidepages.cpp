#include "outsidepages.h"

#include "buildconfig.h"

#include <QString>

namespace outsidePages {

QUrl shortenerPage()
{
    return QUrl(QStringLiteral("https://clck.ru/"));
}

QUrl makerSite()
{
    return QUrl(QStringLiteral(BREVORA_MAKER_SITE));
}

QUrl donationPage()
{
    return QUrl::fromEncoded(
        "https://www.paypal.com/cgi-bin/webscr?cmd=_s-xclick&hosted_button_id=" +
            QUrl::toPercentEncoding(QStringLiteral(BREVORA_DONATION_BUTTON_ID)),
        QUrl::StrictMode);
}

} // namespace outsidePages
