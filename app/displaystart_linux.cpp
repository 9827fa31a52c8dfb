#include "displaystart.h"

#include "commandline.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace {

QtMessageHandler s_previous = nullptr;
DisplayStart *s_self = nullptr;

void failed(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg || !s_self) {
        s_previous(type, context, message);
        return;
    }
    s_self->fail();
}

} // namespace

DisplayStart::DisplayStart()
    : m_stderr(::dup(STDERR_FILENO))
    , m_held(::memfd_create("brevora-stderr", MFD_CLOEXEC))
{
    if (m_stderr >= 0 && m_held >= 0)
        ::dup2(m_held, STDERR_FILENO);
    s_previous = qInstallMessageHandler(failed);
    s_self = this;
}

DisplayStart::~DisplayStart()
{
    qInstallMessageHandler(s_previous);
    s_self = nullptr;
    restore();
    if (m_held < 0)
        return;
    char piece[4096];
    ::lseek(m_held, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(m_held, piece, sizeof piece)) > 0;)
        std::fwrite(piece, 1, size_t(got), stderr);
    std::fflush(stderr);
    ::close(m_held);
}

void DisplayStart::fail()
{
    restore();
    cli::print(stderr, QStringLiteral("brevora: окну нужен дисплей, а его нет или к нему не "
                                      "подключиться; без окна работает brevora --print URL\n"));
    std::_Exit(1);
}

void DisplayStart::restore()
{
    if (m_stderr < 0)
        return;
    std::fflush(stderr);
    ::dup2(m_stderr, STDERR_FILENO);
    ::close(m_stderr);
    m_stderr = -1;
}
