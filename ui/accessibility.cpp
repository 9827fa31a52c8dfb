#include "accessibility.h"

#include "announcer.h"
#include "buttonedit.h"
#include "glowlabel.h"
#include "linklabel.h"
#include "mainwindow.h"
#include "picturebox.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>

namespace accessibility {
namespace {

// A widget that does something when pressed: a link or a clickable picture.
// Qt's own interface offers only the focus; this adds what a click does and,
// where the widget has a menu of its own, opening it.
class PressableAccessible : public QAccessibleWidget, public QAccessibleImageInterface
{
public:
    PressableAccessible(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {}

    // A picture's role may be set after its interface was first made.
    QAccessible::Role role() const override
    {
        if (const auto *box = qobject_cast<const PictureBox *>(widget()))
            return box->accessibleRole();
        return QAccessibleWidget::role();
    }

    QString text(QAccessible::Text t) const override
    {
        // A link's words are its name unless it has been given another.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (const auto *label = qobject_cast<const LinkLabel *>(widget()))
                return label->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.linked = role() == QAccessible::Link;
        return st;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ImageInterface && role() == QAccessible::Graphic)
            return static_cast<QAccessibleImageInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        names.prepend(pressAction());
        if (hasMenu())
            names.append(showMenuAction());
        return names;
    }

    QStringList keyBindingsForAction(const QString &name) const override
    {
        if (name == pressAction())
            return {QStringLiteral("Return"), QStringLiteral("Space")};
        if (name == showMenuAction() && hasMenu())
            return {QStringLiteral("Menu"), QStringLiteral("Shift+F10")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

    void doAction(const QString &name) override
    {
        if (!widget()->isEnabled())
            return;
        if (name == pressAction()) {
            if (auto *label = qobject_cast<LinkLabel *>(widget()))
                label->activate();
            else if (auto *box = qobject_cast<PictureBox *>(widget()))
                box->click();
        } else if (name == showMenuAction() && hasMenu()) {
            if (auto *box = qobject_cast<PictureBox *>(widget()))
                box->requestContextMenu();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

    // The picture's own words: what it shows, which is its description.
    QString imageDescription() const override { return text(QAccessible::Description); }
    QSize imageSize() const override { return widget()->size(); }
    QPoint imagePosition() const override { return widget()->mapToGlobal(QPoint(0, 0)); }

private:
    bool hasMenu() const
    {
        return qobject_cast<const PictureBox *>(widget()) &&
               (widget()->contextMenuPolicy() == Qt::CustomContextMenu ||
                widget()->contextMenuPolicy() == Qt::ActionsContextMenu);
    }
};

// The window's two fields. Qt 6.4's own interface gives each character an
// empty run of text attributes, from which Orca builds the line one
// character short ("…/s000" for "…/s0001"); here the whole text is one run.
// A field's hint is what its button does, so it is not the field's
// description.
class LineEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface
{
public:
    explicit LineEditAccessible(QLineEdit *edit)
        : QAccessibleWidget(edit, QAccessible::EditableText)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return edit()->text();
        if (t == QAccessible::Description)
            return edit()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }

    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        if (!edit()->isReadOnly())
            edit()->setText(text);
    }

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.readOnly = edit()->isReadOnly();
        st.editable = !st.readOnly;
        st.selectableText = true;
        return st;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !edit()->hasSelectedText())
            return;
        *startOffset = edit()->selectionStart();
        *endOffset = *startOffset + edit()->selectionLength();
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            edit()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            edit()->setSelection(startOffset, endOffset - startOffset);
    }

    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }

    QString text(int startOffset, int endOffset) const override
    {
        if (startOffset > endOffset)
            return {};
        return edit()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(edit()->text().size()); }

    // Measured from the caret, which the field places itself: the text
    // before it may be scrolled out of sight.
    QRect characterRect(int offset) const override
    {
        const QString all = edit()->text();
        if (offset < 0 || offset >= all.size())
            return {};
        // The field reports a band around the caret, the caret in its middle.
        const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QFontMetrics metrics(edit()->font());
        const int x = caret.left() + (caret.width() + 1) / 2 +
                      metrics.horizontalAdvance(all.left(offset)) -
                      metrics.horizontalAdvance(all.left(edit()->cursorPosition()));
        return {edit()->mapToGlobal(QPoint(x, caret.y())),
                QSize(metrics.horizontalAdvance(all.at(offset)), caret.height())};
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        edit()->setCursorPosition(endIndex);
        edit()->setCursorPosition(startIndex);
    }

    // No attributes of its own, the same over the whole text.
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        Q_UNUSED(offset);
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // What a screen reader may change; nothing while the field is read-only.
    void deleteText(int startOffset, int endOffset) override
    {
        replaceText(startOffset, endOffset, {});
    }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        if (edit()->isReadOnly() || startOffset < 0 || startOffset > endOffset)
            return;
        edit()->setText(edit()->text().replace(startOffset, endOffset - startOffset, text));
    }

private:
    QLineEdit *edit() const { return static_cast<QLineEdit *>(widget()); }
};

// The window is busy while a command runs.
class WindowAccessible : public QAccessibleWidget
{
public:
    explicit WindowAccessible(MainWindow *window)
        : QAccessibleWidget(window, QAccessible::Window)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.busy = static_cast<const MainWindow *>(widget())->isCommandRunning();
        return st;
    }
};

// The glowing line is text, drawn by hand.
class GlowLabelAccessible : public QAccessibleWidget
{
public:
    explicit GlowLabelAccessible(GlowLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const GlowLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *make(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    const auto is = [&className](const QMetaObject &type) {
        return className == QLatin1String(type.className());
    };
    if (is(LinkLabel::staticMetaObject))
        return new PressableAccessible(widget, QAccessible::Link);
    if (is(PictureBox::staticMetaObject))
        return new PressableAccessible(widget, static_cast<PictureBox *>(widget)->accessibleRole());
    // A frameless top level is otherwise a client area with no window.
    if (is(MainWindow::staticMetaObject) && widget->isWindow())
        return new WindowAccessible(static_cast<MainWindow *>(widget));
    if (is(GlowLabel::staticMetaObject))
        return new GlowLabelAccessible(static_cast<GlowLabel *>(widget));
    if (is(Announcer::staticMetaObject))
        return new QAccessibleWidget(widget, QAccessible::Notification);
    // The window's own fields; the line edits of the file dialog keep Qt's.
    if ((is(ButtonEdit::staticMetaObject) || is(QLineEdit::staticMetaObject)) &&
        qobject_cast<MainWindow *>(widget->window()))
        return new LineEditAccessible(static_cast<QLineEdit *>(widget));
    return nullptr;
}

} // namespace

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(make);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace accessibility
