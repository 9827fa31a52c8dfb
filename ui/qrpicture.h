#pragma once

#include "failure.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

class PictureBox;
class QAction;
class QMenu;
class QMimeData;
class QPoint;
class QWidget;

namespace qrpicture {

// "qr-AbC12.png" for https://sho.rt/AbC12: the last segment of the link's
// path, kept to ASCII letters, digits, "-" and "_" and to 64 of them, so it
// is a safe name on any file system; "qr.png" when nothing is left.
QString fileName(const QString &link);
// The picture as PNG, encoded by Qt; empty if it cannot be.
QByteArray png(const QImage &picture);
// Writes the picture as PNG to path, atomically: the old file stays until
// the new one is whole, and a failure leaves no partial file. FileWrite
// names the path and the system's reason.
Failure save(const QImage &picture, const QString &path);
// What a drag of the picture carries: the PNG and the link as text.
QMimeData *mimeData(const QImage &picture, const QString &link);

} // namespace qrpicture

// The QR picture beyond a left click: a menu to copy or save it, a drag that
// carries it out, and what a screen reader says of it. It keeps the link the
// shown picture encodes, which the short-link field may no longer hold (the
// user edited it, or a later command got a link but no picture).
//
// The keyboard has the same: Tab reaches the picture, Ctrl+C on it copies it
// as a click does, and the Menu key or Shift+F10 opens the menu at its
// middle. Only Tab gives it the focus: taking it on a click would pull the
// caret out of the input field on every copy.
class QrPicture final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QrPicture)

public:
    // Asks the user where to save, starting from the suggested path; the
    // path chosen, or empty when cancelled. Confirming the replacement of an
    // existing file is its part.
    using SaveFileChooser = std::function<QString(const QString &suggestedPath)>;

    // dialogParent is the window the file dialog belongs to.
    QrPicture(PictureBox *box, QWidget *dialogParent);

    // A QR code has come for the link.
    void showCode(const QImage &picture, const QString &link);
    // A command has ended without a code of its own: the one shown, if any,
    // is an earlier link's, and says so to screen readers.
    void markEarlier();
    // The link of the shown QR code; empty while the logo is shown.
    QString link() const { return m_link; }
    // What a drag carries now; nothing while the logo is shown.
    QMimeData *dragData() const;
    // Where the file dialog starts: the Pictures folder (the home folder if
    // there is none) and fileName's name.
    QString suggestedPath() const;

    void setSaveFileChooser(SaveFileChooser chooser) { m_chooseFile = std::move(chooser); }

Q_SIGNALS:
    // The menu's copy or Ctrl+C, the same as a left click.
    void copyRequested();
    void failed(const Failure &failure);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showMenu(const QPoint &pos);
    bool m_menuFromKeyboard = false;
    void save();

    PictureBox *m_box;
    QMenu *m_menu = nullptr; // made at the first right click
    QAction *m_saveAction = nullptr;
    QString m_link;
    SaveFileChooser m_chooseFile;
};
