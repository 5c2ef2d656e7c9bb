/*
 * Sets up what a page test runs against: an application folder, the loaded simulator library and a
 * controller whose current device is the simulator's up-to-date one. The constructor builds these
 * in that order and ends with resetDevice, which a test can call again between cases. calls and
 * errorLines turn the simulator's log and the controller's log into plain strings, after waiting
 * for the command queue so that late jobs are included.
 */
#include "tests/testkit/pagefixture.h"

#include "app/controller.h"
#include "app/devicecommands.h"
#include "device/devicethread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

CPageFixture::CPageFixture(const QString& languageXml)
    : m_folder(std::make_unique<CDeviceFixture>(QString(), languageXml))
{
    // Each early return leaves m_sim null and m_valid false, so sim() and resetDevice may be used
    // only on a valid fixture.
    if (!m_folder->isValid())
        return;
    const QString css = QFileInfo(CSimLibrary::builtFrameworksDir()).dir().filePath("Resources/css");
    if (!QFile::link(css, m_folder->appDir() + "/Resources/css"))
        return;
    m_sim = std::make_unique<CSimLibrary>(m_folder->frameworksDir() + "/libSDK_x86.so");
    m_valid = m_sim->isLoaded() && resetDevice();
}

CPageFixture::~CPageFixture()
{
    // The controller goes first, while the library and the folder it was used with still exist.
    CController::releaseInstance();
    m_sim.reset();
    m_folder.reset();
}

bool CPageFixture::resetDevice()
{
    // A job of the previous case must not reach the fresh state.
    if (!waitForCommands())
        return false;
    if (m_sim->loadDefaultConfig() != 0 || m_sim->reset() != 0)
        return false;
    CController* controller = CController::instance();
    if (controller->deviceThread()->initialize() != 0)
        return false;
    controller->setCurrentDeviceForTests(currentDevice());
    // Cleared last, so that nothing logged by the steps above counts as the case's own calls or
    // errors.
    m_sim->clearLog();
    CController::clearLogForTests();
    return true;
}

QStringList CPageFixture::calls()
{
    // The result is ignored: after a time-out the list holds what has been logged so far.
    waitForCommands();
    QStringList out;
    const QJsonArray list = m_sim->calls();
    for (const QJsonValue& value : list) {
        const QJsonObject call = value.toObject();
        const QString name = call.value("name").toString();
        if (frame().contains(name)) {
            out << name;
            continue;
        }
        QJsonArray args = call.value("args").toArray();
        if (name.contains("GroupSetting"))
            args = QJsonArray{args.at(0), args.at(1)};
        QStringList parts;
        for (const QJsonValue& arg : qAsConst(args))
            parts << QString::number(arg.toInt());
        out << QStringLiteral("%1(%2)").arg(name, parts.join(','));
    }
    return out;
}

QStringList CPageFixture::errorLines()
{
    waitForCommands();
    QStringList out;
    const QStringList lines = CController::logLines();
    for (const QString& line : lines) {
        // The prefix is nine characters long, so "[Main][x]No device" becomes "No device".
        if (line.startsWith(QLatin1String("[Main][x]")))
            out << line.mid(9);
    }
    return out;
}

bool CPageFixture::waitForCommands()
{
    return CController::instance()->commandQueue()->waitIdle(10000);
}

AArray CPageFixture::currentDevice()
{
    AArray entry;
    entry["usb-serialNum"] = CSimLibrary::currentSerial();
    entry["usb-name"] = "Tessaro 4K UVC Camera";
    entry["usb-version"] = "V1.07";
    entry["usb-vid"] = 0x2f8c;
    entry["usb-pid"] = 0x0a21;
    return entry;
}
