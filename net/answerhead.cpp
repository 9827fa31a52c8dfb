#include "answerhead.h"

#include "statusline.h"

AnswerHead::Line AnswerHead::read(QByteArray line)
{
    using Kind = Failure::Kind;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (m_statusExpected) {
        // A new answer begins; an interim one left nothing that counts.
        m_statusExpected = false;
        m_status = statusCodeOf(line);
        if (m_status == 0) {
            m_failure = Kind::BadStatusLine;
            return Line::Refused;
        }
        m_statusLine = line;
        m_location.clear();
        m_contentType.clear();
        m_length.reset();
        return Line::Status;
    }
    if (m_done) {
        // Trailers, after a chunked body: they change neither where the
        // body ended nor how its text reads.
        return Line::Field;
    }
    if (!line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return Line::Field;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "location") {
            m_location = value;
        } else if (name == "content-type") {
            m_contentType = value;
        } else if (name == "content-length" && !addContentLength(m_length, value)) {
            m_failure = Kind::BadLength;
            return Line::Refused;
        } else if (name == "transfer-encoding") {
            m_codings.add(value);
        }
        return Line::Field;
    }
    // The blank line: the end of an answer's head.
    if (m_status < 200) {
        m_statusExpected = true;
        m_statusLine.clear();
        return Line::Field;
    }
    m_done = true;
    return Line::End;
}

HeadVerdict judgeHead(const HeadFacts &facts)
{
    using Kind = Failure::Kind;
    const bool success = isSuccess(facts.status);
    const QString codings = QString::fromLatin1(facts.codings->text());
    if (facts.end == BodyEnd::Unclear)
        return {Failure(Kind::UnclearFraming, codings)};
    if (success && !facts.codings->readable())
        return {Failure(Kind::BadCoding, codings)};
    if (facts.status == 206) {
        // Never asked for: a piece of something is not the answer.
        return {Kind::PartialAnswer};
    }
    if (success && facts.end == BodyEnd::Close && facts.overTls && !facts.closeNotifyWatched)
        return {Kind::LengthUnknown};
    if (success && facts.declared > facts.maxBody)
        return {Failure(Kind::BodyTooLarge, {}, facts.maxBody)};
    if (!success && facts.declared > facts.maxDropped)
        return {{}, true};
    return {};
}
