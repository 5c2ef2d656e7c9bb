#pragma once

// What a view may ask of the device: jobs that run one after another, in the order submitted,
// off the GUI thread and never beside a device reading. A job is the whole sequence of one user
// action (a level click's mode and level, Save with its three writes per preset, ...); its
// result comes back to the GUI thread.
//
// Threading: submit and isBusy on the GUI thread. The job runs on the device command thread and
// must capture only copies (never widgets); done runs on the GUI thread, and only while context
// (when given) still exists.

#include "device/sdkapi.h"
#include "support/aarray.h"

#include <QString>

#include <functional>

class QObject;
class IDeviceSession;

struct DeviceCommandResult
{
    // Worst first reached: Failed (a step was refused), NoDevice (no current device to select),
    // Busy (the library stayed held past the wait, or the commands have shut down).
    enum Status
    {
        Ok = 0,
        Failed = 1,
        NoDevice = 2,
        Busy = 3
    };
    Status status = Ok;
    // What a job read, for its done: a mode, the stored-preset flags, a preset record.
    unsigned char mode = 0;
    AArray levels;
    SqeCustomerGroupSetting group{};

    bool ok() const { return status == Ok; }
    void worsen(Status to)
    {
        if (to > status)
            status = to;
    }
};

class IDeviceCommands
{
public:
    using Job = std::function<void(IDeviceSession& session, DeviceCommandResult& result)>;
    using Done = std::function<void(const DeviceCommandResult& result)>;

    virtual ~IDeviceCommands() = default;

    // Queues job behind those already submitted. action names it in the log.
    virtual void submit(const QString& action, Job job, QObject* context = nullptr, Done done = Done()) = 0;
    // True while a submitted job's result has not been delivered.
    virtual bool isBusy() const = 0;
};
