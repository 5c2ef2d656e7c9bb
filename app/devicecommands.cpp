/*
 * Runs device jobs one after another on a lazily started thread, so the caller's event loop does
 * not stall on the USB library. A job enters through submit, which answers later by callback, or
 * run, which blocks; threadMain executes it with a CDeviceSession and stores its result by id.
 * deliver then hands results to the callbacks on the object's thread. m_mutex guards the queue,
 * the results and the m_stopping and m_ended flags. The waiting map, the id counter and m_refused
 * are used without it, so submit, run, isBusy and shutdown belong on the object's thread.
 */
#include "app/devicecommands.h"

#include "core/log.h"
#include "core/messagetype.h"
#include "device/devicethread.h"
#include "ui/views/idevicesession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>

#include <chrono>
#include <cstring>

namespace {

void logError(const QString& message)
{
    CLog::log(message, MessageType::Error);
}

// One job's view of the library: the device worker's wrappers, the job's copy of the current
// device, and whether the job holds the library at all.
class CDeviceSession : public IDeviceSession
{
public:
    CDeviceSession(CDeviceThread* device, const AArray& current, bool locked, DeviceCommandResult& result)
        : m_device(device), m_current(current), m_locked(locked), m_result(result)
    {
    }

    bool setOSDMode(unsigned char mode) override
    {
        return command("setOSDMode", [&](CDeviceThread& device) {
            if (device.AT_Set_OSD_Mode(mode))
                return true;
            logError(QStringLiteral("[setOSDMode]Fail to set [%1] osd mode!").arg(mode));
            return false;
        });
    }

    bool getOSDMode(unsigned char* mode) override
    {
        return command("getOSDMode", [&](CDeviceThread& device) {
            if (device.AT_Get_OSD_Mode(mode))
                return true;
            logError(QStringLiteral("[getOSDMode]Fail to get osd mode!"));
            return false;
        });
    }

    bool setOSDModeLevel(unsigned char mode, unsigned char level) override
    {
        // The level is sent even when setting the mode failed, so one call can log two errors. The
        // command succeeds when both steps did.
        return command("setOSDModeLevel", [&](CDeviceThread& device) {
            bool ok = true;
            if (!device.AT_Set_OSD_Mode(mode)) {
                logError(QStringLiteral("[setOSDModeLevel]Fail to set [%1] osd mode!").arg(mode));
                ok = false;
            }
            if (!device.AT_Set_OSD_Mode_Level(mode, level)) {
                logError(QStringLiteral("[setOSDModeLevel]Fail to set [%1] level[%2]!").arg(mode).arg(level));
                ok = false;
            }
            return ok;
        });
    }

    bool getCustomizeLevel(AArray* levels) override
    {
        SqeCustomerGroupSetting records[SDK_PRESET_COUNT];
        for (int i = 0; i < SDK_PRESET_COUNT; ++i) {
            // Zeroed first, so a record that never gets filled reads as "not stored". The preset
            // index tells the library which record to fetch.
            std::memset(&records[i], 0, sizeof records[i]);
            records[i].preset = static_cast<unsigned char>(i);
        }
        const bool ok = command("getCustomizeLevel", [&](CDeviceThread& device) {
            bool all = true;
            for (int i = 0; i < SDK_PRESET_COUNT; ++i) {
                if (!device.AT_Get_SqeCustomerGroupSetting(&records[i])) {
                    logError(QStringLiteral("[getCustomizeLevel]Fail to get Customer%1 level!").arg(i + 1));
                    all = false;
                }
            }
            return all;
        });
        // Filled in on failure too: if the port could not be opened, every flag is 0. Check the
        // return value to tell that from empty presets. Index 0 becomes "Customize1".
        if (levels) {
            AArray flags;
            for (int i = 0; i < SDK_PRESET_COUNT; ++i)
                flags[QStringLiteral("Customize%1").arg(i + 1).toUtf8().constData()] =
                    int(records[i].control);
            *levels = flags;
        }
        return ok;
    }

    bool CustomerBaseSetting(const SqeCustomerBaseSetting& setting) override
    {
        // The device call takes a non-const pointer, so it gets a copy and the caller's record
        // stays as it was.
        SqeCustomerBaseSetting record = setting;
        return command("CustomerBaseSetting", [&](CDeviceThread& device) {
            if (device.AT_Set_SqeCustomerBaseSetting(&record))
                return true;
            logError(QStringLiteral("[CustomerBaseSetting]Fail to set CustomerBaseSetting!"));
            return false;
        });
    }

    bool getSqeCustomerGroupSetting(SqeCustomerGroupSetting* setting) override
    {
        return command("getSqeCustomerGroupSetting", [&](CDeviceThread& device) {
            if (device.AT_Get_SqeCustomerGroupSetting(setting))
                return true;
            logError(QStringLiteral("[getSqeCustomerGroupSetting]Fail to get SqeCustomerGroupSetting!"));
            return false;
        });
    }

