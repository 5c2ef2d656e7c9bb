#pragma once

// The HTTP implementation of the network thread: each call starts this thread, which creates
// a CHttpHelp client, issues one exchange and runs an event loop until it ends; meanwhile the
// calling thread polls every 10 ms and gives up after the total time-out or when no progress
// has arrived for the inactivity time-out (HTTP_ERR_TIMEOUT), or at once when a stop is
// requested (QNetworkReply::OperationCanceledError). A download whose limits say so
// counts only its pauses against the total time-out. A call while the previous exchange still
// winds down returns HTTP_ERR_BUSY and sends nothing. A login follows redirects only within
// its own scheme, host and port.
//
// Threading contract
// - Calling thread (one at a time): request, download, doLogin, login. It writes the URL,
//   parameters, save path, size limit and login flag before QThread::start, which orders them
//   before run reads them.
// - This thread: run, the client, onHttpProgress and onHttpResponse (direct connections).
// - m_lastProgressMs is atomic: restarted here, read by the polling caller.
// - The result (code, text, written file) is handed over under m_resultLock together with a
//   call number: a late answer of a call that already timed out is dropped, so a time-out
//   always reports HTTP_ERR_TIMEOUT with an empty text.
// - quit() after a time-out is thread-safe; the caller does not wait for the thread to end.
//   After a stop it waits (StopWaitMs at most), so the reply is aborted and its partial file
//   removed on this thread before the call returns.

#include "net/networkthread.h"
#include "support/aarray.h"

#include <QElapsedTimer>

#include <atomic>
#include <mutex>

class CHttpThread : public CNetWorkThread
{
    Q_OBJECT

public:
    explicit CHttpThread(QObject* parent = nullptr);
    ~CHttpThread() override;

    int request(QString url, QString savePath, const AArray& param, int inactivityMs, QString& response,
                const DownloadLimits& limits = DownloadLimits());
    int download(QString url, QString savePath, const AArray& param, int inactivityMs,
                 const DownloadLimits& limits = DownloadLimits()) override;
    int doLogin(QString url, QString user, QString password) override;

    // Settings handed to every client as its defaults (empty in the application).
    void setClientSettings(const AArray& settings) { m_clientSettings = settings; }

    // Where the reply of the last login is written: "login.html" in the work folder.
    static QString loginFilePath();

public slots:
    void onHttpProgress(float pro, qint64 revSize, qint64 totalSize);
    void onHttpResponse(int errCode, QString response);

protected:
    void run() override;

private:
    void beginCall();
    int exchange(int inactivityMs, bool totalCountsPausesOnly);
    void restartProgressClock();
    static bool writeLoginFile(const QString& text);

    QString m_response;
    int m_result = 0;
    QString m_url;
    AArray m_params;
    QString m_savePath;
    qint64 m_maxBytes = 0;
    bool m_login = false;
    std::atomic<qint64> m_lastProgressMs{0};
    AArray m_clientSettings;

    QElapsedTimer m_clock; // started at construction; all times are read from it
    std::mutex m_resultLock;
    quint64 m_call = 0;      // number of the current call, written under m_resultLock
    bool m_answered = false; // the current call's answer arrived
    QString m_writtenFile;   // file the current call's download wrote
};
