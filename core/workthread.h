#pragma once

#include "support/aarray.h"

#include <QChar>
#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>

class CLocalModel;

// Task type of a worker; travels through queued connections under the name "ENUM_RUN_TYPE".
enum ENUM_RUN_TYPE
{
    RUN_TYPE_APP_XML = 0,     // fetch the server's app.xml (download worker)
    RUN_TYPE_DOWNLOAD = 1,    // download and unpack the update package (download worker)
    RUN_TYPE_DEVICE_LIST = 2, // enumerate the connected devices (device worker)
    RUN_TYPE_DEVICE_INFO = 3, // read the current device's information (device worker)
    RUN_TYPE_NONE = 4,        // no task yet
    // note which devices are connected, touching none of them (device worker)
    RUN_TYPE_DEVICE_PRESENCE = 5
};
Q_DECLARE_METATYPE(ENUM_RUN_TYPE)

// Base of the worker threads: one task (type plus parameter tree) at a time on its own thread.
//
// Threading contract
// - GUI thread: construction, setTask, QThread::start, requestStop, destruction.
// - Worker thread: run, runBody, setMessage, setProgress.
// - m_taskType, m_param and the progress state are written by setTask only while no task runs;
//   QThread::start orders those writes before the task reads them, and the end of run (an
//   atomic release) orders the task's last accesses before the next setTask or the destructor.
//   setTask right after finish waits the moment the thread needs to end instead of refusing.
// - m_stop is an atomic flag: written by the GUI thread, polled by the task through isWorking.
// - setMessageSignal is meant for a Qt::BlockingQueuedConnection: setMessage blocks the worker
//   until the receiver (on the GUI thread) has handled the line. Never call setMessage on the
//   receiver's thread while such a connection exists; postMessage only calls it on the worker's
//   own thread.
// - setProgressSignal and finish are meant for Qt::QueuedConnection.
// - Destruction never leaves the thread running: stopAndWait raises the stop flag and waits in
//   5 ms steps until the thread has ended. While it waits it delivers the GUI thread's pending
//   queued calls whenever the worker is blocked in setMessage, so a logging worker can finish.
//   After 2000 ms it warns once and goes on waiting (task bodies end when they see the flag).
//   A subclass destructor must call stopAndWait() first, before its own members go away.
// - The file helpers hold no state and may run on any thread; their messages go through
//   postMessage (so they are dropped on the GUI thread). decompress and compress take a
//   process-wide lock around their 7z command, because the wrapper keeps one output buffer;
//   they never send a message while holding it.
// - copyPath never follows links: links inside a copied folder are skipped (the copy then
//   reports false), and files are written to a temporary name and renamed over the target.
class CWorkThread : public QThread
{
    Q_OBJECT

public:
    explicit CWorkThread(QObject* parent = nullptr);
    ~CWorkThread() override;

    // Registers ENUM_RUN_TYPE for queued connections (also done by every constructor).
    static void registerMetaTypes();

    // Hands over the next task; false, changing nothing, while a task runs. A thread whose task
    // is done and that only sends finish and winds down is waited for (briefly), not refused.
    bool setTask(int runType, const AArray& param);
    // False once a stop was requested, else whether the thread runs.
    bool isWorking() const;
    bool requestStop();

    // The task's work on the worker's thread; true for success.
    virtual bool runBody(ENUM_RUN_TYPE type, AArray& param);

    void setMessage(const QString& message, QChar type);
    void setProgress(float value);
    void setProgressRange(double start, double end);
    void setSubProgressRange(double start, double end);

    // The application's model, set by its owner (the controller) before any worker starts and
    // cleared before the model goes; null before.
    static CLocalModel* localModel();
    static void setLocalModel(CLocalModel* model);
    static QString getPath(int kind);
    // Logs through the worker whose task runs on the calling thread; dropped on any other thread.
    static void postMessage(const QString& message, QChar type);

    // File and archive helpers; true for success, every problem reported through postMessage.
    static bool makeDir(QString dir);
    static bool removePath(QString path);
    static bool copyPath(QString source, QString target, bool overwrite);
    static bool movePath(QString source, QString target);
    static bool decompress(QString archive, QString outDir, QString subDir, QString password);
    static bool compress(QString archive, QString source, QString newName, QString password);

signals:
    void setMessageSignal(QString message, QChar type);
    void finish(ENUM_RUN_TYPE runType, bool fRet);
    void setProgressSignal(float pro);

protected:
    void run() override;
    // Raises the stop flag and waits until the thread has ended (see the contract above).
    void stopAndWait();

public:
    // Raises the stop flag and waits at most timeoutMs (-1: without bound) for the thread to end;
    // true when it has ended. False on the worker's own thread.
    bool stopAndWaitFor(int timeoutMs);

protected:
    std::atomic<bool> m_stop{false};
    AArray m_param;
    int m_taskType = RUN_TYPE_NONE;
    double m_rangeStart = 0.0;
    double m_rangeEnd = 0.0;
    double m_subStart = 0.0;
    double m_subEnd = 1.0;

private:
    float m_lastProgress = 0.0f; // last emitted progress of this worker's current task
    // Where the handed-over task is: not yet in run, in its body, or done (finish being sent).
    enum RunState
    {
        RunIdle,
        RunBusy,
        RunDone
    };
    std::atomic<int> m_runState{RunIdle};
    std::atomic<int> m_inMessage{0};
};