    bool setSqeCustomerGroupSetting(const SqeCustomerGroupSetting& setting) override
    {
        SqeCustomerGroupSetting record = setting;
        return command("setSqeCustomerGroupSetting", [&](CDeviceThread& device) {
            if (device.AT_Set_SqeCustomerGroupSetting(&record))
                return true;
            logError(QStringLiteral("[setSqeCustomerGroupSetting]Fail to set SqeCustomerGroupSetting!"));
            return false;
        });
    }

    bool resumePreview(const QList<SqeCustomerBaseSetting>& settings) override
    {
        return command("resumePreview", [&](CDeviceThread& device) {
            // Each record is copied for the non-const call. Records already sent before a refusal
            // stay applied; an empty list still opens the port and succeeds.
            for (SqeCustomerBaseSetting setting : settings) {
                if (!device.AT_Set_SqeCustomerBaseSetting(&setting))
                    return false;
            }
            return true;
        });
    }

private:
    // The frame of every command: close the port, select the job's device, open the port, then
    // the command's own calls.
    template <typename Body> bool command(const char* name, Body body)
    {
        const QString command = QLatin1String(name);
        // The library stayed held by a reading past the wait: given up as if the port could not
        // be opened, so a hung reading makes the job fail rather than wait without bound.
        if (!m_locked || !m_device) {
            logError(QStringLiteral("[%1]Fail to open port!").arg(command));
            m_result.worsen(DeviceCommandResult::Busy);
            return false;
        }
        // A failed close is logged and the sequence goes on, while a failed selection or open ends
        // the command.
        if (!m_device->tryClosePort())
            logError(QStringLiteral("[%1]Fail to close port!").arg(command));
        // Without the right device selected and open, the settings would reach another device.
        if (!m_device->selectDevice(m_current)) {
            logError(QStringLiteral("[%1]Fail to set uvc device!").arg(command));
            // A current device without a serial number means none is selected, which is reported
            // as NoDevice; a known device that cannot be selected is Failed.
            const bool none = !hasKey("usb-serialNum", m_current);
            m_result.worsen(none ? DeviceCommandResult::NoDevice : DeviceCommandResult::Failed);
            return false;
        }
        if (!m_device->tryOpenPort()) {
            logError(QStringLiteral("[%1]Fail to open port!").arg(command));
            m_result.worsen(DeviceCommandResult::Failed);
            return false;
        }
        if (body(*m_device))
            return true;
        m_result.worsen(DeviceCommandResult::Failed);
        return false;
    }

    CDeviceThread* m_device;
    // A reference into the Queued entry, as m_result is one to the job's result: the session must
    // not outlive the execute call that built it.
    const AArray& m_current;
    const bool m_locked;
    DeviceCommandResult& m_result;
};

} // namespace

CDeviceCommands::CDeviceCommands(const Hooks& hooks, QObject* parent) : QObject(parent), m_hooks(hooks) {}

CDeviceCommands::~CDeviceCommands()
{
    // Waits without limit, because the thread uses this object's members and a std::thread that is
    // still joinable when destroyed terminates the process.
    shutdown(-1);
}

quint64 CDeviceCommands::enqueue(const QString& action, Job job)
{
    if (m_hooks.submitted)
        m_hooks.submitted();
    Queued queued;
    queued.id = m_nextId++;
    queued.action = action;
    queued.job = std::move(job);
    // Device and settings are taken now, at queuing time, so a job already queued keeps its target
    // when the user switches devices before it runs.
    queued.device = m_hooks.device ? m_hooks.device() : nullptr;
    // A deep copy: the job reads it on the command thread.
    queued.currentDevice = m_hooks.currentDevice ? m_hooks.currentDevice() : AArray();
    const quint64 id = queued.id;
    // Creates the entry before the job can finish, so isBusy is true from here on, also for a job
    // without a callback.
    m_waiting[id];
    if (!m_thread.joinable())
        m_thread = std::thread([this] { threadMain(); });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(queued));
    }
    m_wake.notify_one();
    return id;
}

