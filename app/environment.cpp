/*
 * Builds the service configuration from three environment variables: the shortener and QR bases
 * are read as raw bytes, each passed along with its production base, while the extra CA file path
 * is read as text.
 */
#include "environment.h"

#include <QByteArray>
#include <QString>

ServiceConfiguration configurationFromEnvironment()
{
    ServiceConfiguration configuration;
    configuration.shortener = services::baseFromText(qgetenv("BREVORA_SHORTENER_URL"),
                                                     services::productionShortenerBase());
    configuration.qr =
        services::baseFromText(qgetenv("BREVORA_QR_URL"), services::productionQrBase());
    // As the system names files: Windows keeps its environment in UTF-16.
    configuration.extraCaFile = qEnvironmentVariable("BREVORA_EXTRA_CA_CERTS");
    return configuration;
}
