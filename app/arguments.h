#pragma once

#include <QByteArray>
#include <QList>

// The program's arguments as bytes, its own name first, each whole as the
// user wrote it: UTF-8 on Windows, read from the wide command line; as the
// system passed them elsewhere.
QList<QByteArray> commandLineArguments(int argc, char *argv[]);
