#include "support/processrunner.h"

#include <QFile>
#include <QVector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Waits for the child; false when it has not ended yet and block is false.
bool reap(pid_t pid, bool block, int* status)
{
    for (;;) {
        const pid_t done = ::waitpid(pid, status, block ? 0 : WNOHANG);
        if (done == pid)
            return true;
        if (done == 0)
            return false;
        if (errno != EINTR)
            return true; // not ours to wait for any more
    }
}

// A child left running after an early stop is reaped when it ends, so no zombie stays behind,
// by a thread of its own: the caller does not wait for it.
void reapLater(pid_t pid)
{
    int status = 0;
    if (reap(pid, false, &status))
        return;
    std::thread([pid] {
        int status = 0;
        reap(pid, true, &status);
    }).detach();
}

class CSpawnSetup
{
public:
    explicit CSpawnSetup(int outputFd)
    {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&m_actions, outputFd, 1);
        posix_spawn_file_actions_adddup2(&m_actions, outputFd, 2);
        posix_spawnattr_init(&m_attributes);
        // The child starts with no signal blocked and SIGPIPE at its default, whatever this
        // process does with them: a child whose reader is gone ends at its next write.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~CSpawnSetup()
    {
        posix_spawnattr_destroy(&m_attributes);
        posix_spawn_file_actions_destroy(&m_actions);
    }
    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

} // namespace

int runProcess(const QString& program, const QStringList& arguments, const OutputCallback& callback,
               int* exitCode)
{
    if (exitCode)
        *exitCode = RunNoExitCode;
    if (program.isEmpty())
        return RUN_START_FAILED;

    QVector<QByteArray> texts;
    texts.reserve(arguments.size() + 1);
    texts << QFile::encodeName(program);
    for (const QString& argument : arguments)
        texts << argument.toLocal8Bit();
    QVector<char*> argv;
    for (QByteArray& text : texts)
        argv << text.data();
    argv << nullptr;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return RUN_PIPE_FAILED;
    pid_t pid = 0;
    int spawned;
    {
        const CSpawnSetup setup(pipeFds[1]);
        // A bare name is looked up in PATH, as a shell would.
        spawned =
            program.contains(QLatin1Char('/'))
                ? posix_spawn(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(), environ)
                : posix_spawnp(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(), environ);
    }
    // Only the child holds the write end now: the output ends when the child (and whatever
    // inherited its output) is gone.
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return RUN_START_FAILED;
    }

    bool stopped = false;
    char buffer[RunChunkSize + 1];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, RunChunkSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer[n] = '\0';
        if (callback && !callback(QByteArray(buffer, int(n)))) {
            stopped = true;
            break;
        }
    }
    ::close(pipeFds[0]);

    if (stopped) {
        // The child runs on by itself; its next write finds no reader.
        reapLater(pid);
        return RUN_OK;
    }
    int status = 0;
    if (reap(pid, true, &status) && exitCode && WIFEXITED(status))
        *exitCode = WEXITSTATUS(status);
    return RUN_OK;
}

QString commandText(const QString& program, const QString& argumentText)
{
    return QLatin1Char('"') + program + QLatin1String("\" ") + argumentText;
}
