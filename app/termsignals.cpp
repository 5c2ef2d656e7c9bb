/*
 * Carries termination signals from the handler to the event loop through one process-wide pipe.
 * The mode tells the handler whether to exit or to write the signal number; a socket notifier then
 * wakes onReadable, which emits it. Early handling and an installed object share the pipe, the
 * mode and the handlers, so install adds only what is not there yet, and the destructor undoes
 * only that.
 */
#include "app/termsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum Mode
{
    ModeDefault, // the default actions
    ModeExit,    // end the process at once
    ModeQueue,   // keep the request in the pipe
};

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int s_pipe[2] = {-1, -1};
std::atomic<int> s_mode{ModeDefault};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the mode");
bool s_early = false;
CTermSignals* s_owner = nullptr;

void onSignal(int sig)
{
    if (s_mode.load() == ModeExit)
        ::_exit(0);
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe already holds a request: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(s_pipe[1], &byte, 1);
    errno = saved;
}

bool makePipe()
{
    if (s_pipe[0] >= 0)
        return true;
    // Non-blocking at both ends: the handler must not hang on a full pipe, and the loop in
    // onReadable ends when the pipe is empty.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) == 0)
        return true;
    s_pipe[0] = s_pipe[1] = -1;
    return false;
}

void setHandlers(void (*handler)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
}

} // namespace

CTermSignals::CTermSignals(QObject* parent) : QObject(parent) {}

CTermSignals::~CTermSignals()
{
    // An object whose install failed, or was never called, must leave the owner's handling alone.
    if (s_owner != this)
        return;
    s_owner = nullptr;
    delete m_notifier;
    if (s_early) {
        // The program is past its controller: nothing is left to save.
        s_mode = ModeExit;
        return;
    }
    // The handlers go before the pipe is closed, or a late signal could write to a closed or
    // reused descriptor.
    setHandlers(SIG_DFL);
    s_mode = ModeDefault;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

bool CTermSignals::installEarly()
{
    if (s_early || s_owner || !makePipe())
        return false;
    s_early = true;
    // Set before the handlers: in ModeDefault a signal would be written to the pipe instead of
    // ending the process.
    s_mode = ModeExit;
    setHandlers(onSignal);
    return true;
}

void CTermSignals::holdRequests()
{
    if (s_early)
        s_mode = ModeQueue;
}

bool CTermSignals::install()
{
    if (s_owner) // one owner per process
        return false;
    if (!makePipe())
        return false;
    s_owner = this;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CTermSignals::onReadable);
    s_mode = ModeQueue;
    if (!s_early)
        setHandlers(onSignal);
    return true;
}

void CTermSignals::onReadable()
{
    unsigned char byte = 0;
    // Empties the pipe in one go: SIGTERM followed by SIGINT gives two emissions, 15 and then 2.
    while (::read(s_pipe[0], &byte, 1) == 1)
        emit terminationRequested(int(byte));
}
