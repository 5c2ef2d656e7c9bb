/*
 * Settles a start by alternating a non-blocking try for the lock with a short connection to the
 * channel, until one succeeds or the time is up. The locked descriptor stays in m_fd, so the lock
 * lasts as long as the object. An unusable lock file ends the loop at once.
 */
#include "app/singleinstance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kRetryMs = 20;
const int kConnectMs = 500;

} // namespace

CSingleInstance::CSingleInstance(const QString& channel) : m_channel(channel) {}

CSingleInstance::~CSingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

CSingleInstance::Lock CSingleInstance::tryLock()
{
    // A second open would get its own file description, and flock would refuse it because of the
    // lock already held here.
    if (m_fd >= 0)
        return Lock::Taken;
    const QByteArray path = QFile::encodeName(lockPath(m_channel));
    // Never through a link; close-on-exec, so a program started from here (the updater) does not
    // keep the lock after this process ends.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Lock::Unusable;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return Lock::Unusable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may overwrite errno and make a busy lock look unusable.
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Lock::Busy : Lock::Unusable;
    }
    m_fd = fd;
    return Lock::Taken;
}

bool CSingleInstance::signal(const QString& channel, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(channel, QIODevice::ReadWrite);
    return socket.waitForConnected(timeoutMs);
}

bool CSingleInstance::claim(int waitMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        switch (tryLock()) {
        case Lock::Taken:
            return true;
        case Lock::Unusable:
            // Without a lock the channel is all there is to go by.
            return !signal(m_channel, kConnectMs);
        case Lock::Busy:
            break;
        }
        // With waitMs 5000 and 4800 ms gone, the connection gets 200 ms instead of 500; past the
        // deadline it still gets 1 ms.
        if (signal(m_channel, int(qBound<qint64>(1, waitMs - clock.elapsed(), kConnectMs))))
            return false;
        if (clock.elapsed() >= waitMs)
            return false;
        QThread::msleep(kRetryMs);
    }
}
