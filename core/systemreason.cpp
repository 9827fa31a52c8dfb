#include "systemreason.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// What a stream of ours can meet: a closed or full descriptor, a file past
// its size limit, a folder for a file, a pipe with no reader, a device
// that fails.
const std::pair<int, const char16_t *> Reasons[] = {
    {EBADF, u"поток закрыт"},
    {ENOSPC, u"нет места на диске"},
    {EFBIG, u"файл больше разрешённого размера"},
    {EISDIR, u"это папка, а не файл"},
    {EPIPE, u"читающая сторона канала закрыта"},
    {EIO, u"ошибка ввода-вывода на устройстве"},
    {EROFS, u"файловая система только для чтения"},
    {EACCES, u"нет прав"},
    {EPERM, u"операция не разрешена"},
    {EINVAL, u"поток не поддерживает эту операцию"},
    {ENXIO, u"устройство недоступно"},
    {ENOMEM, u"не хватает памяти"},
    {ECONNRESET, u"соединение разорвано"},
};

} // namespace

QString systemReason(int error)
{
    for (const auto &[code, words] : Reasons)
        if (code == error)
            return QString::fromUtf16(words);
    // The C library's own words, not Qt's: on Windows Qt would read the
    // number as a system error code, a different list.
    // Failures are said on the main thread only, so strerror's shared buffer
    // is not raced for.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    const char *words = std::strerror(error);
    return QStringLiteral("системная ошибка %1 (%2)").arg(error).arg(QString::fromLocal8Bit(words));
}
