/*
 * Copies each argv entry unchanged, as bytes, keeping the program's name first.
 */
#include "arguments.h"

QList<QByteArray> commandLineArguments(int argc, char *argv[])
{
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}
