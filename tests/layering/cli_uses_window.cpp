// Must not build: the command line runs without any window.
#include "mainwindow.h"
