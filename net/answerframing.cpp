#include "answerframing.h"

#include <QList>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isSpace(char c)
{
    return isBlank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

// As Curl_build_unencoding_stack splits a list: blanks and commas before a
// name are skipped, the name runs to the next comma, trailing white space
// dropped. So "chunked;q=1" is one name, not "chunked".
void TransferCodings::add(const QByteArray &value)
{
    if (!m_text.isEmpty())
        m_text += ", ";
    m_text += value.trimmed();
    qsizetype i = 0;
    while (i < value.size()) {
        while (i < value.size() && (isBlank(value.at(i)) || value.at(i) == ','))
            ++i;
        const qsizetype start = i;
        qsizetype length = 0;
        for (; i < value.size() && value.at(i) != ','; ++i)
            if (!isSpace(value.at(i)))
                length = i - start + 1;
        if (length == 0)
            continue;
        ++m_count;
        const QByteArray name = value.mid(start, length);
        m_lastIsChunked = name.compare("chunked", Qt::CaseInsensitive) == 0;
        if (m_lastIsChunked)
            ++m_chunkedCount;
        else if (name.compare("identity", Qt::CaseInsensitive) != 0)
            ++m_otherCount;
    }
}

BodyEnd bodyEnd(int status, const TransferCodings &codings, qint64 curlLength)
{
    if (status == 204 || status == 304)
        return BodyEnd::None;
    if (codings.dechunked())
        return codings.chunkedOnlyLast() ? BodyEnd::Chunks : BodyEnd::Unclear;
    // Any other coding makes libcurl drop the length and read to the close.
    if (curlLength >= 0 && !codings.present())
        return BodyEnd::Length;
    return BodyEnd::Close;
}

bool bodyIsWhole(BodyEnd end, bool overTls, bool closeNotifyOnItsConnection)
{
    switch (end) {
    case BodyEnd::None:
    case BodyEnd::Length:
    case BodyEnd::Chunks:
        return true;
    case BodyEnd::Close:
        return !overTls || closeNotifyOnItsConnection;
    case BodyEnd::Unclear:
        return false;
    }
    return false;
}

bool addContentLength(std::optional<qint64> &length, const QByteArray &value)
{
    for (const QByteArray &item : value.split(',')) {
        QByteArray digits = item.trimmed();
        if (digits.isEmpty())
            return false;
        for (const char c : digits)
            if (c < '0' || c > '9')
                return false;
        while (digits.size() > 1 && digits.startsWith('0'))
            digits.remove(0, 1);
        if (digits.size() > 18) // past what a 64-bit count holds
            return false;
        const qint64 number = digits.toLongLong();
        if (length && *length != number)
            return false;
        length = number;
    }
    return true;
}
