// Must not build: the job knows no window.
#include "mainwindow.h"
