#include "app/controller.h"

#include "core/localmodel.h"
#include "core/messagetype.h"
#include "core/settingkeys.h"
#include "core/workthread.h"
#include "device/devicethread.h"
#include "net/downloadthread.h"
#include "net/installthread.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSystemTrayIcon>
#include <QThread>

#include <cstring>

CController* CController::s_instance = nullptr;
CController::LeftBehind CController::s_leftBehind;

CController* CController::instance()
{
    if (!s_instance)
        s_instance = new CController(nullptr);
    return s_instance;
}

void CController::releaseInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

CController::CController(QObject* parent) : QObject(parent) {}

CController::~CController()
{
    cleanup();
    if (s_instance == this)
        s_instance = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Settings

QString CController::languageIniPath()
{
    const QString dir = getPath(PATH_INI_DIR);
    if (!QDir(dir).exists())
        CWorkThread::makeDir(dir);
    return QDir::cleanPath(dir + QLatin1Char('/') + SettingKeys::IniFileName);
}

QString CController::getValue(const QString& group, const QString& key, const QString& defaultValue)
{
    return m_settings.value(group, key, defaultValue);
}

void CController::setValue(const QString& group, const QString& key, const QString& value)
{
    m_settings.setValue(group, key, value);
}

void CController::syncSettings(bool load, bool skipFile)
{
    if (load) {
        if (!skipFile)
            m_settings.load(languageIniPath());
        // CALL POINT (views): m_mainView->syncLanguage(true) once the view facade exists.
        return;
    }

    // CALL POINT (views): m_mainView->syncLanguage(false) once the view facade exists.
    if (skipFile)
        return;
    const QString path = languageIniPath();
    // The file is replaced as a whole, so a failed write leaves the old one in place.
    if (!m_settings.save(path))
        log(QStringLiteral("Save settings to %1 fail").arg(path), MessageType::Error);
}

// ---------------------------------------------------------------------------------------------
// Languages

AArray CController::languageNames()
{
    // The folder's default filter and order: files and folders, by name without regard to case.
    const QStringList names =
        QDir(getPath(PATH_LANGUAGES_DIR)).entryList(QStringList{QStringLiteral("*.xml")});
    AArray list;
    for (const QString& name : names)
        list.append(AArray::Value(QFileInfo(name).baseName()));
    return list;
}

void CController::loadLanguageList()
{
    const AArray names = languageNames();
    // CALL POINT (views): m_mainView->setLanguages(names) once the view facade exists.
    Q_UNUSED(names);
}

QString CController::translate(const QString& key)
{
    return localModel()->translate(key);
}

CLocalModel* CController::localModel()
{
    // Created on the GUI thread during start-up, before any worker asks for it.
    if (!m_localModel) {
        m_localModel = new CLocalModel(nullptr);
        connect(m_localModel, &CLocalModel::setMessage, this, &CController::onSetMessage,
                Qt::QueuedConnection);
        // Workers reach the model through the framework, never through the controller.
        CWorkThread::setLocalModel(m_localModel);
    }
    return m_localModel;
}

// ---------------------------------------------------------------------------------------------
// Start-up and the single-instance channel

void CController::init(bool systemTray)
{
    CWorkThread::registerMetaTypes();
    // Made here with mode 0700 before anything else writes into it.
    ensureWorkDir();
    localModel()->loadAppXml(true);
    // CALL POINT (views): m_mainWnd = new CWindow(nullptr, 0); m_mainView = new CMainView(m_mainWnd);
    loadLanguageList();
    syncSettings(true, false);
    localModel()->loadLanguage(
        getValue(SettingKeys::GlobalGroup, SettingKeys::Language, SettingKeys::DefaultLanguage));
    // CALL POINT (views): m_mainView->retranslate(); m_mainWnd->setMainWindow(true); connect the
    // window's beforeClose/windowHidden; unless systemTray, m_mainWnd->showNormal().
    Q_UNUSED(systemTray);
    m_detectInterval = detectIntervalOf(
        getValue(SettingKeys::GlobalGroup, SettingKeys::DetectInterval, SettingKeys::DefaultDetectInterval));
    // CALL POINT (tasks, tray): the detect timer, the exit action and tray icon, the view
    // connections and runTask(TASK_STARTUP, {"prepare-tmp": true}).
}

int CController::detectIntervalOf(const QString& text)
{
    bool ok = false;
    const int interval = text.trimmed().toInt(&ok, 10);
    // A 0 ms timer would read the device whenever the event loop is idle.
    if (!ok) {
        log(QStringLiteral("Detect interval '%1' is not a whole number; %2 ms is used")
                .arg(text)
                .arg(DefaultDetectIntervalMs),
            MessageType::Notice);
        return DefaultDetectIntervalMs;
    }
    if (interval < MinimumDetectIntervalMs) {
        log(QStringLiteral("Detect interval %1 ms is below %2 ms; %2 ms is used")
                .arg(interval)
                .arg(MinimumDetectIntervalMs),
            MessageType::Notice);
        return MinimumDetectIntervalMs;
    }
    return interval;
}

void CController::startLocalServer(const QString& name)
{
    if (!m_localServer) {
        m_localServer = new QLocalServer(this);
        // Only this user may connect: the channel lives in the user's runtime folder.
        m_localServer->setSocketOptions(QLocalServer::UserAccessOption);
    }
    connect(m_localServer, &QLocalServer::newConnection, this, &CController::onLocalConnection,
            Qt::UniqueConnection);
    // A name that answers belongs to an instance started at the same moment and stays: listening
    // with access options replaces the socket file, so the check comes first.
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(ChannelProbeMs)) {
            probe.disconnectFromServer();
            log(QStringLiteral("Another instance listens on %1").arg(name), MessageType::Notice);
            return;
        }
    }
    if (!m_localServer->listen(name) && m_localServer->serverError() == QAbstractSocket::AddressInUseError) {
        // Only a name that refuses connections is left: a killed instance's.
        QLocalServer::removeServer(name);
        m_localServer->listen(name);
    }
}

