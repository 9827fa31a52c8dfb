/*
 * Turns a Failure into one Russian sentence for the user. failureText starts from plainText, which
 * reads the failure's fields (detail, count, limit, path, size) differently for each kind. By
 * service, it then rewrites status errors to name the service and add advice, appends a note to
 * QR-code failures, or has verificationText wrap verification failures. fileProblemText and
 * columns each serve one kind; sizeText renders byte limits. Kind::None yields an empty string,
 * and failureText adds nothing to an empty one.
 */
#include "failure.h"

#include "linkcheck.h"

// Whole units, rounded down: 1,572,864 bytes gives "1 МиБ" and 1536 bytes gives "1 КиБ"; from one
// MiB up, MiB are used.
QString sizeText(qint64 bytes)
{
    constexpr qint64 MiB = 1024 * 1024;
    return bytes >= MiB ? QStringLiteral("%1 МиБ").arg(bytes / MiB)
                        : QStringLiteral("%1 КиБ").arg(bytes / 1024);
}

namespace {

// Why a file was not written. The system's own words follow only where ours
// do not say it.
QString fileProblemText(const Failure &failure)
{
    using Problem = Failure::FileProblem;
    // For FileWrite, count carries the FileProblem value. A value matching no case falls through
    // to the generic text after the switch, as Other does.
    switch (Problem(failure.count)) {
    case Problem::Other:
        break;
    case Problem::FolderMissing:
        return QStringLiteral("такой папки нет");
    case Problem::NotAFolder:
        return QStringLiteral("в пути файл там, где должна быть папка");
    case Problem::FolderNotEnterable:
        return QStringLiteral("нет доступа к папке");
    case Problem::FolderNotWritable:
        return QStringLiteral("нет прав на запись в папку");
    case Problem::ReadOnlyFileSystem:
        return QStringLiteral("файловая система только для чтения");
    case Problem::DiskFull:
        return QStringLiteral("нет места на диске");
    case Problem::QuotaExceeded:
        return QStringLiteral("превышена дисковая квота");
    case Problem::FileTooLarge:
        return QStringLiteral("файл больше разрешённого размера");
    case Problem::NameTooLong:
        return QStringLiteral("слишком длинное имя файла или пути");
    case Problem::TooManyLinks:
        return QStringLiteral("символические ссылки в пути идут по кругу или их слишком много");
    case Problem::InputOutput:
        return QStringLiteral("ошибка ввода-вывода на диске");
    case Problem::FolderInTheWay:
        return QStringLiteral("это имя папки, а не файла");
    case Problem::NameTaken:
        return QStringLiteral("имя уже занято");
    case Problem::OtherFileSystem:
        return QStringLiteral("файл и папка на разных файловых системах");
    case Problem::Busy:
        return QStringLiteral("файл занят системой (например, на нём точка монтирования)");
    case Problem::ChangedMeanwhile:
        return QStringLiteral("пока файл записывался, на его месте появилось другое; ничего не "
                              "заменено");
    case Problem::OwnerNotKept:
        return QStringLiteral("нельзя сохранить владельца и группу файла (он принадлежит "
                              "другому пользователю или группе); файл оставлен как был");
    case Problem::AccessNotKept:
        return QStringLiteral("нельзя сохранить права доступа к файлу; файл оставлен как был");
    case Problem::OtherNames:
        return QStringLiteral("у файла есть другие имена (жёсткие ссылки), и замена отделила бы "
                              "его от них; файл оставлен как был");
    // detail, when set, follows the phrase to show where in the path the link stands; when empty,
    // the file named is itself such a link.
    case Problem::PlantedLink: {
        const QString link = QStringLiteral(
            "символическая ссылка другого пользователя в общей папке (с битом sticky, как /tmp)");
        const QString where =
            failure.detail.isEmpty()
                ? QString(QStringLiteral("это ") + link)
                : QString(QStringLiteral("в пути ") + link + QStringLiteral(": ") + failure.detail);
        return where +
               QStringLiteral("; по таким ссылкам программа не переходит, ничего не записано");
    }
    // detail, when set, goes in parentheses before the closing clause.
    case Problem::ExtendedAttributesNotKept:
        return QStringLiteral("нельзя сохранить расширенные атрибуты файла") +
               (failure.detail.isEmpty()
                    ? QString()
                    : QString(QStringLiteral(" (") + failure.detail + QLatin1Char(')'))) +
               QStringLiteral("; файл оставлен как был");
    case Problem::ReadOnlyFile:
        return QStringLiteral("файл помечен «только для чтения»; он оставлен как был");
    case Problem::AttributesNotKept:
        return QStringLiteral("нельзя сохранить атрибуты файла (скрытый, системный); файл "
                              "оставлен как был");
    case Problem::FileInUse:
        return QStringLiteral("файл открыт в другой программе; он оставлен как был");
    case Problem::StreamName:
        return QStringLiteral("двоеточие в имени: так Windows называет поток данных внутри "
                              "файла, а не файл");
    case Problem::InvalidName:
        return QStringLiteral("такое имя файла Windows не допускает");
    }
    // Other and any unlisted value end here, with the system's words from detail in parentheses
    // when there are any.
    return failure.detail.isEmpty()
               ? QStringLiteral("сбой записи")
               : QStringLiteral("сбой записи (") + failure.detail + QLatin1Char(')');
}

} // namespace

