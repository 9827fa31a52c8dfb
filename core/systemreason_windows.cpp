#include "systemreason.h"

#include <QRegularExpression>

#include <utility>

#include <windows.h>

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64 does not name.
constexpr DWORD ErrorDiskQuotaExceeded = 1295;

// What saving a file and the command line's streams meet.
const std::pair<DWORD, const char16_t *> Reasons[] = {
    {ERROR_FILE_NOT_FOUND, u"файл не найден"},
    {ERROR_PATH_NOT_FOUND, u"такой папки нет"},
    {ERROR_ACCESS_DENIED, u"нет доступа"},
    {ERROR_INVALID_HANDLE, u"поток закрыт"},
    {ERROR_NOT_ENOUGH_MEMORY, u"не хватает памяти"},
    {ERROR_OUTOFMEMORY, u"не хватает памяти"},
    {ERROR_WRITE_PROTECT, u"диск защищён от записи"},
    {ERROR_NOT_READY, u"устройство не готово"},
    {ERROR_CRC, u"ошибка данных на диске"},
    {ERROR_WRITE_FAULT, u"ошибка записи на устройство"},
    {ERROR_READ_FAULT, u"ошибка чтения с устройства"},
    {ERROR_GEN_FAILURE, u"устройство не работает"},
    {ERROR_SHARING_VIOLATION, u"файл открыт в другой программе"},
    {ERROR_LOCK_VIOLATION, u"часть файла заблокирована другой программой"},
    {ERROR_HANDLE_DISK_FULL, u"нет места на диске"},
    {ERROR_DISK_FULL, u"нет места на диске"},
    {ERROR_NOT_SUPPORTED, u"операция не поддерживается"},
    {ERROR_BAD_NETPATH, u"сетевой путь недоступен"},
    {ERROR_NETNAME_DELETED, u"сетевой путь недоступен"},
    {ERROR_UNEXP_NET_ERR, u"сбой сети"},
    {ERROR_NOT_SAME_DEVICE, u"файл и папка на разных дисках"},
    {ERROR_FILE_EXISTS, u"имя уже занято"},
    {ERROR_ALREADY_EXISTS, u"имя уже занято"},
    {ERROR_INVALID_PARAMETER, u"поток не поддерживает эту операцию"},
    {ERROR_BROKEN_PIPE, u"читающая сторона канала закрыта"},
    {ERROR_NO_DATA, u"читающая сторона канала закрыта"},
    {ERROR_PIPE_NOT_CONNECTED, u"читающая сторона канала закрыта"},
    {ERROR_INVALID_NAME, u"такое имя файла Windows не допускает"},
    {ERROR_BAD_PATHNAME, u"такой путь Windows не допускает"},
    {ERROR_FILENAME_EXCED_RANGE, u"слишком длинное имя файла или пути"},
    {ERROR_DIRECTORY, u"в пути файл там, где должна быть папка"},
    {ERROR_CANT_RESOLVE_FILENAME, u"ссылки в пути идут по кругу или их слишком много"},
    {ERROR_IO_DEVICE, u"ошибка ввода-вывода на устройстве"},
    {ErrorDiskQuotaExceeded, u"превышена дисковая квота"},
    {ERROR_DEVICE_NOT_CONNECTED, u"устройство не подключено"},
};

// The system's own text in the language asked for, or nothing.
QString systemText(DWORD code, WORD language)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, language, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    if (length == 0 || text == nullptr)
        return {};
    QString words = QString::fromWCharArray(text, int(length)).trimmed();
    ::LocalFree(text);
    if (words.endsWith(QLatin1Char('.')))
        words.chop(1);
    return words;
}

} // namespace

QString windowsReason(unsigned long code)
{
    for (const auto &[known, words] : Reasons)
        if (known == code)
            return QString::fromUtf16(words);
    // A Russian Windows says it in Russian; any other, in its own language
    // after a Russian word, so nothing is hidden.
    // A text with a place for a name ("%1") said without one reads as a
    // fault of its own: the number says it better.
    static const QRegularExpression insert(QStringLiteral("%[0-9!]"));
    const QString russian = systemText(code, MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT));
    if (!russian.isEmpty() && !russian.contains(insert))
        return russian.at(0).toLower() + russian.mid(1);
    QString own = systemText(code, 0);
    if (own.contains(insert))
        own.clear();
    return own.isEmpty() ? QStringLiteral("системная ошибка Windows %1").arg(code)
                         : QStringLiteral("системная ошибка Windows %1 (%2)").arg(code).arg(own);
}
