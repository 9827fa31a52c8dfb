#include "printrun.h"

#include "addresstext.h"
#include "errorbox.h"
#include "failure.h"
#include "linereader.h"
#include "qrdrawing.h"
#include "savefile.h"
#include "shortener.h"
#include "standardstreams.h"

#include <QCoreApplication>

#include <optional>
#include <variant>

namespace cli {
namespace {

// One line on standard error: what it is about, and the failure's words.
void sayAbout(const QString &about, const Failure &failure)
{
    streams::writeText(stderr, about + QStringLiteral(": ") +
                                   escapeControls(errorBoxText({failureText(failure)})) +
                                   QLatin1Char('\n'));
}

bool isNoWebAddress(const Failure &failure)
{
    using Kind = Failure::Kind;
    return failure.kind == Kind::AddressLocal || failure.kind == Kind::AddressOtherScheme ||
           failure.kind == Kind::AddressNoScheme;
}

// One address after another, from the command line or standard input.
class PrintRun final : public QObject
{
public:
    PrintRun(const Options &options, const ServiceConfiguration &services)
        : m_shortener(services)
        , m_addresses(options.addresses)
        , m_qrFile(options.qrFile)
        , m_qrToStandardOutput(options.qrToStandardOutput)
    {
        if (options.readsStandardInput()) {
            m_addresses.clear();
            // Percent-encoding never shrinks: a line longer than any request
            // may carry is refused as soon as it is.
            m_stdin.emplace(streams::readInput, Shortener::MaxEncodedAddress);
        }
        connect(&m_shortener, &Shortener::linkReady, this, &PrintRun::printLink);
        m_shortener.setVerifying(options.verify);
        connect(&m_shortener, &Shortener::pictureReady, this,
                [this](const QImage &picture, const QByteArray &png) { save(picture, png); });
        connect(&m_shortener, &Shortener::failed, this,
                [this](const Failure &failure) { report(printable(m_current), failure); });
        connect(&m_shortener, &Shortener::finished, this, &PrintRun::onFinished,
                Qt::QueuedConnection);
    }

    void next()
    {
        if (m_stopped)
            return;
        for (;;) {
            QByteArray address;
            if (!m_stdin) {
                if (m_addresses.isEmpty())
                    return stop(m_failed ? 1 : 0);
                address = m_addresses.takeFirst();
            } else {
                LineReader::Line line = m_stdin->next();
                if (std::holds_alternative<LineReader::End>(line))
                    return stop(m_failed ? 1 : 0);
                if (const auto *error = std::get_if<LineReader::ReadError>(&line)) {
                    say(Failure(Failure::Kind::InputRead, streams::reason(error->error)));
                    return stop(1);
                }
                if (std::holds_alternative<LineReader::BrokenUtf16>(line)) {
                    say(Failure(Failure::Kind::InputRead,
                                QStringLiteral("текст в UTF-16 повреждён: половина суррогатной "
                                               "пары без пары или лишний последний байт")));
                    return stop(1);
                }
                ++m_lineNumber;
                if (const auto *tooLong = std::get_if<LineReader::TooLong>(&line)) {
                    report(printable(tooLong->start) + QChar(u'…'),
                           Failure(Failure::Kind::AddressLineTooLong, {},
                                   Shortener::MaxEncodedAddress));
                    if (!printLine({}))
                        return;
                    continue;
                }
                address = std::get<QByteArray>(std::move(line));
                // A blank line keeps its place in the output, empty too, so
                // the links line up with the lines they came from; only
                // ASCII blanks count, so a line of anything else is still
                // sent or reported.
                if (address.trimmed().isEmpty()) {
                    if (!printLine({}))
                        return;
                    continue;
                }
            }
            std::optional<QString> text = exactText(address);
            if (!text && m_stdin)
                text = streams::consoleText(address);
            if (!text) {
                report(printable(address), notText(address));
                if (m_stdin && !printLine({}))
                    return;
                continue;
            }
            m_linkPrinted = false;
            m_current = *text;
            // From outside: only a web address leaves the machine.
            m_shortener.start(m_current,
                              m_qrFile.isEmpty() && !m_qrToStandardOutput
                                  ? Shortener::Steps::LinkOnly
                                  : Shortener::Steps::LinkAndPicture,
                              Shortener::AddressSource::Given);
            return;
        }
    }

private:
    // A line of standard input that gave no link still gives its line.
    void onFinished()
    {
        if (m_stdin && !m_linkPrinted && !m_stopped && !printLine({}))
            return;
        next();
    }