namespace {

// Declared here so that failureText, defined before it, can call it.
QString plainText(const Failure &failure);

// "21 столбец", "22 столбца", "25 столбцов".
QString columns(qint64 count)
{
    // Russian plural by the last two digits. 21 gives ones 1 and tens 21, so "столбец"; 11 has
    // tens 11, so "столбцов"; 104 gives ones 4 and tens 4, so "столбца"; 112 has tens 12, so
    // "столбцов".
    const qint64 tens = count % 100;
    const qint64 ones = count % 10;
    const char16_t *noun = ones == 1 && tens != 11                              ? u"столбец"
                           : ones >= 2 && ones <= 4 && (tens < 12 || tens > 14) ? u"столбца"
                                                                                : u"столбцов";
    return QString::number(count) + QLatin1Char(' ') + QString::fromUtf16(noun);
}

// A failed check names itself and says that the link was held back.
QString verificationText(const Failure &failure, QString text)
{
    using Kind = Failure::Kind;
    // These three kinds are findings about where the link leads, so their sentence stands as it
    // is; any other kind means the check itself failed and gets the prefix.
    const bool verdict = failure.kind == Kind::LinkLeadsElsewhere ||
                         failure.kind == Kind::LinkLoops || failure.kind == Kind::LinkNotRedirect;
    if (!verdict) {
        // For a status error the sentence is rebuilt from the status line in detail, replacing
        // whatever failureText built for it.
        if (failure.kind == Kind::Status && !failure.detail.isEmpty())
            text = QStringLiteral("короткая ссылка ответила ошибкой: ") + failure.detail;
        else
            text[0] = text.at(0).toLower();
        text = QStringLiteral("Не удалось проверить, куда ведёт короткая ссылка: ") + text;
    }
    // The full stop is dropped so the suffix joins the same sentence: "…короткая ссылка: ошибка
    // сети; ссылка не выдана".
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text + QStringLiteral("; ссылка не выдана");
}

// What a person can do about a service's error status.
QString advice(Failure::Service service, int status)
{
    // 429 is tested before the generic 4xx case, so rate limiting gets the retry advice. A status
    // of 0 gives nothing, and a 4xx from the QR-code service gives nothing either.
    if (status == 429 || status >= 500)
        return QStringLiteral("Попробуйте ещё раз позже");
    if (service == Failure::Service::Shortener && status >= 400)
        return QStringLiteral("Проверьте адрес или попробуйте ещё раз позже");
    // An empty result tells failureText to add no advice.
    return {};
}

} // namespace

// Order matters: plainText first, then the status rewrite, then the QR-code note, then the
// verification wrapper, which works on the text built so far.
QString failureText(const Failure &failure)
{
    using Service = Failure::Service;
    QString text = plainText(failure);
    // Needs both a known service and the status line; otherwise plainText's sentence stands.
    if (failure.kind == Failure::Kind::Status && failure.service != Service::None &&
        !failure.detail.isEmpty()) {
        // The status line as it came, in a sentence that names the service.
        const QString whose = failure.service == Service::Shortener
                                  ? QStringLiteral("Сервис сокращения ссылок")
                                  : QStringLiteral("Сервис QR-кодов");
        text = whose + QStringLiteral(" ответил ошибкой: ") + failure.detail;
        // "HTTP/1.1 " is nine characters, so mid(9, 3) is the code. toInt gives 0 when those three
        // are not digits, and advice then returns nothing.
        const int status = failure.detail.mid(9, 3).toInt(); // "HTTP/1.1 404 …"
        // A space is added if the status text already ends in ".", else ". ", e.g. "…: HTTP/1.1
        // 503 Service Unavailable. Попробуйте ещё раз позже".
        if (const QString what = advice(failure.service, status); !what.isEmpty())
            text += (text.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) +
                    what;
    }
    // Applied only to non-empty text, so Kind::None stays empty for every service.
    if (failure.service == Service::Qr && !text.isEmpty())
        text += QStringLiteral(". Короткая ссылка готова, не получилась только картинка QR-кода");
    // For a Status failure with a detail, verificationText replaces the sentence built above with
    // its own wording.
    if (failure.service == Service::Verification && !text.isEmpty())
        text = verificationText(failure, text);
    return text;
}