void CController::onLocalConnection()
{
    if (!m_localServer)
        return;
    // The connection itself is the message; each one goes once it is handled.
    while (QLocalSocket* connection = m_localServer->nextPendingConnection()) {
        connection->abort();
        connection->deleteLater();
    }
    // CALL POINT (main window): raise(), activateWindow(), showNormal() on m_mainWnd, in this
    // order, once the window class exists.
}

void CController::cleanup()
{
    // A worker stuck in a library call must not hold the exit: each gets a bounded wait, and one
    // that is still busy is left running (the process then ends without destroying it).
    QList<CWorkThread*> busy;
    const QList<CWorkThread*> workers{m_downloadThread, m_installThread, m_deviceThread};
    for (CWorkThread* worker : workers) {
        if (worker)
            worker->requestStop();
    }
    QElapsedTimer clock;
    clock.start();
    for (CWorkThread* worker : workers) {
        if (!worker || worker->stopAndWaitFor(int(qMax<qint64>(0, ShutdownWaitMs - clock.elapsed()))))
            continue;
        log(QStringLiteral("%1 is still busy; it is left running at exit")
                .arg(worker->metaObject()->className()),
            MessageType::Notice);
        busy << worker;
    }

    // The run log goes only into a work folder that exists and passes the checks.
    const QString workDir = getPath(PATH_TEMP_DIR);
    if (QFileInfo(workDir).isDir() && ensureWorkDir())
        writeLogFile(QStringLiteral("%1/run-%2.log")
                         .arg(workDir, QDateTime::currentDateTime().toString("yyyy-MM-dd-hh-mm-ss")));
    syncSettings(false, false);

    m_actionTextKeys.clear();
    delete m_detectTimer;
    m_detectTimer = nullptr;
    delete m_trayIcon;
    m_trayIcon = nullptr;
    for (CWorkThread* worker : busy) {
        worker->setParent(nullptr);
        s_leftBehind.workers << worker;
    }
    if (!busy.contains(m_downloadThread))
        delete m_downloadThread;
    m_downloadThread = nullptr;
    if (!busy.contains(m_installThread))
        delete m_installThread;
    m_installThread = nullptr;
    if (!busy.contains(m_deviceThread))
        releaseDeviceThread();
    m_deviceThread = nullptr;
    // CALL POINT (views): delete m_mainView; m_mainWnd->setContentWidget(nullptr); delete m_mainWnd.
    if (busy.isEmpty()) {
        CWorkThread::setLocalModel(nullptr);
        delete m_localModel;
    } else {
        // A worker left running may still reach the model.
        s_leftBehind.model = m_localModel;
    }
    m_localModel = nullptr;
    delete m_localServer;
    m_localServer = nullptr;
}

