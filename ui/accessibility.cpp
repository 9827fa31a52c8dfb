#include "accessibility.h"

#include "linklabel.h"
#include "mainwindow.h"
#include "picturebox.h"

#include <QAccessibleWidget>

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

QAccessibleInterface *make(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String(LinkLabel::staticMetaObject.className()))
        return new PressableAccessible(widget, QAccessible::Link);
    if (className == QLatin1String(PictureBox::staticMetaObject.className()))
        return new PressableAccessible(widget, static_cast<PictureBox *>(widget)->accessibleRole());
    // A frameless top level is otherwise a client area with no window.
    if (className == QLatin1String(MainWindow::staticMetaObject.className()) && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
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
