// Must not build: the net layer knows nothing above it.
#include "shortener.h"
