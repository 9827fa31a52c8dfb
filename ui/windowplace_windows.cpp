#include "windowplace.h"

#include <qt_windows.h>

namespace {

struct Search
{
    QString title;
    QList<QPoint> found;
};

BOOL CALLBACK lookAt(HWND window, LPARAM parameter)
{
    auto *search = reinterpret_cast<Search *>(parameter);
    if (!::IsWindowVisible(window))
        return TRUE;
    wchar_t text[256] = {};
    const int length = ::GetWindowTextW(window, text, 256);
    if (QString::fromWCharArray(text, length) != search->title)
        return TRUE;
    RECT frame = {};
    if (!::GetWindowRect(window, &frame))
        return TRUE;
    // Windows gives physical pixels; Qt places in pixels of 96 per inch.
    const UINT dpi = ::GetDpiForWindow(window);
    const double scale = dpi == 0 ? 1.0 : dpi / 96.0;
    search->found.append(QPoint(qRound(frame.left / scale), qRound(frame.top / scale)));
    return TRUE;
}

} // namespace

QList<QPoint> otherCopies(const QString &title)
{
    // This window is not shown yet, so it is not among them.
    Search search{title, {}};
    ::EnumWindows(lookAt, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
