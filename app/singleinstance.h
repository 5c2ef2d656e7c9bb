#pragma once

// Decides whether this start is the program's one instance. The instance holds an exclusive
// lock on "<channel>.lock" beside the single-instance channel, for the whole life of the process
// (the system lets go of it when the process ends, however it ends). Only the lock says whether
// an instance runs: the channel's name can be taken by anyone, so whoever holds the lock listens
// on it, and every other start only connects to it (which raises the instance's window).
//
// Threading: GUI thread, before the event loop runs.

#include <QString>

class CSingleInstance
{
public:
    // How long a start that finds the lock taken keeps trying to reach the instance (it may not
    // listen yet) or to take the lock (the instance may be ending).
    static constexpr int WaitMs = 5000;

    explicit CSingleInstance(const QString& channel);
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // True when this start is the instance: it holds the lock, or the lock cannot be used and
    // nobody answers on the channel. False when another instance runs; it was signalled if it
    // answered within waitMs.
    bool claim(int waitMs = WaitMs);
    bool holdsLock() const { return m_fd >= 0; }

    static QString lockPath(const QString& channel) { return channel + QLatin1String(".lock"); }
    // True when something listens on the channel; the connection alone is the message.
    static bool signal(const QString& channel, int timeoutMs);

private:
    enum class Lock
    {
        Taken,
        Busy,
        Unusable,
    };
    Lock tryLock();

    QString m_channel;
    int m_fd = -1;
};
