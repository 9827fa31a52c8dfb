// Must not build: core has no widgets.
#include <QWidget>
