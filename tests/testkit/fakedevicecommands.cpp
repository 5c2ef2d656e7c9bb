/*
 * Plays both ends of the device seam: submit() takes a job, and the job gets this same object as
 * the session it sends commands to. Each command goes through record(), which logs it and decides
 * whether it is refused. Jobs run synchronously, but their results go back through the event loop,
 * so a test must process events before a done callback fires.
 */
#include "tests/testkit/fakedevicecommands.h"

#include <QMetaObject>

void CFakeDeviceCommands::submit(const QString& action, Job job, QObject* context, Done done)
{
    m_actions << action;
    // hasContext is stored apart because a null QPointer alone cannot tell "no context given" from
    // "context destroyed since"; only the second suppresses done.
    const Held held{std::move(job), context, context != nullptr, std::move(done)};
    if (m_held_)
        m_held << held;
    else
        runOne(held);
}

void CFakeDeviceCommands::release()
{
    // Each job is taken off before it runs, so one submitted meanwhile while still held joins the
    // end and runs in this same loop.
    while (!m_held.isEmpty())
        runOne(m_held.takeFirst());
}

void CFakeDeviceCommands::clear()
{
    m_actions.clear();
    m_calls.clear();
    m_refused.clear();
}

void CFakeDeviceCommands::refuse(const QString& command, DeviceCommandResult::Status status)
{
    m_refused[command] = status;
}

void CFakeDeviceCommands::runOne(const Held& held)
{
    DeviceCommandResult result;
    // Lets record() reach the result of the running job; it points to a local, so it is reset
    // before this method returns.
    m_current = &result;
    if (held.job)
        held.job(*this, result);
    m_current = nullptr;
    ++m_undelivered;
    QMetaObject::invokeMethod(
        this,
        [this, held, result] {
            // Counted down before done runs, so a callback that asks isBusy() no longer finds its
            // own result pending.
            --m_undelivered;
            if (held.done && (!held.hasContext || held.context))
                held.done(result);
        },
        Qt::QueuedConnection);
}

bool CFakeDeviceCommands::record(const QString& name, const QString& args)
{
    m_calls << QStringLiteral("%1(%2)").arg(name, args);
    const auto found = m_refused.constFind(name);
    if (found == m_refused.constEnd())
        return true;
    if (m_current)
        m_current->worsen(found.value());
    return false;
}

bool CFakeDeviceCommands::setOSDMode(unsigned char value)
{
    return record(QStringLiteral("setOSDMode"), QString::number(value));
}

bool CFakeDeviceCommands::getOSDMode(unsigned char* value)
{
    if (!record(QStringLiteral("getOSDMode"), QString()))
        return false;
    *value = mode;
    return true;
}

bool CFakeDeviceCommands::setOSDModeLevel(unsigned char value, unsigned char level)
{
    return record(QStringLiteral("setOSDModeLevel"), QStringLiteral("%1,%2").arg(value).arg(level));
}

bool CFakeDeviceCommands::getCustomizeLevel(AArray* out)
{
    const bool ok = record(QStringLiteral("getCustomizeLevel"), QString());
    *out = ok ? levels : AArray();
    return ok;
}

bool CFakeDeviceCommands::CustomerBaseSetting(const SqeCustomerBaseSetting& s)
{
    return record(QStringLiteral("CustomerBaseSetting"),
                  QStringLiteral("%1,%2,%3,%4").arg(s.scene).arg(s.enhance).arg(s.contrast).arg(s.strength));
}

bool CFakeDeviceCommands::getSqeCustomerGroupSetting(SqeCustomerGroupSetting* s)
{
    if (!record(QStringLiteral("getSqeCustomerGroupSetting"), QString::number(s->preset)))
        return false;
    // The caller's preset survives the copy: asking for preset 3 returns the values of group with
    // preset still 3.
    const uint8_t preset = s->preset;
    *s = group;
    s->preset = preset;
    return true;
}

bool CFakeDeviceCommands::setSqeCustomerGroupSetting(const SqeCustomerGroupSetting& s)
{
    return record(QStringLiteral("setSqeCustomerGroupSetting"),
                  QStringLiteral("%1,%2").arg(s.preset).arg(s.control));
}

bool CFakeDeviceCommands::resumePreview(const QList<SqeCustomerBaseSetting>& settings)
{
    return record(QStringLiteral("resumePreview"), QString::number(settings.size()));
}
