/*
 * Holds an exclusive flock() for as long as the object lives. The constructor opens or creates the
 * file, accepts it only as a regular file of the effective user and tries the lock once; on
 * failure the descriptor is closed and m_fd stays -1.
 */
#include "support/upgradelock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QString CUpgradeLock::lockPath(const QString& workDir)
{
    return QDir::cleanPath(workDir + QStringLiteral("/upgrade.lock"));
}

CUpgradeLock::CUpgradeLock(const QString& workDir) : m_path(lockPath(workDir))
{
    if (workDir.isEmpty()) {
        m_error = QStringLiteral("no work folder");
        return;
    }
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        m_error = m_fd < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                           : QStringLiteral("not a file of this user");
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return;
    }
    int result;
    do {
        // flock() ties the lock to this one open(), so a second object in the same process is
        // refused as well.
        result = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        m_state = Held;
        return;
    }
    // errno is read here, before close() can change it.
    m_state = errno == EWOULDBLOCK ? Busy : Unavailable;
    m_error = m_state == Busy ? QStringLiteral("held by another updater")
                              : QString::fromLocal8Bit(std::strerror(errno));
    ::close(m_fd);
    m_fd = -1;
}

CUpgradeLock::~CUpgradeLock()
{
    // Closing the descriptor releases the lock; the file stays for the next one.
    if (m_fd >= 0)
        ::close(m_fd);
}
