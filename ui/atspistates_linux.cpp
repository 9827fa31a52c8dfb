/*
 * Builds AT-SPI StateChanged signals by hand and sends them over the bridge's named bus
 * connection. tellAtSpiStates finds the object's path from Qt's unique id, reads its present state
 * and sends one signal for each changed state name; send packs each signal's arguments.
 */
#include "atspistates.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {

// The bridge's names: its connection to the accessibility bus and the
// objects' paths there.
const QString BridgeConnection = QStringLiteral("a11y");
const QString ObjectPathPrefix = QStringLiteral("/org/a11y/atspi/accessible/");

void send(const QDBusConnection &bus, const QString &path, const QString &state, bool on)
{
    // The body carries the state name, 1 or 0 for on or off, a zero detail, a variant holding
    // zero, and the application as this connection's unique bus name plus the root object's path.
    QDBusMessage signal = QDBusMessage::createSignal(
        path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"));
    QDBusArgument application;
    application.beginStructure();
    application << bus.baseService() << QDBusObjectPath(ObjectPathPrefix + QStringLiteral("root"));
    application.endStructure();
    signal << state << int(on) << 0 << QVariant::fromValue(QDBusVariant(0))
           << QVariant::fromValue(application);
    bus.send(signal);
}

} // namespace

void tellAtSpiStates(QAccessibleInterface *accessible, QAccessible::State changed)
{
    if (!accessible || !QAccessible::isActive())
        return;
    const QDBusConnection bus(BridgeConnection);
    if (!bus.isConnected())
        return;
    const QString path = ObjectPathPrefix + QString::number(QAccessible::uniqueId(accessible));
    const QAccessible::State now = accessible->state();
    // Read-only and editable are two sides of one change, so both go out with their present
    // values.
    if (changed.readOnly) {
        send(bus, path, QStringLiteral("read-only"), now.readOnly);
        send(bus, path, QStringLiteral("editable"), now.editable);
    }
    if (changed.busy)
        send(bus, path, QStringLiteral("busy"), now.busy);
}
