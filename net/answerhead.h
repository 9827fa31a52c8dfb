#pragma once

#include "answerframing.h"
#include "failure.h"

#include <QByteArray>
#include <QList>

#include <optional>

// The head of one transfer's answer, read line by line as libcurl's header
// callback hands it over, interim (1xx) answers skipped, and what becomes of
// the answer once its head is done. Pure.
class AnswerHead
{
public:
    enum class Line {
        Status,  // an answer's status line
        Field,   // a field, or a trailer after the body
        End,     // the blank line that ends the final answer's head
        Refused, // see failure()
    };
    // One line, its line end included.
    Line read(QByteArray line);

    Failure failure() const { return m_failure; }
    bool statusSeen() const { return !m_statusLine.isEmpty(); } // of the answer being read
    bool done() const { return m_done; }
    int status() const { return m_status; }
    QByteArray statusLine() const { return m_statusLine; }
    QByteArray location() const { return m_location; }
    QByteArray contentType() const { return m_contentType; }
    // Interim answers' too: libcurl keeps their "chunked" mark.
    const TransferCodings &codings() const { return m_codings; }

private:
    bool m_statusExpected = true; // the next line starts an answer
    bool m_done = false;
    int m_status = 0;
    QByteArray m_statusLine;
    QByteArray m_location;
    QByteArray m_contentType;
    std::optional<qint64> m_length; // only to refuse lengths that differ
    QList<QByteArray> m_fieldsSeen; // of those that may come once, in lower case
    TransferCodings m_codings;
    Failure m_failure;
};

inline bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

// What becomes of an answer whose head is done.
struct HeadVerdict
{
    Failure failure;       // refused as it stands
    bool dropBody = false; // not a success, and its body too large to read and drop
};

struct HeadFacts
{
    int status = 0;
    const TransferCodings *codings = nullptr;
    BodyEnd end = BodyEnd::None;
    qint64 declared = -1;  // the length, when the body ends by it
    qint64 maxBody = 0;    // of a success
    qint64 maxDropped = 0; // of any other answer, read and dropped
    bool overTls = false;
    bool closeNotifyWatched = false; // the TLS library lets the client see it
};

HeadVerdict judgeHead(const HeadFacts &facts);
