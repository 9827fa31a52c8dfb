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
        m_fieldsSeen.clear();
        return Line::Status;
    }
    if (m_done) {
        // Trailers, after a chunked body: they change neither where the
        // body ended nor how its text reads.
        return Line::Field;
    }
    if (!line.isEmpty()) {
        // A folded line (RFC 9112 section 5.2), or white space between a
        // name and its colon (5.1): one reader takes the line for a field
        // of its own name, another for part of the one before or for
        // nothing, so what the answer says depends on who reads it.
        if (line.front() == ' ' || line.front() == '\t') {
            m_failure = Kind::MalformedField;
            return Line::Refused;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return Line::Field;
        const QByteArray written = line.left(colon);
        if (written.back() == ' ' || written.back() == '\t') {
            m_failure = Kind::MalformedField;
            return Line::Refused;
        }
        const QByteArray name = written.toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // The fields read here hold one value each; with two, libcurl, a
        // browser and this reader may each take another.
        for (const char *single :
             {"Location", "Content-Length", "Transfer-Encoding", "Content-Type"}) {
            if (name != QByteArray(single).toLower())
                continue;
            if (m_fieldsSeen.contains(name)) {
                m_failure = Failure(Kind::DuplicateField, QString::fromLatin1(single));
                return Line::Refused;
            }
            m_fieldsSeen.append(name);
        }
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
