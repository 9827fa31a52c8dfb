/*
 * Finds no other copies, so the empty list leaves placement centred.
 */
#include "windowplace.h"

QList<QPoint> otherCopies(const QString &)
{
    return {};
}
