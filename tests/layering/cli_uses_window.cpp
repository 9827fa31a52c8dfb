// Must not build: the command line runs without any window.
#include "Unit1.h"
