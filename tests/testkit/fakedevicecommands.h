#pragma once

// A stand-in for the device commands in view tests: it records each submitted action and each
// command a job calls (as "setOSDModeLevel(5,2)"), answers reads from what a test set, refuses
// the commands a test names, and delivers the results queued on the GUI thread as the real one
// does. Held, the jobs wait until release(), so a test can look at a page while an action runs.

#include "ui/views/idevicecommands.h"
#include "ui/views/idevicesession.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

class CFakeDeviceCommands : public QObject, public IDeviceCommands, private IDeviceSession
{
    Q_OBJECT

public:
    CFakeDeviceCommands() = default;

    void submit(const QString& action, Job job, QObject* context = nullptr, Done done = Done()) override;
    bool isBusy() const override { return !m_held.isEmpty() || m_undelivered > 0; }

    QStringList actions() const { return m_actions; }
    QStringList calls() const { return m_calls; }
    void clear();

    // Jobs wait for release() instead of running at once.
    void setHeld(bool held) { m_held_ = held; }
    int heldCount() const { return m_held.size(); }
    // Runs the held jobs in order; their results are delivered queued.
    void release();

    // Commands by name ("setOSDModeLevel") that fail with the result status.
    void refuse(const QString& command, DeviceCommandResult::Status status = DeviceCommandResult::Failed);
    // What the reads answer.
    unsigned char mode = 0;
    AArray levels;
    SqeCustomerGroupSetting group{};

private:
    struct Held
    {
        Job job;
        QPointer<QObject> context;
        bool hasContext;
        Done done;
    };
    void runOne(const Held& held);
    bool record(const QString& name, const QString& args);

    bool setOSDMode(unsigned char mode) override;
    bool getOSDMode(unsigned char* mode) override;
    bool setOSDModeLevel(unsigned char mode, unsigned char level) override;
    bool getCustomizeLevel(AArray* levels) override;
    bool CustomerBaseSetting(const SqeCustomerBaseSetting& setting) override;
    bool getSqeCustomerGroupSetting(SqeCustomerGroupSetting* setting) override;
    bool setSqeCustomerGroupSetting(const SqeCustomerGroupSetting& setting) override;
    bool resumePreview(const QList<SqeCustomerBaseSetting>& settings) override;

    QStringList m_actions;
    QStringList m_calls;
    QList<Held> m_held;
    bool m_held_ = false;
    int m_undelivered = 0;
    QMap<QString, DeviceCommandResult::Status> m_refused;
    DeviceCommandResult* m_current = nullptr;
};
