#include "savefile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <optional>

#include <qt_windows.h>

namespace {

// What stands at path, when it is something other than a regular file or
// nothing: looked at, never opened, since opening a FIFO or a device could
// block or act. A symbolic link is followed. An error says why path could
// not be looked at.
struct Standing
{
    std::optional<Failure::NotRegular> notRegular;
    QString error;
};

// Names Windows gives to devices in every folder ("NUL", "con.png").
bool isReservedDeviceName(const QString &path)
{
    const qsizetype slash =
        qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    QString base = path.mid(slash + 1).section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList plain{QStringLiteral("CON"),    QStringLiteral("PRN"),
                                   QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                   QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(base))
        return true;
    return base.size() == 4 &&
           (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
           base.at(3) >= QLatin1Char('1') && base.at(3) <= QLatin1Char('9');
}

Standing lookAt(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    // The device namespace (\\.\pipe\…, \\.\COM1) and reserved names.
    if (native.startsWith(QLatin1String("\\\\.\\pipe\\"), Qt::CaseInsensitive))
        return {Failure::NotRegular::Pipe, {}};
    if (native.startsWith(QLatin1String("\\\\.\\")) ||
        native.startsWith(QLatin1String("\\\\?\\GLOBALROOT")) || isReservedDeviceName(path))
        return {Failure::NotRegular::Device, {}};
    const DWORD attributes =
        ::GetFileAttributesW(reinterpret_cast<const wchar_t *>(native.utf16()));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return {std::nullopt, qt_error_string(int(error))};
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return {Failure::NotRegular::Folder, {}};
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return {Failure::NotRegular::Device, {}};
    // A link to a folder shows as a folder above; one to a missing target
    // is left for QSaveFile, which replaces the link's target.
    return {};
}

} // namespace

Failure writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const auto failure = [&path](const QString &reason) {
        return Failure::fileWrite(path, Failure::FileProblem::Other, reason);
    };
    // Only a new name or a regular file is replaced. Renaming over a FIFO,
    // a device or a socket would put a PNG where something else lived.
    const Standing there = lookAt(path);
    if (!there.error.isEmpty())
        return failure(there.error);
    if (there.notRegular)
        return Failure::notRegular(path, *there.notRegular);
    QSaveFile file(path);
    // Unbuffered: commit() closes the file without asking whether the last
    // buffered bytes made it (Qt 6.4), so a full disk would pass for success.
    // A short write is tried again, and the next one says why it failed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failure(file.errorString());
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return failure(file.errorString());
        done += written;
    }
    if (!file.commit())
        return failure(file.errorString());
    return {};
}
