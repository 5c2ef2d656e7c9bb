#pragma once

// The abstract network thread: blocking network calls for a worker thread that has no event
// loop of its own. Every call returns one integer code: 0 complete, a positive
// QNetworkReply::NetworkError value, HTTP_ERR_SIZE_MISMATCH (-1), HTTP_ERR_WRITE (-2),
// HTTP_ERR_BUSY (0xDEADDEAD) or HTTP_ERR_TIMEOUT (0xDEADDEAE). Messages print them in signed
// decimal, so a time-out reads -559030610.
//
// login() appends the two credential suffixes of the delivered configuration
// (Resources/configs/network.ini, group "Login", keys "userSuffix" and "passwordSuffix") to the
// user name and the password. Neither the suffixes nor the password are ever logged.
//
// Threading: the object is created and destroyed by its owner; login, download and doLogin are
// called from one calling thread (the download worker's) and block it, while the exchange runs
// on this QThread's own thread. progressChanged is emitted on this object's own thread.
// cancel() may be called from any thread. The time-out setters and setStopFlag are called
// before a call, from the calling thread.
//
// A stop (cancel(), or the owner's stop flag raised) ends a call in progress at its next 10 ms
// poll, whatever the server does: the exchange is aborted on this thread, its partial file
// removed, and the call returns QNetworkReply::OperationCanceledError once this thread has
// wound down (StopWaitMs at most). A call made while stopped sends nothing.

#include "net/httphelp.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

class AArray;

constexpr int HTTP_ERR_BUSY = int(0xDEADDEADu);
constexpr int HTTP_ERR_TIMEOUT = int(0xDEADDEAEu);

// What bounds one download besides its inactivity time-out.
struct DownloadLimits
{
    // Largest body accepted; past it the transfer stops with HTTP_ERR_TOO_LARGE. 0: none.
    qint64 maxBytes = 0;
    // The total time-out counts only time in which no data arrives (pauses of more than
    // DataGapMs between progress reports), so a slow but steady transfer is never cut off.
    bool totalCountsPausesOnly = false;
};

class CNetWorkThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int DefaultTotalTimeoutMs = 600000;
    static constexpr int DefaultLoginInactivityMs = 10000;
    static constexpr int DownloadInactivityMs = 120000;
    // Progress reports closer than this count as data arriving without a pause.
    static constexpr int DataGapMs = 1000;

    explicit CNetWorkThread(QObject* parent = nullptr);
    ~CNetWorkThread() override;

    // Type 0 makes a CHttpThread; any other type logs a critical message and gives null.
    static CNetWorkThread* factory(int type, QObject* parent);

    virtual int login(QString url, QString user, QString password);
    virtual int logout();
    virtual int download(QString url, QString savePath, const AArray& param, int inactivityMs,
                         const DownloadLimits& limits = DownloadLimits()) = 0;
    virtual int doLogin(QString url, QString user, QString password) = 0;

    // The credential suffixes; read from the delivered configuration before the first login
    // unless set here.
    void setCredentialSuffixes(const QString& userSuffix, const QString& passwordSuffix);
    // Reads "Login"/"userSuffix" and "Login"/"passwordSuffix" from an INI file; false when the
    // file or a key is missing.
    bool loadCredentialSuffixes(const QString& iniPath);
    static QString defaultConfigPath();

    void setTotalTimeoutMs(int ms) { m_totalTimeoutMs = ms; }
    int totalTimeoutMs() const { return m_totalTimeoutMs; }
    void setLoginInactivityMs(int ms) { m_loginInactivityMs = ms; }
    int loginInactivityMs() const { return m_loginInactivityMs; }

    // Longest a stopped call waits for this thread to wind down.
    static constexpr int StopWaitMs = 2000;

    // Stops the call in progress and every later one (used at shutdown).
    void cancel() { m_cancel = true; }
    // The owner's stop flag (a worker's), read at every poll; it must outlive this object.
    void setStopFlag(const std::atomic<bool>* flag) { m_stopFlag = flag; }
    bool stopRequested() const { return m_cancel.load() || (m_stopFlag && m_stopFlag->load()); }

    // The file the last download actually wrote (the server may have named it); empty when
    // the last call was no download or wrote nothing.
    QString savedFile() const;

signals:
    void progressChanged(float progress);

protected:
    void setSavedFile(const QString& path);

    int m_totalTimeoutMs = DefaultTotalTimeoutMs;
    int m_loginInactivityMs = DefaultLoginInactivityMs;
    std::atomic<bool> m_cancel{false};
    const std::atomic<bool>* m_stopFlag = nullptr;

private:
    bool m_suffixesLoaded = false;
    QString m_userSuffix;
    QString m_passwordSuffix;
    mutable std::mutex m_savedLock;
    QString m_savedFile;
};
