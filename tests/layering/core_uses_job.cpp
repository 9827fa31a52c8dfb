// Must not build: core knows nothing above it.
#include "shortener.h"
