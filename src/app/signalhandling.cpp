#include "signalhandling.h"

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {
// On the GUI thread: whether the start is still going on, and whether a
// signal was taken up during it.
bool startingUp = true;
bool endedDuringStart = false;
} // namespace

bool endRequested()
{
    return startingUp && endedDuringStart;
}

bool takeEndRequest()
{
    startingUp = false;
    return endedDuringStart;
}

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The two ends of the socket pair: the handler writes into [0], the event
// loop reads from [1].
int signalSocket[2] = {-1, -1};

const int HandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void writeSignalNumber(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    // When the socket is full, signals are waiting to be read anyway.
    [[maybe_unused]] const ssize_t written = ::write(signalSocket[0], &byte, 1);
    errno = savedErrno;
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0
        && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace

QuitOnSignals::QuitOnSignals(QObject *parent) : QObject(parent)
{
    startingUp = true;
    endedDuringStart = false;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSocket) != 0)
        return;
    if (!setNonBlocking(signalSocket[0]) || !setNonBlocking(signalSocket[1])) {
        ::close(signalSocket[0]);
        ::close(signalSocket[1]);
        signalSocket[0] = signalSocket[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(signalSocket[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::signalReceived);

    struct sigaction action = {};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : HandledSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals()
{
    if (!m_notifier)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : HandledSignals)
        ::sigaction(signalNumber, &action, nullptr);
    delete m_notifier;
    ::close(signalSocket[0]);
    ::close(signalSocket[1]);
    signalSocket[0] = signalSocket[1] = -1;
}

void QuitOnSignals::signalReceived()
{
    char bytes[64];
    while (::read(signalSocket[1], bytes, sizeof bytes) > 0) {
    }
    if (startingUp)
        endedDuringStart = true;
    // Ends the main event loop and every nested one of a modal dialog, as
    // closing the last window ends the main loop: exec() returns 0 and the
    // main window's destructor saves the library.
    QCoreApplication::exit(0);
}

#else

QuitOnSignals::QuitOnSignals(QObject *parent) : QObject(parent) {}
QuitOnSignals::~QuitOnSignals() = default;
void QuitOnSignals::signalReceived() {}

#endif
