#pragma once

#include "services.h"

// The configuration as the environment gives it: BREVORA_SHORTENER_URL and
// BREVORA_QR_URL (unset: production), BREVORA_EXTRA_CA_CERTS.
ServiceConfiguration configurationFromEnvironment();
