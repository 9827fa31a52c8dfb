#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QMimeData;
class QWidget;

// Web addresses dropped on the window from other programs: a browser's
// address bar, a link on a page, an address in a text. Exactly one http or
// https address is taken; anything else is refused while it is still being
// dragged, so the pointer shows it cannot be dropped.
class AddressDrop final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddressDrop)

public:
    // Drops anywhere on the window; the text fields inside it, which take
    // text drops of their own, hand drags from other programs on to it.
    AddressDrop(QWidget *window, const QList<QWidget *> &textFields);

    // While a command runs a drop is refused, as a second press is ignored;
    // so it is while a box or dialog is open.
    void setAccepting(bool accepting) { m_accepting = accepting; }

    // The one http or https address the data holds, as given.
    static std::optional<QString> address(const QMimeData *data);

Q_SIGNALS:
    void dropped(const QString &address);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    QList<QWidget *> m_fields;
    bool m_accepting = true;
};
