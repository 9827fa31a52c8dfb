/*
 * Turns Enter into a click through an event filter that the button owns, so the filter is deleted
 * with the button.
 */
#include "clicks.h"

#include "keys.h"

#include <QAbstractButton>

namespace {

class EnterPresses final : public QObject
{
    Q_DISABLE_COPY_MOVE(EnterPresses)

public:
    explicit EnterPresses(QAbstractButton *button)
        : QObject(button)
        , m_button(button)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (isEnterKey(key)) {
                // A repeat is swallowed without a click, so a held key presses the button only
                // once.
                if (!key->isAutoRepeat())
                    m_button->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractButton *m_button;
};

} // namespace

void pressOnEnter(QAbstractButton *button)
{
    button->installEventFilter(new EnterPresses(button));
}