    // One line on standard output; false when it could not be written, which
    // ends the run: the rest would be lost too.
    bool printLine(const QString &line)
    {
        if (const int error = streams::writeExact(stdout, line + QLatin1Char('\n'))) {
            say(Failure(Failure::Kind::OutputWrite, streams::reason(error)));
            stop(1);
            return false;
        }
        return true;
    }

    void printLink(const QString &link)
    {
        // Standard output belongs to the picture alone, and the link is
        // still said: on standard error, where a message that cannot be
        // written has nowhere else to go either.
        // A link that could not be said there is lost all the same: the
        // picture still goes out, and the run fails.
        if (m_qrToStandardOutput) {
            if (streams::writeExact(stderr, link + QLatin1Char('\n')) != 0)
                m_failed = true;
            return;
        }
        // Each line as it is known, so a pipe sees progress.
        m_linkPrinted = true;
        printLine(link);
    }

    void save(const QImage &picture, const QByteArray &png)
    {
        // A person at a terminal gets a code to scan, not PNG bytes; a pipe
        // or a file still gets the picture as sent.
        if (m_qrToStandardOutput && streams::isTerminal(stdout)) {
            const QrModules code = readQrModules(darkPoints(picture));
            if (code.failure.isFailure()) {
                report(printable(m_current), code.failure);
                return;
            }
            // Wrapped lines scan as nothing: a drawing too wide is not drawn.
            if (const Failure tooWide = terminalFit(code.rows, streams::terminalColumns(stdout));
                tooWide.isFailure()) {
                report(printable(m_current), tooWide);
                return;
            }
            if (const int error = streams::writeText(stdout, halfBlockDrawing(code.rows))) {
                say(Failure(Failure::Kind::OutputWrite, streams::reason(error)));
                stop(1);
            }
            return;
        }
        if (m_qrToStandardOutput) {
            if (const int error = streams::write(stdout, png)) {
                say(Failure(Failure::Kind::OutputWrite, streams::reason(error)));
                stop(1);
            }
            return;
        }
        if (const Failure failure = writeFileAtomically(m_qrFile, png); failure.isFailure())
            report(printable(m_current), failure);
    }

    // A failure of one address; the run goes on with the next. A line of
    // standard input is named by its number too.
    void report(const QString &shownAddress, const Failure &failure)
    {
        m_failed = true;
        const QString where = m_stdin ? QStringLiteral("строка %1: ").arg(m_lineNumber) : QString();
        sayAbout(where + shownAddress, failure);
    }

    // A failure of the run itself.
    static void say(const Failure &failure) { sayAbout(QStringLiteral("brevora"), failure); }

    void stop(int status)
    {
        m_stopped = true;
        QCoreApplication::exit(status);
    }

    Shortener m_shortener;
    QList<QByteArray> m_addresses;
    std::optional<LineReader> m_stdin;
    QString m_qrFile;
    bool m_qrToStandardOutput = false;
    QString m_current;
    qint64 m_lineNumber = 0; // of standard input
    bool m_linkPrinted = false;
    bool m_failed = false;
    bool m_stopped = false;
};

} // namespace

int runPrint(const Options &options, const ServiceConfiguration &services)
{
    // An argument that is no web address (a path a file manager handed
    // over, a name that exists here, another scheme, none) is a wrong call:
    // each is said, and nothing is sent, not even the good ones before it.
    if (!options.readsStandardInput()) {
        bool refused = false;
        for (const QByteArray &bytes : options.addresses) {
            const std::optional<QString> text = exactText(bytes);
            if (!text)
                continue; // said in its turn, as every address that is not text
            const Failure failure = Shortener::checkAddress(*text, Shortener::AddressSource::Given);
            if (isNoWebAddress(failure)) {
                sayAbout(printable(*text), failure);
                refused = true;
            }
        }
        if (refused)
            return 2;
    }
    PrintRun run(options, services);
    QMetaObject::invokeMethod(&run, &PrintRun::next, Qt::QueuedConnection);
    return QCoreApplication::exec();
}

} // namespace cli
