#pragma once

#include "curlhandles.h"

#include <QString>

// The authorities a handle trusts: the system's, and those of a PEM file
// beside them (none when extraCaFile is empty). False when libcurl refused
// a setting.
bool setTrust(CurlEasy &easy, const curl_version_info_data &info, const QString &extraCaFile);
