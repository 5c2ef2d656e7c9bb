#include "app/crashhandler.h"

#include "core/log.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Fixed buffers filled by install(): a handler must not allocate.
char s_workDir[4096];
char s_logPath[4096 + 16];
std::atomic<bool> s_crashing{false};

bool copyPath(char* dst, size_t size, const QByteArray& src)
{
    if (src.isEmpty() || size_t(src.size()) >= size) {
        dst[0] = '\0';
        return false;
    }
    std::memcpy(dst, src.constData(), size_t(src.size()));
    dst[src.size()] = '\0';
    return true;
}

void resetToDefault(int sig)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

} // namespace

void CCrashHandler::install(const QString& workDir)
{
    const QString dir = QDir::cleanPath(workDir);
    const bool ok =
        copyPath(s_workDir, sizeof s_workDir, QFile::encodeName(dir)) &&
        copyPath(s_logPath, sizeof s_logPath, QFile::encodeName(dir + QLatin1String("/crash.log")));
    if (!ok)
        s_logPath[0] = '\0';

    static bool stackReady = false;
    if (!stackReady) {
        // A stack overflow leaves no room on the thread's own stack to run the handler.
        static char altStack[64 * 1024];
        stack_t ss;
        std::memset(&ss, 0, sizeof ss);
        ss.ss_sp = altStack;
        ss.ss_size = sizeof altStack;
        stackReady = ::sigaltstack(&ss, nullptr) == 0;
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = &CCrashHandler::onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    std::set_terminate(&CCrashHandler::onTerminate);
}

QString CCrashHandler::crashLogPath()
{
    return QFile::decodeName(s_logPath);
}

void CCrashHandler::writeCrashLog()
{
    if (s_logPath[0] == '\0')
        return;
    if (::mkdir(s_workDir, 0700) != 0 && errno != EEXIST)
        return;
    // The same checks as the work folder gets at start: a real folder of this user, closed to others.
    struct stat st;
    if (::lstat(s_workDir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return;
    const int fd = ::open(s_logPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    CLog::writeToDescriptor(fd);
    ::close(fd);
}

void CCrashHandler::onSignal(int sig)
{
    if (!s_crashing.exchange(true))
        writeCrashLog();
    // Die by the default action: re-raised here, delivered when the handler returns (a fault
    // raised by an instruction repeats on return and then meets the default action).
    resetToDefault(sig);
    ::raise(sig);
}

void CCrashHandler::onTerminate()
{
    if (!s_crashing.exchange(true))
        writeCrashLog();
    resetToDefault(SIGABRT);
    std::abort();
}
