#pragma once

// The device commands: jobs that run one after another on one long-lived device command thread.
// The device worker's own thread lives only while one of its tasks runs, so the jobs get a
// thread of their own; each job holds the device worker's library session for its whole
// sequence, so it never overlaps a reading, an enumeration or a burn.
//
// The frame of a job: on the GUI thread at submit, the submitted hook stops the detect timer and
// asks the device worker to stop (a reading under way ends early, with nothing redrawn); the
// current device is copied into the job. On the command thread the job waits up to LockWaitMs
// for the library (a reading leaves it after its current step); past that the job runs with
// every command refused as "[name]Fail to open port!" and the result Busy. Each command then
// closes the port, selects the device and opens the port before its own calls. When the last
// submitted result has been delivered, the drained hook restarts detection.
//
// Threading contract
// - GUI thread: construction, submit, run, isBusy, waitIdle, shutdown, destruction, the hooks,
//   every done.
// - Command thread: the jobs and the sessions they see. Jobs, results and the queue pass between
//   the threads only under m_mutex; the GUI thread is nudged by a queued call and takes the
//   results under the lock.
// - A job stuck in a library call holds only the command thread. shutdown gives it a bounded
//   wait; when it is still inside, this object and the device worker must be left alive.

#include "ui/views/idevicecommands.h"

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class CDeviceThread;

class CDeviceCommands : public QObject, public IDeviceCommands
{
    Q_OBJECT

public:
    // The longest a job waits for the device worker to leave the library.
    static constexpr int LockWaitMs = 1000;

    struct Hooks
    {
        std::function<CDeviceThread*()> device; // the library's owner, at submit
        std::function<AArray()> currentDevice;  // copied into the job at submit
        std::function<void()> submitted;        // stop detection
        std::function<void()> drained;          // restart detection
    };

    explicit CDeviceCommands(const Hooks& hooks, QObject* parent = nullptr);
    // Waits for the queued jobs without bound; call shutdown first to bound it.
    ~CDeviceCommands() override;

    void submit(const QString& action, Job job, QObject* context = nullptr, Done done = Done()) override;
    bool isBusy() const override;

    // Submits job and waits for its result; the views never do this (they submit).
    DeviceCommandResult run(const QString& action, Job job);
    // Refuses new jobs, lets the queued ones finish and waits up to timeoutMs (-1: without bound)
    // for the thread to end; false when it is still busy.
    bool shutdown(int timeoutMs);
    // Delivers results until none is outstanding; false after timeoutMs. For tests and benches.
    bool waitIdle(int timeoutMs);

private:
    struct Queued
    {
        quint64 id = 0;
        QString action;
        Job job;
        CDeviceThread* device = nullptr;
        AArray currentDevice;
    };
    struct Waiting
    {
        QPointer<QObject> context;
        bool hasContext = false;
        Done done;
    };

    quint64 enqueue(const QString& action, Job job);
    void threadMain();
    void execute(Queued& queued, DeviceCommandResult& result);
    // GUI thread: hands the finished results to their done.
    void deliver();
    void settle();

    Hooks m_hooks;

    // Shared with the command thread, under m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<Queued> m_queue;
    std::map<quint64, DeviceCommandResult> m_results;
    bool m_stopping = false;
    bool m_ended = false;

    // GUI thread only.
    std::thread m_thread;
    std::map<quint64, Waiting> m_waiting;
    quint64 m_nextId = 1;
    bool m_refused = false;
};
