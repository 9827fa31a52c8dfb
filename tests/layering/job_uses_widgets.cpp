// Must not build: the job has no widgets.
#include <QWidget>
