#include "systempage.h"
#include "systemreason.h"

#include <QDir>

#include <windows.h>

#include <shellapi.h>

QString openInSystem(const QUrl &page)
{
    const QString target = page.isLocalFile() ? QDir::toNativeSeparators(page.toLocalFile())
                                              : page.toString(QUrl::FullyEncoded);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // No box of the shell's own: the reason is said in the program's.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = reinterpret_cast<const wchar_t *>(target.utf16());
    info.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&info))
        return {};
    const DWORD error = ::GetLastError();
    switch (error) {
    case ERROR_NO_ASSOCIATION:
        return QStringLiteral("в системе нет программы, которая её откроет");
    case ERROR_BAD_EXE_FORMAT:
        return QStringLiteral("программа, которая открывает такие страницы, не запускается");
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        // The shell opens no file past MAX_PATH, and says it is not there.
        if (page.isLocalFile() && target.size() >= MAX_PATH)
            return QStringLiteral("путь к ней длиннее %1 знаков, а по такому пути Windows "
                                  "страниц не открывает")
                .arg(MAX_PATH - 1);
        return QStringLiteral("такого файла нет");
    default:
        return windowsReason(error);
    }
}
