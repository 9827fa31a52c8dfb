#pragma once

#include "curlhandles.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The authorities a handle trusts: the system's, and those of a PEM file
// beside them (none when extraCaFile is empty). False when libcurl refused
// a setting.
bool setTrust(CurlEasy &easy, const curl_version_info_data &info, const QString &extraCaFile);

// Where the TLS library takes no folder of authorities (Schannel), what
// setTrust gives it: nullopt for the system's store alone, or the PEM
// bundle handed over as CURLOPT_CAINFO_BLOB, which libcurl then trusts
// instead of the system's store. Read afresh, as setTrust reads it.
std::optional<QByteArray> authorityBundle(const curl_version_info_data &info,
                                          const QString &extraCaFile);
