#include "displaystart.h"

#include "standardstreams.h"
#include "systemreason.h"

#include <QString>

#include <cstdlib>
#include <vector>

#include <windows.h>

// Nothing to hold: see displaystart.h.
struct DisplayStartState
{};

namespace {

// The folder of the program's own file, with its last backslash.
std::wstring programFolder()
{
    std::vector<wchar_t> name(32768);
    const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
    std::wstring path(name.data(), length);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

bool exists(const std::wstring &path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

DisplayStart::DisplayStart()
{
    // Where Qt's DLLs stand beside the program (the zip, the installer),
    // the window's platform plugin must load from there too; without it Qt
    // would end with an English box. A build run from its own folder finds
    // Qt elsewhere and is left to Qt.
    const std::wstring folder = programFolder();
    if (!exists(folder + L"Qt6Core.dll"))
        return;
    const std::wstring plugin = folder + L"platforms\\qwindows.dll";
    const HMODULE loaded = ::LoadLibraryExW(plugin.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loaded) {
        ::FreeLibrary(loaded);
        return;
    }
    const DWORD error = ::GetLastError();
    const QString text =
        QStringLiteral("Brevora не может открыть окно: не загружается файл %1 (%2). Распакуйте "
                       "архив заново или переустановите программу; без окна работает "
                       "brevora.com --print URL")
            .arg(QString::fromStdWString(plugin), windowsReason(error));
    cli::streams::writeText(stderr, QStringLiteral("brevora: ") + text + QLatin1Char('\n'));
    ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(text.utf16()), L"Brevora",
                  MB_OK | MB_ICONERROR);
    std::_Exit(1);
}

DisplayStart::~DisplayStart() = default;