namespace {

// Each kind reads only the fields its sentence needs; the others are ignored.
QString plainText(const Failure &failure)
{
    using Kind = Failure::Kind;
    using NotRegular = Failure::NotRegular;
    // The engine's own words, in English, follow for whoever looks further.
    const auto withDetail = [&failure](const QString &text) -> QString {
        // Captures failure by reference; the engine's words go in parentheses only when present.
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
    case Kind::AddressControl:
    case Kind::AddressInvisible: {
        // Where it is, in words one can find it by: a count alone is no help.
        const auto c = char32_t(failure.limit);
        // Hexadecimal, upper case, padded to at least four digits: 0x7 gives "U+0007", 0x202E
        // gives "U+202E".
        const QString code = QStringLiteral("U+%1").arg(
            QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
        // The embedding and override controls U+202A to U+202E and the isolates U+2066 to U+2069.
        const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        QString what;
        // Line breaks and tab are named first for both kinds. AddressControl then takes the
        // generic control wording, so the line and paragraph separators are named only under
        // AddressInvisible.
        if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f')
            what = QStringLiteral("перевод строки");
        else if (c == u'\t')
            what = QStringLiteral("знак табуляции");
        else if (failure.kind == Kind::AddressControl)
            what = QStringLiteral("управляющий символ ") + code;
        else if (c == 0x2028)
            what = QStringLiteral("разделитель строк ") + code;
        else if (c == 0x2029)
            what = QStringLiteral("разделитель абзацев ") + code;
        else if (bidi)
            what = QStringLiteral("знак направления текста ") + code;
        else
            what = QStringLiteral("невидимый символ ") + code;
        // A count of 0 or 1 means the character is first, so there is no text before it to quote.
        const QString where = failure.count <= 1 ? QStringLiteral("в самом начале")
                                                 : QStringLiteral("после «%1»").arg(failure.detail);
        return QStringLiteral("Адрес содержит %1 на %2-м месте, %3; такой адрес не отправлен")
            .arg(what)
            .arg(failure.count)
            .arg(where);
    }
    case Kind::AddressTooLong:
        // count is in bytes and rounded up (2049 gives 3 KiB); limit is rounded down (8192 gives
        // 8).
        return QStringLiteral("Адрес слишком длинный: в запросе он займёт %1 КиБ, а можно не "
                              "больше %2 КиБ")
            .arg((failure.count + 1023) / 1024)
            .arg(failure.limit / 1024);
    case Kind::AddressLineTooLong:
        // Both %1 markers take the one argument, since arg fills every occurrence of the lowest
        // marker.
        return QStringLiteral("Адрес слишком длинный: строка больше %1 КиБ, а в запросе адрес "
                              "может занять не больше %1 КиБ")
            .arg(failure.limit / 1024);
    case Kind::AddressNotUtf8:
        // detail holds the byte's hexadecimal digits and count its place.
        return QStringLiteral("Адрес не в кодировке UTF-8 (байт 0x%1 на %2-м месте не читается "
                              "как текст); изменить адрес значило бы сократить другой, поэтому "
                              "он не отправлен")
            .arg(failure.detail)
            .arg(failure.count);
    case Kind::AddressNoScheme:
        return QStringLiteral("Адрес должен начинаться с https:// или http://: допишите начало "
                              "(обычно https://); без него адрес не отправлен");
    case Kind::AddressLocal:
        return QStringLiteral("Это файл или папка на этом компьютере, а не адрес в интернете; "
                              "в сервис такое не отправляется");
    case Kind::AddressOtherScheme:
        return QStringLiteral("Сокращаются только адреса http:// и https://, а этот начинается "
                              "с %1:; он не отправлен")
            .arg(failure.detail);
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
    case Kind::CertificateRevoked:
        return withDetail(QStringLiteral("Сертификат сервера отозван выдавшим его "
                                         "удостоверяющим центром; соединение прервано"));
    case Kind::RevocationUnknown:
        return withDetail(QStringLiteral("Не удалось проверить, не отозван ли сертификат "
                                         "сервера: список отзыва недоступен; соединение "
                                         "прервано"));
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
        // limit is in seconds here, as it is for AnswerUnfinished.
        return QStringLiteral("Сервер не ответил за %1 с").arg(failure.limit);
    case Kind::RequestTooLong:
        // Here and for the other size limits below, limit is in bytes and sizeText picks the unit.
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
    case Kind::DuplicateField:
        return QStringLiteral("Сервер прислал в ответе поле заголовка %1 дважды; какое из них "
                              "верно, неизвестно, поэтому ответ не принят")
            .arg(failure.detail);
    case Kind::MalformedField:
        return QStringLiteral("Сервер прислал строку заголовков ответа с пробелом перед "
                              "двоеточием или перенесённую на новую строку; такой ответ разные "
                              "программы читают по-разному, поэтому он не принят");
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
        // With no status line there is only the generic sentence.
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
    case Kind::LinkLeadsElsewhere:
        // detail is the address as shown and count its full length in bytes; above
        // MaxShownAddress, the ellipsis and the note say that only part of it is shown.
        return QStringLiteral("Короткая ссылка ведёт не на отправленный адрес, а на ") +
               failure.detail +
               (failure.count > MaxShownAddress
                    ? QStringLiteral("… (адрес длиной %1 байт показан не целиком)")
                          .arg(failure.count)
                    : QString());
    case Kind::LinkLoops:
        return QStringLiteral("Короткая ссылка перенаправляет сама на себя, а не на "
                              "отправленный адрес");
    case Kind::LinkNotRedirect:
        return QStringLiteral("Короткая ссылка открывает страницу (%1) вместо перенаправления на "
                              "отправленный адрес")
            .arg(failure.detail);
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
    case Kind::PictureBadData:
        return damaged(failure.detail);
    case Kind::PictureUndecodable:
        // Only what our own checks could not foresee; the decoder's words
        // are English, so they stand in parentheses.
        return damaged(QStringLiteral("данные не читаются")) +
               (failure.detail.isEmpty()
                    ? QString()
                    : QStringLiteral(" (") + failure.detail + QLatin1Char(')'));
    case Kind::PictureTooLarge:
        // size carries the picture's dimensions; the one argument fills both %3 markers.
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
    case Kind::PictureNotQrCode:
        // detail, the reason the picture is not a plain QR code, goes inside the parentheses.
        return QStringLiteral(
                   "Картинку QR-кода нельзя нарисовать в терминале: это не чистый QR-код (") +
               failure.detail +
               QStringLiteral("); чтобы получить её как есть, направьте вывод в файл");
    case Kind::PictureTooWide:
        // The two-argument arg fills %1 and %2 at once, each a number with its plural noun, e.g.
        // "ширина в 45 столбцов, а в строке терминала 40 столбцов".
        return QStringLiteral("QR-код не помещается в терминале: ему нужна ширина в %1, а в "
                              "строке терминала %2; расширьте окно терминала или направьте "
                              "вывод в файл")
            .arg(columns(failure.count), columns(failure.limit));
    case Kind::ClipboardText:
        return QStringLiteral("Не удалось поместить ссылку в буфер обмена");
    case Kind::ClipboardPicture:
        return QStringLiteral("Не удалось поместить картинку в буфер обмена");
    case Kind::FileWrite:
        // path is shown first, then the reason from fileProblemText, which reads count and detail.
        return QStringLiteral("Не удалось записать файл: %1: %2")
            .arg(failure.path, fileProblemText(failure));
    case Kind::FileNotRegular: {
        QString what = QStringLiteral("не обычный файл");
        // count carries the NotRegular value; Other and any unlisted value keep the generic words.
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
            .arg(failure.path, what);
    }
    case Kind::InputRead:
        return QStringLiteral("Не удалось прочитать стандартный ввод: ") + failure.detail;
    case Kind::OutputWrite:
        return QStringLiteral("Не удалось записать в стандартный вывод: ") + failure.detail;
    }
    // Reached when the kind matches no case above.
    return {};
}

} // namespace
