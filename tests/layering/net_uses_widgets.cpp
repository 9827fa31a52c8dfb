// Must not build: the net layer has no widgets.
#include <QWidget>
