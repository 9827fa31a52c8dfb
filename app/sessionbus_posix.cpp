#include "sessionbus.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

void keepSessionBusFromAutolaunching()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    // A systemd user session's bus, which libdbus finds there by itself.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return;
    // An address of no transport: connecting fails at once, and nothing is
    // launched. GLib, inside the GTK platform theme, reads it the same way.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArrayLiteral("disabled:"));
}
