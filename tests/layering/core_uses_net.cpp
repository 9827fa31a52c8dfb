// Must not build: core does no network I/O; the HTTP engine sits above it.
#include "httpclient.h"
