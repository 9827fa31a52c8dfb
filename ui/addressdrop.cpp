#include "addressdrop.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

// A whole http or https address with a host, and nothing around or inside it
// that no address has: no spaces, line breaks, control or format characters.
std::optional<QString> webAddress(const QString &text)
{
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format)
            return std::nullopt;
    const QUrl url(text);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return std::nullopt;
    return text;
}

Qt::DropAction copyOrLink(Qt::DropActions possible)
{
    // Never a move: the program the address came from keeps it.
    if (possible & Qt::CopyAction)
        return Qt::CopyAction;
    if (possible & Qt::LinkAction)
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

} // namespace

AddressDrop::AddressDrop(QWidget *window, const QList<QWidget *> &textFields)
    : QObject(window)
    , m_window(window)
    , m_fields(textFields)
{
    m_window->setAcceptDrops(true);
    m_window->installEventFilter(this);
    for (QWidget *field : m_fields)
        field->installEventFilter(this);
}

std::optional<QString> AddressDrop::address(const QMimeData *data)
{
    if (!data)
        return std::nullopt;
    // Browsers give links as a URI list, with the text beside it. The list
    // decides when there is one: files and several links are refused even
    // if the text alone would pass.
    const QString uriList = QStringLiteral("text/uri-list");
    if (data->hasFormat(uriList)) {
        QList<QByteArray> entries;
        for (const QByteArray &line : data->data(uriList).split('\n')) {
            const QByteArray entry = line.trimmed();
            if (!entry.isEmpty() && !entry.startsWith('#'))
                entries.append(entry);
        }
        if (entries.size() != 1)
            return std::nullopt;
        return webAddress(QString::fromUtf8(entries.constFirst()));
    }
    if (data->hasText())
        return webAddress(data->text().trimmed());
    return std::nullopt;
}

bool AddressDrop::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    auto *drop = static_cast<QDropEvent *>(event);

    // Drags from this window itself: text selected in a field keeps moving
    // between the fields as before; the QR picture is not an address to
    // shorten again, nor text for the fields.
    if (QObject *source = drop->source()) {
        if (m_fields.contains(qobject_cast<QWidget *>(source)))
            return false;
        drop->ignore();
        return true;
    }
    // A field refuses it, so the drag goes on up to the window.
    if (watched != m_window) {
        drop->ignore();
        return true;
    }

    // Refused when a press would be: while a command runs, and while a box or
    // dialog holds the window's input.
    const bool open = m_accepting && !QApplication::activeModalWidget();
    const std::optional<QString> taken = open ? address(drop->mimeData()) : std::nullopt;
    const Qt::DropAction action = copyOrLink(drop->possibleActions());
    if (!taken || action == Qt::IgnoreAction) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(action);
    drop->accept();
    if (type == QEvent::Drop)
        Q_EMIT dropped(*taken);
    return true;
}
