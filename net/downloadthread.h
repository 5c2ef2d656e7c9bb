#pragma once

// The worker that talks to the update server. Task RUN_TYPE_APP_XML ({"prepare-tmp": true} at
// start-up) fetches the server's app.xml into the work folder and has the local model read it;
// task RUN_TYPE_DOWNLOAD ({"url", "file"}) downloads the update package to "file", checks it
// and, when its suffix is "7z" in any letter case, unpacks it into its own folder. Before each
// download it logs in when the local app.xml names an account. A successful task lasts at
// least MinimumTaskMs. A stop request ends a login or a transfer under way (its reply aborted,
// its partial file removed) and the hold early, so the task ends within moments whatever the
// server does. Every failure is sent as a message of type 'x' and fails the task.
//
// The package path must lie in a folder below the work folder: an empty path, a ".." component,
// a control character, a path outside the work folder or through a link is refused before
// anything is written, as is a server entry whose version or path is no safe path part. Only a
// server version newer than the local one by CVersionRule is downloaded. The app.xml fetch stops
// past CLocalModel::MaxXmlFileSize; the package download counts only its pauses against the
// total time-out.
//
// Threading contract
// - The object lives on the thread that created it (the GUI thread): construction, setTask,
//   start, requestStop, destruction and onProgressChanged (queued from the HTTP worker).
// - runBody and everything it calls run on this worker's thread and block it while the HTTP
//   worker's thread carries out each exchange (CNetWorkThread's blocking calls).
// - m_taskDone is atomic (written here, read by the controller). packageFile() and the failure
//   (failureKey(), failureMessage()) are each guarded by a std::mutex; both are written by the
//   task before finish is sent, so the finish handler reads the task's own values. The
//   time-out setters are for tests and are called before start().
// - The HTTP worker is created on first use, moved to this object's thread and owned here; the
//   destructor cancels a call in progress, waits for both threads and deletes it.

#include "core/workthread.h"

#include <QString>

#include <atomic>
#include <mutex>

class CNetWorkThread;

class CDownloadThread : public CWorkThread
{
    Q_OBJECT

public:
    static constexpr int MinimumTaskMs = 2000;

    explicit CDownloadThread(QObject* parent = nullptr);
    ~CDownloadThread() override;

    bool isTaskDone() const { return m_taskDone.load(); }
    CNetWorkThread* httpThread();

    bool runBody(ENUM_RUN_TYPE type, AArray& param) override;
    bool updateAppXml();
    bool downloadFile(QString url, QString file);

    // The package file that the last download task actually wrote (the server may have named
    // it) and that passed its check; empty while a download task runs and after one failed.
    QString packageFile() const;

    // Why the last task failed, for the user: a language key (such as "Update_Signature_Invalid";
    // "Update_Failed" or "Update_Check_Failed" when no line says more) and the first error
    // line it sent. Both empty while a task runs and after one succeeded.
    QString failureKey() const;
    QString failureMessage() const;
    // The key for a task's first error line.
    static QString failureKeyOf(ENUM_RUN_TYPE type, const QString& line);

    // Why a package path may not be used; empty when it lies in a folder below workDir.
    static QString packagePathProblem(const QString& file, const QString& workDir);

    // For tests: shorter holds and time-outs.
    void setMinimumTaskMs(int ms) { m_minimumTaskMs = ms; }
    void setDownloadInactivityMs(int ms) { m_downloadInactivityMs = ms; }

public slots:
    void onProgressChanged(float progress);

private:
    bool loginIfNeeded();
    // Why the model's server version or path may not be used; empty when they may.
    QString serverEntryProblem() const;
    void holdMinimum(qint64 startedMs);
    // Keeps a task's first error line (on the worker's thread, as the line is sent).
    void noteMessage(const QString& message, QChar type);
    // Sets the failure key from the first error line when the task failed; forgets the line
    // when it succeeded (a notice-free success may still have logged a recoverable error).
    void noteFailure(ENUM_RUN_TYPE type, bool ok);

    std::atomic<bool> m_taskDone{false};
    CNetWorkThread* m_http = nullptr;
    std::atomic<int> m_minimumTaskMs{MinimumTaskMs};
    std::atomic<int> m_downloadInactivityMs{120000};
    mutable std::mutex m_packageLock;
    QString m_packageFile;
    mutable std::mutex m_failureLock;
    QString m_failureKey;
    QString m_failureMessage;
};
