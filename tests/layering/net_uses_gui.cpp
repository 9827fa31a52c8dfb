// Must not build: the HTTP engine moves bytes; pictures are core's and the job's.
#include <QImage>
