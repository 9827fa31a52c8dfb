#include "savedialog.h"

#include <QDir>
#include <QWidget>

#include <string>
#include <vector>

#include <windows.h>

#include <commdlg.h>

// The system's own dialog, asked directly. Qt's QFileDialog would keep its
// history in the registry, under HKCU\Software\QtProject, which every Qt
// program shares: it saves through QSettings' native format, which no
// QSettings setting sends anywhere else.
QString askSavePath(QWidget *parent, const QString &title, const QString &suggestedPath,
                    const QString &filterName, const QString &pattern)
{
    // Room for the longest path Windows takes, and its ending zero.
    std::vector<wchar_t> file(32768, L'\0');
    const QString initial =
        QDir::toNativeSeparators(suggestedPath).left(qsizetype(file.size()) - 1);
    initial.toWCharArray(file.data());
    // Pairs of a name and its pattern, each ended by a zero, the list by
    // another (the one c_str() adds).
    const QString filter =
        filterName + QStringLiteral(" (") + pattern + u')' + QChar(0) + pattern + QChar(0);
    const std::wstring filters = filter.toStdWString();
    const std::wstring caption = title.toStdWString();
    // "*.png" gives "png": what the dialog adds to a name typed without an
    // extension, as Windows programs do.
    const std::wstring extension =
        pattern.startsWith(QStringLiteral("*.")) ? pattern.mid(2).toStdWString() : std::wstring();

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = parent ? reinterpret_cast<HWND>(parent->window()->winId()) : nullptr;
    dialog.lpstrFilter = filters.c_str();
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = DWORD(file.size());
    dialog.lpstrTitle = caption.c_str();
    // The dialog adds the extension before it asks about replacing a file,
    // so the question names the file that is written. Not in the recent
    // documents: Brevora keeps no history.
    dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST |
                   OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_DONTADDTORECENT;
    // False when cancelled, or when the dialog could not open at all (no
    // memory, a broken shell), which leaves nothing to save either.
    if (!::GetSaveFileNameW(&dialog))
        return {};
    return QDir::fromNativeSeparators(QString::fromWCharArray(file.data()));
}