bool CController::hasLeftBehindWorkers()
{
    return !s_leftBehind.workers.isEmpty();
}

void CController::releaseLeftBehindForTests()
{
    for (CWorkThread* worker : qAsConst(s_leftBehind.workers)) {
        worker->wait();
        delete worker;
    }
    s_leftBehind.workers.clear();
    if (s_leftBehind.model) {
        CWorkThread::setLocalModel(nullptr);
        delete s_leftBehind.model;
        s_leftBehind.model = nullptr;
    }
}

void CController::onSetMessage(QString log, QChar type)
{
    const QObject* from = sender();
    QString source = QStringLiteral("Main");
    if (from && from == static_cast<const QObject*>(m_installThread))
        source = QStringLiteral("Install");
    else if (from && from == static_cast<const QObject*>(m_deviceThread))
        source = QStringLiteral("Device");
    else if (from && from == static_cast<const QObject*>(m_downloadThread))
        source = QStringLiteral("Download");
    writeLog(source, log, type);
}

// ---------------------------------------------------------------------------------------------
// Device commands. Each one runs on the GUI thread: the detect timer stops, the worker is asked
// to stop, and after the pause the command holds the device library for its whole frame, so a
// reading still inside the library finishes its step first and none starts meanwhile.

CDeviceThread* CController::deviceThread()
{
    if (!m_deviceThread) {
        m_deviceThread = new CDeviceThread(this);
        connect(m_deviceThread, SIGNAL(setMessageSignal(QString, QChar)), this,
                SLOT(onSetMessage(QString, QChar)), Qt::BlockingQueuedConnection);
    }
    return m_deviceThread;
}

void CController::releaseDeviceThread()
{
    // Before the controller goes: the worker's last messages are delivered to it while it waits.
    delete m_deviceThread;
    m_deviceThread = nullptr;
}

void CController::setCurrentDeviceForTests(const AArray& device)
{
    m_currentDevice = device;
}

QTimer* CController::installDetectTimerForTests(int interval)
{
    if (!m_detectTimer)
        m_detectTimer = new QTimer;
    m_detectTimer->stop();
    m_detectInterval = interval;
    return m_detectTimer;
}

void CController::deviceCommand(const char* name, const std::function<void(CDeviceThread&)>& body)
{
    if (m_detectTimer)
        m_detectTimer->stop();
    CDeviceThread* device = deviceThread();
    device->requestStop();
    QThread::msleep(DeviceCommandPauseMs);
    [&] {
        const QString command = QLatin1String(name);
        // A reading stuck inside the library must not freeze the window: past the wait the
        // command is given up as if the port could not be opened.
        auto session = device->tryLockSession(DeviceLockWaitMs);
        if (!session.owns_lock()) {
            log(QStringLiteral("[%1]Fail to open port!").arg(command), MessageType::Error);
            return;
        }
        if (!device->tryClosePort())
            log(QStringLiteral("[%1]Fail to close port!").arg(command), MessageType::Error);
        // Without the right device selected and open, the settings would reach another device.
        if (!device->selectDevice(m_currentDevice)) {
            log(QStringLiteral("[%1]Fail to set uvc device!").arg(command), MessageType::Error);
            return;
        }
        if (!device->tryOpenPort()) {
            log(QStringLiteral("[%1]Fail to open port!").arg(command), MessageType::Error);
            return;
        }
        body(*device);
    }();
    if (m_detectTimer)
        m_detectTimer->start(m_detectInterval);
}

