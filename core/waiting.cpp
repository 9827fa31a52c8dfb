/*
 * Maps the service a command waits on to a Russian status phrase; None, or any value the switch
 * does not list, falls back to a general phrase about waiting for the server. The timed form
 * appends the seconds waited.
 */
#include "waiting.h"

namespace waiting {

QString forService(Failure::Service service)
{
    using Service = Failure::Service;
    switch (service) {
    case Service::Shortener:
        return QStringLiteral("Ждём ответа сервиса сокращения ссылок");
    case Service::Qr:
        return QStringLiteral("Ждём ответа сервиса QR-кодов");
    case Service::Verification:
        return QStringLiteral("Проверяем, куда ведёт короткая ссылка");
    case Service::None:
        break;
    }
    return QStringLiteral("Ждём ответа сервера");
}

QString forService(Failure::Service service, qint64 seconds)
{
    // With 5 seconds this gives the service's phrase followed by "… 5 с".
    return forService(service) + QStringLiteral("… %1 с").arg(seconds);
}

QString cancelled()
{
    return QStringLiteral("Команда отменена");
}

} // namespace waiting
