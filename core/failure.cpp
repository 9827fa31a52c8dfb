#include "failure.h"

QString sizeText(qint64 bytes)
{
    constexpr qint64 MiB = 1024 * 1024;
    return bytes >= MiB ? QStringLiteral("%1 МиБ").arg(bytes / MiB)
                        : QStringLiteral("%1 КиБ").arg(bytes / 1024);
}

QString failureText(const Failure &failure)
{
    using Kind = Failure::Kind;
    using NotRegular = Failure::NotRegular;
    // The engine's own words, in English, follow for whoever looks further.
    const auto withDetail = [&failure](const QString &text) -> QString {
        return failure.detail.isEmpty()
                   ? text
                   : text + QStringLiteral(" (") + failure.detail + QLatin1Char(')');
    };
    const auto damaged = [](const QString &what) -> QString {
        return QStringLiteral("Картинка QR-кода повреждена: ") + what;
    };
    switch (failure.kind) {
    case Kind::None:
        return {};
    case Kind::AddressEmpty:
        return QStringLiteral("Введите адрес который нужно укоротить");
    case Kind::AddressTooLong:
        return QStringLiteral("Адрес слишком длинный: в запросе он займёт %1 КиБ, а можно не "
                              "больше %2 КиБ")
            .arg((failure.count + 1023) / 1024)
            .arg(failure.limit / 1024);
    case Kind::AddressLineTooLong:
        return QStringLiteral("Адрес слишком длинный: строка больше %1 КиБ, а в запросе адрес "
                              "может занять не больше %1 КиБ")
            .arg(failure.limit / 1024);
    case Kind::AddressNotUtf8:
        return QStringLiteral("Адрес не в кодировке UTF-8 (байт 0x%1 на %2-м месте не читается "
                              "как текст); изменить адрес значило бы сократить другой, поэтому "
                              "он не отправлен")
            .arg(failure.detail)
            .arg(failure.count);
    case Kind::InvalidServiceAddress:
        return QStringLiteral("Неверный адрес сервиса");
    case Kind::Network:
        return withDetail(QStringLiteral("Ошибка сети"));
    case Kind::EngineMissing:
        return withDetail(QStringLiteral("Не удалось загрузить сетевую библиотеку libcurl; "
                                         "без неё программа не может обращаться к сервисам"));
    case Kind::EngineFailed:
        return withDetail(QStringLiteral("Сбой сетевой библиотеки libcurl, запрос не выполнен"));
    case Kind::HostNotFound:
        return withDetail(QStringLiteral("Сервер не найден: такого имени нет или оно не "
                                         "определяется без сети"));
    case Kind::ConnectFailed:
        return withDetail(QStringLiteral("Не удалось подключиться к серверу: он отклонил "
                                         "соединение или недоступен"));
    case Kind::TlsHandshake:
        return withDetail(QStringLiteral("Не удалось установить защищённое соединение (TLS) "
                                         "с сервером"));
    case Kind::CertificateUntrusted:
        return withDetail(QStringLiteral("Сертификату сервера нельзя доверять: его не "
                                         "подтверждает ни один известный удостоверяющий "
                                         "центр; соединение прервано"));
    case Kind::CertificateExpired:
        return withDetail(QStringLiteral("Сертификат сервера просрочен или ещё не действует; "
                                         "соединение прервано"));
    case Kind::CertificateWrongHost:
        return withDetail(QStringLiteral("Сертификат сервера выдан для другого имени; "
                                         "соединение прервано"));
    case Kind::ConnectionLost:
        return withDetail(QStringLiteral("Соединение с сервером разорвано"));
    case Kind::NoAnswer:
        return withDetail(QStringLiteral("Сервер закрыл соединение, ничего не ответив"));
    case Kind::BadChunk:
        return withDetail(QStringLiteral("Сервер прислал ответ, неверно разбитый на части "
                                         "(chunked)"));
    case Kind::BadCoding:
        return withDetail(QStringLiteral("Сервер прислал ответ в кодировке передачи "
                                         "(Transfer-Encoding), которую программа не читает"));
    case Kind::TimeLimit:
        return QStringLiteral("Сервер не ответил за %1 с").arg(failure.limit);
    case Kind::RequestTooLong:
        return QStringLiteral("Адрес запроса длиннее ") + sizeText(failure.limit);
    case Kind::HeadersTooLarge:
        return QStringLiteral("Заголовки ответа сервера больше ") + sizeText(failure.limit);
    case Kind::HeadersCutShort:
        return QStringLiteral("Сервер закрыл соединение, не дослав заголовки ответа");
    case Kind::NotHttp:
        return withDetail(QStringLiteral("Сервер не прислал ответ HTTP"));
    case Kind::BadStatusLine:
        return QStringLiteral("Сервер прислал ответ с нечитаемой строкой состояния HTTP");
    case Kind::BadHeaderLine:
        return withDetail(QStringLiteral("Сервер прислал строку заголовков ответа, которую нельзя "
                                         "прочитать: с нулевым байтом, без двоеточия или с "
                                         "длиной ответа (Content-Length) не числом"));
    case Kind::BadLength:
        return QStringLiteral("Сервер указал неверную или противоречивую длину ответа "
                              "(Content-Length)");
    case Kind::AnswerCutShort:
        return withDetail(QStringLiteral("Ответ сервера оборван: соединение закрылось без "
                                         "подтверждения конца ответа"));
    case Kind::AnswerUnfinished:
        return QStringLiteral("Сервер начал ответ, но не закончил его за %1 с").arg(failure.limit);
    case Kind::UnclearFraming:
        return withDetail(QStringLiteral("Сервер прислал ответ, конец которого можно понять "
                                         "по-разному (Transfer-Encoding), ответ отклонён"));
    case Kind::LengthUnknown:
        return QStringLiteral("Сервер не указал длину ответа, и проверить, что ответ получен "
                              "целиком, нельзя");
    case Kind::PartialAnswer:
        return QStringLiteral("Сервер прислал только часть ответа (206 Partial Content)");
    case Kind::BodyTooLarge:
        return QStringLiteral("Ответ сервера больше ") + sizeText(failure.limit);
    case Kind::Status:
        return failure.detail.isEmpty() ? QStringLiteral("Сервер ответил ошибкой") : failure.detail;
    case Kind::RedirectTarget:
        return QStringLiteral("Сервер перенаправил запрос на недопустимый адрес");
    case Kind::RedirectToPlainHttp:
        return QStringLiteral("Сервер перенаправил защищённый запрос на незащищённый адрес "
                              "(HTTP), перенаправление отклонено");
    case Kind::RedirectWithCredentials:
        return QStringLiteral("Сервер перенаправил запрос на адрес с именем пользователя или "
                              "паролем, перенаправление отклонено");
    case Kind::NotALink:
        return QStringLiteral("Сервис сокращения ссылок ответил не короткой ссылкой");
    case Kind::DeceptiveLink:
        return QStringLiteral("Сервис сокращения ссылок ответил ссылкой, которая на вид ведёт не "
                              "туда, куда на самом деле");
    case Kind::EmptyAnswer:
        return QStringLiteral("Сервис сокращения ссылок прислал пустой ответ");
    case Kind::PictureEmpty:
        return QStringLiteral("Сервис QR-кодов прислал пустой ответ вместо картинки");
    case Kind::PictureNotPng:
        return QStringLiteral("Сервис QR-кодов прислал не картинку PNG");
    case Kind::PictureTruncated:
        return damaged(QStringLiteral("данные обрываются"));
    case Kind::PictureBadChunkType:
        return damaged(QStringLiteral("неверный тип блока"));
    case Kind::PictureBadCrc:
        return damaged(QStringLiteral("неверная контрольная сумма блока ") + failure.detail);
    case Kind::PictureNoHeader:
        return damaged(QStringLiteral("нет заголовка"));
    case Kind::PictureZeroSize:
        return damaged(QStringLiteral("нулевой размер"));
    case Kind::PictureSecondHeader:
        return damaged(QStringLiteral("второй заголовок"));
    case Kind::PictureNoData:
        return damaged(QStringLiteral("нет данных изображения"));
    case Kind::PictureUnknownCriticalChunk:
        return damaged(QStringLiteral("неизвестный обязательный блок ") + failure.detail);
    case Kind::PictureUndecodable:
        return damaged(failure.detail);
    case Kind::PictureTooLarge:
        return QStringLiteral("Картинка QR-кода слишком велика: %1 × %2 точек (не больше %3 × %3)")
            .arg(failure.size.width())
            .arg(failure.size.height())
            .arg(failure.limit);
    case Kind::PictureTooManyBytes:
        return QStringLiteral("Картинка QR-кода слишком велика: %1 × %2 точек (распакованная "
                              "займёт больше %3)")
            .arg(failure.size.width())
            .arg(failure.size.height())
            .arg(sizeText(failure.limit));
    case Kind::ClipboardText:
        return QStringLiteral("Не удалось поместить ссылку в буфер обмена");
    case Kind::ClipboardPicture:
        return QStringLiteral("Не удалось поместить картинку в буфер обмена");
    case Kind::FileWrite:
        return QStringLiteral("Не удалось записать файл: ") + failure.detail;
    case Kind::FileNotRegular: {
        QString what = QStringLiteral("не обычный файл");
        switch (Failure::NotRegular(failure.count)) {
        case NotRegular::Folder:
            what = QStringLiteral("папка");
            break;
        case NotRegular::Pipe:
            what = QStringLiteral("именованный канал (FIFO)");
            break;
        case NotRegular::Device:
            what = QStringLiteral("файл устройства");
            break;
        case NotRegular::Socket:
            what = QStringLiteral("сокет");
            break;
        case NotRegular::Other:
            break;
        }
        return QStringLiteral("Не удалось записать файл: %1: там %2, а заменить можно только "
                              "обычный файл; он оставлен как был")
            .arg(failure.detail, what);
    }
    case Kind::InputRead:
        return QStringLiteral("Не удалось прочитать стандартный ввод: ") + failure.detail;
    case Kind::OutputWrite:
        return QStringLiteral("Не удалось записать в стандартный вывод: ") + failure.detail;
    }
    return {};
}