void CDeviceCommands::submit(const QString& action, Job job, QObject* context, Done done)
{
    if (m_refused) {
        // After shutdown nothing reaches the device; the caller still gets its answer.
        CLog::log(QStringLiteral("[%1]Device commands have ended").arg(action), MessageType::Notice);
        if (done) {
            QPointer<QObject> guard(context);
            const bool hasContext = context != nullptr;
            // Queued, so the callback runs after submit has returned, just as it does for an
            // accepted job.
            QMetaObject::invokeMethod(
                this,
                [guard, hasContext, done] {
                    DeviceCommandResult result;
                    result.status = DeviceCommandResult::Busy;
                    if (!hasContext || guard)
                        done(result);
                },
                Qt::QueuedConnection);
        }
        return;
    }
    const quint64 id = enqueue(action, std::move(job));
    // Filling the entry after queuing is in time even if the job has already finished: deliver
    // runs from this thread's event loop, which cannot turn before submit returns.
    Waiting& waiting = m_waiting[id];
    waiting.context = context;
    waiting.hasContext = context != nullptr;
    waiting.done = std::move(done);
}

DeviceCommandResult CDeviceCommands::run(const QString& action, Job job)
{
    DeviceCommandResult result;
    if (m_refused) {
        result.status = DeviceCommandResult::Busy;
        return result;
    }
    const quint64 id = enqueue(action, std::move(job));
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Jobs queued earlier run first, so this wait covers them too. The result is taken by id
        // here, since a blocked event loop cannot run deliver.
        m_finished.wait(lock, [&] { return m_results.count(id) != 0; });
        result = std::move(m_results[id]);
        m_results.erase(id);
    }
    // Removed by hand because deliver will not see this result; otherwise isBusy would stay true.
    m_waiting.erase(id);
    settle();
    return result;
}

bool CDeviceCommands::isBusy() const
{
    return !m_waiting.empty();
}

void CDeviceCommands::threadMain()
{
    for (;;) {
        Queued queued;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            // An empty queue here means stopping. Jobs still queued at shutdown are therefore run
            // before the thread ends.
            if (m_queue.empty())
                break;
            queued = std::move(m_queue.front());
            m_queue.pop_front();
        }
        DeviceCommandResult result;
        execute(queued, result);
        // The job's copies go on this thread, before its result is handed over.
        queued.job = Job();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Stored under the lock before the notification, so a waiting run cannot miss it.
            m_results[queued.id] = std::move(result);
        }
        m_finished.notify_all();
        QMetaObject::invokeMethod(
            this, [this] { deliver(); }, Qt::QueuedConnection);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Lets shutdown wait with a time limit, which std::thread::join does not offer.
        m_ended = true;
    }
    m_finished.notify_all();
}

void CDeviceCommands::execute(Queued& queued, DeviceCommandResult& result)
{
    // Held for the whole job, so its sequence never interleaves with a reading; the reading was
    // asked to stop at submit and leaves the library after its current step.
    std::unique_lock<std::mutex> session;
    // When the lock is not gained in time, or there is no device, the job still runs: its session
    // then fails each command as Busy, so the caller gets an ordinary result.
    if (queued.device)
        session = queued.device->tryLockSession(LockWaitMs);
    CDeviceSession device(queued.device, queued.currentDevice, session.owns_lock(), result);
    if (queued.job)
        queued.job(device, result);
}

void CDeviceCommands::deliver()
{
    std::map<quint64, DeviceCommandResult> ready;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Takes all finished results at once and frees the lock before callbacks run. If jobs 7
        // and 8 end before the first posted call is handled, that call delivers both in id order
        // and the second finds nothing.
        ready.swap(m_results);
    }
    for (auto& entry : ready) {
        const auto found = m_waiting.find(entry.first);
        if (found == m_waiting.end())
            continue;
        const Waiting waiting = std::move(found->second);
        // Erased before the callback, which may submit new jobs or ask isBusy.
        m_waiting.erase(found);
        // A page deleted meanwhile is never called.
        if (waiting.done && (!waiting.hasContext || waiting.context))
            waiting.done(entry.second);
    }
    if (!ready.empty())
        settle();
}

void CDeviceCommands::settle()
{
    // The drained hook runs when no job is waiting any more, so a callback that submits another
    // job postpones it. After shutdown it is not called.
    if (m_waiting.empty() && !m_refused && m_hooks.drained)
        m_hooks.drained();
}

bool CDeviceCommands::shutdown(int timeoutMs)
{
    // Set first and never cleared, so no new job can start a thread again, even when this call
    // times out.
    m_refused = true;
    if (!m_thread.joinable())
        return true;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
        const auto ended = [&] { return m_ended; };
        // A negative timeout waits until the queue is worked off. On a timeout the thread keeps
        // running and stays joinable, so the object must stay alive; a later call can wait again.
        if (timeoutMs < 0)
            m_finished.wait(lock, ended);
        else if (!m_finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended))
            return false;
    }
    m_thread.join();
    return true;
}

bool CDeviceCommands::waitIdle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (isBusy()) {
        if (deadline.hasExpired())
            return false;
        // Entries leave the waiting map in deliver, which needs the event loop, so sleeping alone
        // would never make the queue idle.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (isBusy())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
