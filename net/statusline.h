#pragma once

#include <QByteArray>
#include <QString>

// The status line of an HTTP answer, as the client reads it. Pure functions:
// they see only bytes.

// The status code of an answer's first line, read strictly as HTTP/1.1
// writes it: "HTTP/" digit "." digit, one space, three digits from 100 to
// 599, then either nothing, one space, or one space and a reason of tabs,
// spaces, visible ASCII and bytes from 0x80 up. 0 when the line is not of
// that form. The line comes without its line break.
int statusCodeOf(const QByteArray &statusLine);

// The message of a failed status: the status line as received, e.g.
// "HTTP/1.0 404 Not Found". The reason phrase comes from the server, so it is
// cut short and stripped of control and direction-changing characters before
// anyone shows it.
QString statusLineMessage(const QByteArray &statusLine);
