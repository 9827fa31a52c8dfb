#include "commandstatus.h"

#include "announcer.h"
#include "waiting.h"

#include <QLabel>
#include <QTimer>

namespace {

// The QR picture follows the link within a moment as a rule; its words then
// join the link's. No longer than this, so the link is heard promptly.
constexpr int LinkHeldMs = 800;

} // namespace

CommandStatus::CommandStatus(QLabel *line, Announcer *announcer, QObject *parent)
    : QObject(parent)
    , m_line(line)
    , m_announcer(announcer)
    , m_tick(new QTimer(this))
    , m_linkHeld(new QTimer(this))
{
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &CommandStatus::tick);
    m_linkHeld->setSingleShot(true);
    m_linkHeld->setInterval(LinkHeldMs);
    connect(m_linkHeld, &QTimer::timeout, this, [this] { say(); });
    showLine({});
}

void CommandStatus::started()
{
    showLine({});
    m_unsaid.clear();
    m_linkHeld->stop();
}

// Each service gets its own grace: an answer ends one wait, and the next
// request starts another.
void CommandStatus::waiting(Failure::Service service)
{
    m_service = service;
    m_waitSaid = false;
    showLine({});
    m_clock.start();
    m_tick->start();
}

void CommandStatus::tick()
{
    const qint64 seconds = m_clock.elapsed() / 1000;
    if (seconds < waiting::SignDelay.count())
        return;
    showLine(waiting::forService(m_service, seconds) + QStringLiteral(" (Esc — отмена)"));
    // Heard once per wait; the seconds are for the eye.
    if (!m_waitSaid) {
        m_waitSaid = true;
        say(waiting::forService(m_service));
    }
}

void CommandStatus::linkReady(const QString &link, bool verified)
{
    m_unsaid = QStringLiteral("Короткая ссылка: ") + link;
    if (verified)
        m_unsaid += QStringLiteral(". Ссылка проверена: ведёт на ваш адрес");
    m_linkHeld->start();
}

void CommandStatus::pictureReady()
{
    say(QStringLiteral("QR-код готов"));
}

void CommandStatus::ended()
{
    stopWaiting();
    showLine({});
    say();
}

void CommandStatus::cancelled()
{
    stopWaiting();
    showLine(waiting::cancelled());
    say(waiting::cancelled());
}

void CommandStatus::stopWaiting()
{
    m_tick->stop();
    m_service = Failure::Service::None;
}

// An empty line is hidden: nothing to read, nothing for a screen reader to find.
void CommandStatus::showLine(const QString &text)
{
    m_line->setText(text);
    m_line->setVisible(!text.isEmpty());
}

void CommandStatus::say(const QString &more)
{
    m_linkHeld->stop();
    QString words = std::exchange(m_unsaid, {});
    if (!more.isEmpty())
        words += (words.isEmpty() ? QString() : QStringLiteral(". ")) + more;
    if (!words.isEmpty())
        m_announcer->say(words);
}
