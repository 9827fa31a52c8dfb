#include "qrpicture.h"

#include "savefile.h"

#include "picturebox.h"
#include "savedialog.h"
#include "skin.h"

#include <QAction>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

namespace qrpicture {
namespace {

bool encodePng(const QImage &picture, QByteArray *bytes, QString *error)
{
    QBuffer buffer(bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (writer.write(picture))
        return true;
    *error = writer.errorString();
    bytes->clear();
    return false;
}

} // namespace

QString fileName(const QString &link)
{
    constexpr qsizetype MaxStem = 64;
    const QStringList segments =
        QUrl(link).path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    QString stem;
    if (!segments.isEmpty()) {
        for (const QChar c : segments.constLast()) {
            const char16_t u = c.unicode();
            if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                u == u'-' || u == u'_')
                stem += c;
            if (stem.size() == MaxStem)
                break;
        }
    }
    return stem.isEmpty() ? QStringLiteral("qr.png") : QStringLiteral("qr-") + stem + u".png";
}

QByteArray png(const QImage &picture)
{
    QByteArray bytes;
    QString error;
    encodePng(picture, &bytes, &error);
    return bytes;
}

Failure save(const QImage &picture, const QString &path)
{
    QByteArray bytes;
    QString error;
    if (!encodePng(picture, &bytes, &error))
        return Failure::fileWrite(path, Failure::FileProblem::Other, error);
    return writeFileAtomically(path, bytes);
}

QMimeData *mimeData(const QImage &picture, const QString &link)
{
    auto *data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png(picture));
    data->setText(link);
    return data;
}

} // namespace qrpicture

QrPicture::QrPicture(PictureBox *box, QWidget *dialogParent)
    : QObject(dialogParent)
    , m_box(box)
    , m_chooseFile([dialogParent](const QString &suggestedPath) {
        return askSavePath(dialogParent, QStringLiteral("Сохранить картинку"), suggestedPath,
                           QStringLiteral("Картинки PNG"), QStringLiteral("*.png"));
    })
{
    setObjectName(QStringLiteral("qrPicture"));
    // Until a code comes, the box shows the program's logo.
    m_box->setAccessibleName(QStringLiteral("Логотип Brevora"));
    m_box->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_box, &QWidget::customContextMenuRequested, this, &QrPicture::showMenu);
    m_box->setDragData([this] { return dragData(); });
    m_box->installEventFilter(this);
}

bool QrPicture::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_box && event->type() == QEvent::ContextMenu)
        m_menuFromKeyboard =
            static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard;
    if (watched == m_box && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        if (!static_cast<QKeyEvent *>(event)->isAutoRepeat())
            Q_EMIT copyRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void QrPicture::showCode(const QImage &picture, const QString &link)
{
    m_box->resize(picture.size());
    m_box->setPicture(picture);
    m_link = link;
    m_box->setAccessibleName(QStringLiteral("QR-код"));
    m_box->setAccessibleDescription(link);
}

void QrPicture::markEarlier()
{
    if (!m_link.isEmpty())
        m_box->setAccessibleDescription(QStringLiteral("QR-код прежней ссылки: ") + m_link);
}

QMimeData *QrPicture::dragData() const
{
    return m_link.isEmpty() ? nullptr : qrpicture::mimeData(m_box->picture(), m_link);
}

QString QrPicture::suggestedPath() const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QDir(folder).filePath(qrpicture::fileName(m_link));
}

void QrPicture::showMenu(const QPoint &pos)
{
    // Made on first use: most sessions never open it. From the keyboard the
    // box asks at its middle.
    if (!m_menu) {
        m_menu = new QMenu(m_box);
        m_menu->setObjectName(QStringLiteral("pictureMenu"));
        // A window of its own: the skin's colours and the window's font are
        // not passed on to it.
        skin::applyPalette(m_menu);
        m_menu->setFont(m_box->window()->font());
        m_menu->addAction(QStringLiteral("Копировать картинку"), this, &QrPicture::copyRequested)
            ->setObjectName(QStringLiteral("copyPictureAction"));
        m_saveAction =
            m_menu->addAction(QStringLiteral("Сохранить картинку как…"), this, &QrPicture::save);
        m_saveAction->setObjectName(QStringLiteral("savePictureAction"));
    }
    // The logo is no QR code of anything; it can only be copied, as a click does.
    m_saveAction->setEnabled(!m_link.isEmpty());
    m_menu->popup(m_box->mapToGlobal(pos));
    // Opened from the keyboard, the menu starts on its first entry, as a
    // menu key's menu does elsewhere; a screen reader then hears the menu
    // open, with that entry.
    if (m_menuFromKeyboard)
        m_menu->setActiveAction(m_menu->actions().constFirst());
}

void QrPicture::save()
{
    if (m_link.isEmpty())
        return;
    // What was shown when the user chose to save is what gets written: the
    // file dialog runs its own event loop, and a command may end under it.
    const QImage picture = m_box->picture();
    const QPointer<QrPicture> alive(this);
    const QString path = m_chooseFile(suggestedPath());
    if (!alive || path.isEmpty())
        return;
    if (const Failure failure = qrpicture::save(picture, path); failure.isFailure())
        Q_EMIT failed(failure);
}
