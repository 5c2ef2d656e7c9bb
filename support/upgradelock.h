#pragma once

#include <QString>

// The one-updater-at-a-time lock: an exclusive flock on "upgrade.lock" in the work folder, held
// from construction until destruction (or until the process ends, however it ends). It is tried
// once and never waited for.
//
// The work folder is private to the user and already vetted by whoever uses it, so nobody else
// can plant or hold the file; the application folder's parent may not be writable at all.
//
// Threading: an object belongs to one thread; the lock itself is per process.
class CUpgradeLock
{
public:
    enum State
    {
        Held,       // this object holds the lock
        Busy,       // another process (or another object) holds it
        Unavailable // the lock file cannot be opened; nobody can hold it through this folder
    };

    explicit CUpgradeLock(const QString& workDir);
    ~CUpgradeLock();
    CUpgradeLock(const CUpgradeLock&) = delete;
    CUpgradeLock& operator=(const CUpgradeLock&) = delete;

    State state() const { return m_state; }
    QString path() const { return m_path; }
    // Why the lock is not held; empty when it is.
    QString errorString() const { return m_error; }

    static QString lockPath(const QString& workDir);

private:
    QString m_path;
    QString m_error;
    State m_state = Unavailable;
    int m_fd = -1;
};
