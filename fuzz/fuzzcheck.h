#pragma once

#include <QChar>
#include <QString>

#include <cstdio>
#include <cstdlib>

// Invariant failures abort so libFuzzer saves the input as a crash; the
// offending string is printed with every non-ASCII or invisible unit escaped.
[[noreturn]] inline void fuzzFail(const char *what, const QString &value)
{
    std::fprintf(stderr, "\nINVARIANT BROKEN: %s\nvalue (%lld units): ", what,
                 static_cast<long long>(value.size()));
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F)
            std::fputc(static_cast<int>(u), stderr);
        else
            std::fprintf(stderr, "\\u%04X", static_cast<unsigned>(u));
    }
    std::fputc('\n', stderr);
    std::abort();
}

inline void fuzzCheck(bool ok, const char *what, const QString &value = {})
{
    if (!ok)
        fuzzFail(what, value);
}

// Calls f(codePoint) for every code point; a lone surrogate is passed as is,
// so callers can see it (toUcs4() would turn it into U+FFFD).
template <typename F> void forEachCodePoint(const QString &s, F f)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, s.at(i + 1)));
            ++i;
        } else {
            f(char32_t(c.unicode()));
        }
    }
}

inline bool isLoneSurrogate(char32_t ucs4)
{
    return ucs4 >= 0xD800 && ucs4 <= 0xDFFF;
}
