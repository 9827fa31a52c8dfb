// Must not build: the job knows no window.
#include "Unit1.h"