void CController::setOSDMode(unsigned char mode)
{
    deviceCommand("setOSDMode", [&](CDeviceThread& device) {
        if (!device.AT_Set_OSD_Mode(mode))
            log(QStringLiteral("[setOSDMode]Fail to set [%1] osd mode!").arg(mode), MessageType::Error);
    });
}

void CController::getOSDMode(unsigned char* mode)
{
    deviceCommand("getOSDMode", [&](CDeviceThread& device) {
        if (!device.AT_Get_OSD_Mode(mode))
            log(QStringLiteral("[getOSDMode]Fail to get osd mode!"), MessageType::Error);
    });
}

void CController::setOSDModeLevel(unsigned char mode, unsigned char level)
{
    deviceCommand("setOSDModeLevel", [&](CDeviceThread& device) {
        if (!device.AT_Set_OSD_Mode(mode))
            log(QStringLiteral("[setOSDModeLevel]Fail to set [%1] osd mode!").arg(mode), MessageType::Error);
        if (!device.AT_Set_OSD_Mode_Level(mode, level))
            log(QStringLiteral("[setOSDModeLevel]Fail to set [%1] level[%2]!").arg(mode).arg(level),
                MessageType::Error);
    });
}

AArray CController::getCustomizeLevel()
{
    SqeCustomerGroupSetting records[3];
    for (int i = 0; i < 3; ++i) {
        std::memset(&records[i], 0, sizeof records[i]);
        records[i].preset = static_cast<unsigned char>(i);
    }
    deviceCommand("getCustomizeLevel", [&](CDeviceThread& device) {
        for (int i = 0; i < 3; ++i) {
            if (!device.AT_Get_SqeCustomerGroupSetting(&records[i]))
                log(QStringLiteral("[getCustomizeLevel]Fail to get Customer%1 level!").arg(i + 1),
                    MessageType::Error);
        }
    });
    AArray result;
    for (int i = 0; i < 3; ++i)
        result[QStringLiteral("Customize%1").arg(i + 1).toUtf8().constData()] = int(records[i].control);
    return result;
}

void CController::CustomerBaseSetting(SqeCustomerBaseSetting setting)
{
    deviceCommand("CustomerBaseSetting", [&](CDeviceThread& device) {
        if (!device.AT_Set_SqeCustomerBaseSetting(&setting))
            log(QStringLiteral("[CustomerBaseSetting]Fail to set CustomerBaseSetting!"), MessageType::Error);
    });
}

void CController::getSqeCustomerGroupSetting(SqeCustomerGroupSetting* setting)
{
    deviceCommand("getSqeCustomerGroupSetting", [&](CDeviceThread& device) {
        if (!device.AT_Get_SqeCustomerGroupSetting(setting))
            log(QStringLiteral("[getSqeCustomerGroupSetting]Fail to get SqeCustomerGroupSetting!"),
                MessageType::Error);
    });
}

void CController::setSqeCustomerGroupSetting(SqeCustomerGroupSetting setting)
{
    deviceCommand("setSqeCustomerGroupSetting", [&](CDeviceThread& device) {
        if (!device.AT_Set_SqeCustomerGroupSetting(&setting))
            log(QStringLiteral("[setSqeCustomerGroupSetting]Fail to set SqeCustomerGroupSetting!"),
                MessageType::Error);
    });
}

void CController::resumePreview(const QList<SqeCustomerBaseSetting>& settings)
{
    deviceCommand("resumePreview", [&](CDeviceThread& device) {
        for (SqeCustomerBaseSetting setting : settings) {
            if (!device.AT_Set_SqeCustomerBaseSetting(&setting))
                break;
        }
    });
}
