#include "app/controller.h"

#include "app/devicecommands.h"
#include "app/termsignals.h"

#include "core/localmodel.h"
#include "core/messagetype.h"
#include "core/runlogs.h"
#include "core/settingkeys.h"
#include "core/workthread.h"
#include "device/devicethread.h"
#include "device/ueventwatcher.h"
#include "net/downloadthread.h"
#include "net/installthread.h"
#include "support/aarrayjson.h"
#include "support/platformnames.h"
#include "support/upgradejournal.h"
#include "ui/kit/window.h"
#include "ui/views/idevicesession.h"
#include "ui/views/mainview.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QThread>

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
        if (m_mainView)
            m_mainView->syncLanguage(true);
        return;
    }

    if (m_mainView)
        m_mainView->syncLanguage(false);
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
    if (m_mainView)
        m_mainView->setLanguages(names);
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
    // Made here with mode 0700 before anything else writes into it. Run logs left by earlier
    // runs beyond the most recent ones go now, so a folder filled elsewhere is trimmed too.
    if (ensureWorkDir())
        CRunLogs::prune(getPath(PATH_TEMP_DIR));
    // An update that was cut off is finished or undone before anything is read from the folder.
    CUpgradeJournal::recover(getPath(PATH_APP_DIR), getPath(PATH_TEMP_DIR),
                             [](const QString& message, QChar type) { log(message, type); });
    localModel()->loadAppXml(true);
    m_mainWnd = new CWindow(nullptr, 0);
    m_mainView = new CMainView(this, m_mainWnd);
    loadLanguageList();
    syncSettings(true, false);
    localModel()->loadLanguage(
        getValue(SettingKeys::GlobalGroup, SettingKeys::Language, SettingKeys::DefaultLanguage));
    m_mainView->retranslate();
    // Until the server answers nothing is on offer: the local version in both places, as after a
    // failed fetch, rather than the form's placeholder numbers with Update enabled.
    showAppVersions(localModel()->localVersion(), localModel()->localVersion());
    m_mainWnd->setMainWindow(true);
    connect(m_mainWnd, &CWindow::beforeClose, this, &CController::onCloseMainWnd);
    connect(m_mainWnd, &CWindow::windowHidden, this, &CController::onWindowHide);
    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    // Hidden without a tray, the program could not be reached at all.
    const bool minimised = systemTray && !trayAvailable;
    if (minimised)
        log(QStringLiteral("No system tray is available; the window starts minimised"), MessageType::Notice);
    m_detectInterval = detectIntervalOf(
        getValue(SettingKeys::GlobalGroup, SettingKeys::DetectInterval, SettingKeys::DefaultDetectInterval));
    if (!m_detectTimer) {
        m_detectTimer = new QTimer(this);
        connect(m_detectTimer, &QTimer::timeout, this, &CController::startDetectRT);
    }

    const QString cssDir = getPath(PATH_CSS_DIR);
    auto* exitAction = new QAction(QIcon(QDir::cleanPath(cssDir + QStringLiteral("/image/poweroff.png"))),
                                   tr(translate(QStringLiteral("Exit")).toUtf8().constData()), this);
    auto* menu = new QMenu(m_mainWnd);
    menu->addAction(exitAction);
    m_actionTextKeys[exitAction] = QStringLiteral("Exit");
    if (!m_trayIcon)
        m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setContextMenu(menu);
    m_trayIcon->setIcon(QIcon(QDir::cleanPath(cssDir + QStringLiteral("/image/upgrade_window.ico"))));
    m_trayIcon->setToolTip(QCoreApplication::applicationName());
    m_trayIcon->setVisible(true);
    connect(exitAction, &QAction::triggered, this, &CController::onExitTriggered);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &CController::onSysTayIconActivated);
    connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &CController::onMessageClicked);

    connect(m_mainView, &CMainView::btnRefreshClick, this, &CController::onRefreshClick,
            Qt::QueuedConnection);
    connect(m_mainView, &CMainView::languageChange, this, &CController::onLanguageChange,
            Qt::QueuedConnection);
    connect(m_mainView, &CMainView::btnUpdateAppClick, this, &CController::onUpdateAppClick,
            Qt::QueuedConnection);
    connect(m_mainView, &CMainView::deviceChange, this, &CController::onDeviceChange, Qt::QueuedConnection);

    if (!m_termSignals) {
        m_termSignals = new CTermSignals(this);
        if (m_termSignals->install())
            connect(m_termSignals, &CTermSignals::terminationRequested, this,
                    &CController::onTerminationRequested);
    }

    AArray params;
    params["prepare-tmp"] = true;
    runTask(TASK_STARTUP, params);
    // Shown last, so that the workers read the device and the server while the window is made
    // visible; their completions are handled once the event loop runs, on the shown window.
    if (!systemTray)
        m_mainWnd->showNormal();
    else if (minimised)
        m_mainWnd->showMinimized();
    // The OSD page is made while the window is being mapped, before its first frame.
    m_mainView->buildFirstPage();
}

void CController::showAppVersions(const QString& local, const QString& server, const QString& errorKey,
                                  const QString& detail)
{
    AArray versions;
    versions["local"] = local;
    versions["server"] = server;
    if (!errorKey.isEmpty()) {
        versions["error"] = errorKey;
        versions["detail"] = detail;
    }
    if (m_mainView)
        m_mainView->setAppVersions(versions);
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
    // Called by the instance that holds the single-instance lock: whatever has the name is not
    // an instance (a killed one's socket, or a listener that never answers), so it is replaced.
    QLocalServer::removeServer(name);
    if (!m_localServer->listen(name))
        log(QStringLiteral("Fail to listen on %1: %2").arg(name, m_localServer->errorString()),
            MessageType::Error);
}

void CController::onLocalConnection()
{
    if (!m_localServer)
        return;
    // The connection itself is the message; each one goes once it is handled.
    bool any = false;
    while (QLocalSocket* connection = m_localServer->nextPendingConnection()) {
        any = true;
        connection->abort();
        connection->deleteLater();
    }
    if (any && m_mainWnd) {
        m_mainWnd->raise();
        m_mainWnd->activateWindow();
        m_mainWnd->showNormal();
    }
}

void CController::cleanup()
{
    // No presence check may start while the workers go.
    delete m_presenceTimer;
    m_presenceTimer = nullptr;
    delete m_uevents;
    m_uevents = nullptr;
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
    // The queued jobs finish first; the command thread must be gone before the device worker
    // unloads the library, so while it is stuck there the device worker stays too.
    const bool commandsBusy = m_commands && !m_commands->shutdown(ShutdownWaitMs);
    if (commandsBusy)
        log(QStringLiteral("CDeviceCommands is still busy; it is left running at exit"), MessageType::Notice);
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
        CRunLogs::write(workDir);
    syncSettings(false, false);

    m_actionTextKeys.clear();
    delete m_detectTimer;
    m_detectTimer = nullptr;
    delete m_trayIcon;
    m_trayIcon = nullptr;
    if (commandsBusy && m_deviceThread && !busy.contains(m_deviceThread))
        busy << m_deviceThread;
    if (commandsBusy) {
        m_commands->setParent(nullptr);
        s_leftBehind.commands = m_commands;
    } else {
        delete m_commands;
    }
    m_commands = nullptr;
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
    delete m_mainView;
    m_mainView = nullptr;
    if (m_mainWnd) {
        m_mainWnd->setContentWidget(nullptr);
        delete m_mainWnd;
        m_mainWnd = nullptr;
    }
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
    return !s_leftBehind.workers.isEmpty() || s_leftBehind.commands;
}

void CController::releaseLeftBehindForTests()
{
    delete s_leftBehind.commands;
    s_leftBehind.commands = nullptr;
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
// Device commands: forwarded to CDeviceCommands, whose jobs run on the device command thread.

CDeviceThread* CController::deviceThread()
{
    if (!m_deviceThread) {
        m_deviceThread = new CDeviceThread(this);
        connect(m_deviceThread, SIGNAL(setMessageSignal(QString, QChar)), this,
                SLOT(onSetMessage(QString, QChar)), Qt::BlockingQueuedConnection);
        connect(m_deviceThread, SIGNAL(setProgressSignal(float)), this, SLOT(onSetProgress(float)),
                Qt::QueuedConnection);
        connect(m_deviceThread, SIGNAL(finish(ENUM_RUN_TYPE, bool)), this,
                SLOT(onFinish(ENUM_RUN_TYPE, bool)), Qt::QueuedConnection);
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

CDeviceCommands* CController::commandQueue()
{
    if (!m_commands) {
        CDeviceCommands::Hooks hooks;
        hooks.device = [this] { return deviceThread(); };
        hooks.currentDevice = [this] { return m_currentDevice; };
        // A reading under way ends after its current step and is not drawn.
        hooks.submitted = [this] {
            if (m_detectTimer)
                m_detectTimer->stop();
            deviceThread()->requestStop();
        };
        // Without a device there is nothing to read: a reading of an empty entry would report
        // an outdated firmware.
        hooks.drained = [this] {
            if (m_detectTimer && !m_currentDevice.isEmpty() && !m_closing)
                m_detectTimer->start(m_detectInterval);
        };
        m_commands = new CDeviceCommands(hooks, this);
    }
    return m_commands;
}

static_assert(CController::DeviceLockWaitMs == CDeviceCommands::LockWaitMs, "one lock wait");

IDeviceCommands* CController::deviceCommands()
{
    return commandQueue();
}

AArray CController::deviceInfo() const
{
    return m_localModel ? m_localModel->deviceInfo() : AArray();
}

void CController::setOSDMode(unsigned char mode)
{
    commandQueue()->submit(QStringLiteral("setOSDMode"),
                           [mode](IDeviceSession& device, DeviceCommandResult&) { device.setOSDMode(mode); });
}

void CController::getOSDMode(unsigned char* mode)
{
    const unsigned char before = *mode;
    const DeviceCommandResult result = commandQueue()->run(
        QStringLiteral("getOSDMode"), [before](IDeviceSession& device, DeviceCommandResult& r) {
            r.mode = before;
            device.getOSDMode(&r.mode);
        });
    *mode = result.mode;
}

void CController::setOSDModeLevel(unsigned char mode, unsigned char level)
{
    commandQueue()->submit(
        QStringLiteral("setOSDModeLevel"),
        [mode, level](IDeviceSession& device, DeviceCommandResult&) { device.setOSDModeLevel(mode, level); });
}

AArray CController::getCustomizeLevel()
{
    return commandQueue()
        ->run(QStringLiteral("getCustomizeLevel"),
              [](IDeviceSession& device, DeviceCommandResult& r) { device.getCustomizeLevel(&r.levels); })
        .levels;
}

void CController::CustomerBaseSetting(SqeCustomerBaseSetting setting)
{
    commandQueue()->submit(
        QStringLiteral("CustomerBaseSetting"),
        [setting](IDeviceSession& device, DeviceCommandResult&) { device.CustomerBaseSetting(setting); });
}

void CController::getSqeCustomerGroupSetting(SqeCustomerGroupSetting* setting)
{
    const SqeCustomerGroupSetting before = *setting;
    *setting = commandQueue()
                   ->run(QStringLiteral("getSqeCustomerGroupSetting"),
                         [before](IDeviceSession& device, DeviceCommandResult& r) {
                             r.group = before;
                             device.getSqeCustomerGroupSetting(&r.group);
                         })
                   .group;
}

void CController::setSqeCustomerGroupSetting(SqeCustomerGroupSetting setting)
{
    commandQueue()->submit(QStringLiteral("setSqeCustomerGroupSetting"),
                           [setting](IDeviceSession& device, DeviceCommandResult&) {
                               device.setSqeCustomerGroupSetting(setting);
                           });
}

void CController::resumePreview(const QList<SqeCustomerBaseSetting>& settings)
{
    commandQueue()->submit(
        QStringLiteral("resumePreview"),
        [settings](IDeviceSession& device, DeviceCommandResult&) { device.resumePreview(settings); });
}

// ---------------------------------------------------------------------------------------------
// Controller tasks and detection

namespace {

QString timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd hh:mm:ss"));
}

constexpr int StartupAppXmlDone = 1;
constexpr int StartupDeviceListDone = 2;

} // namespace

CDownloadThread* CController::downloadThread()
{
    if (!m_downloadThread) {
        m_downloadThread = new CDownloadThread(this);
        connect(m_downloadThread, SIGNAL(setMessageSignal(QString, QChar)), this,
                SLOT(onSetMessage(QString, QChar)), Qt::BlockingQueuedConnection);
        connect(m_downloadThread, SIGNAL(setProgressSignal(float)), this, SLOT(onSetProgress(float)),
                Qt::QueuedConnection);
        connect(m_downloadThread, SIGNAL(finish(ENUM_RUN_TYPE, bool)), this,
                SLOT(onFinish(ENUM_RUN_TYPE, bool)), Qt::QueuedConnection);
    }
    return m_downloadThread;
}

CInstallThread* CController::installThread()
{
    if (!m_installThread) {
        m_installThread = new CInstallThread(this);
        connect(m_installThread, SIGNAL(setMessageSignal(QString, QChar)), this,
                SLOT(onSetMessage(QString, QChar)), Qt::BlockingQueuedConnection);
        connect(m_installThread, SIGNAL(finish(ENUM_RUN_TYPE, bool)), this,
                SLOT(onFinish(ENUM_RUN_TYPE, bool)), Qt::QueuedConnection);
    }
    return m_installThread;
}

void CController::runTask(int task, const AArray& params)
{
    log(QStringLiteral("[%1] org task: '%2', start task: '%3'").arg(timeStamp()).arg(m_runType).arg(task),
        MessageType::Info);
    if (m_runType != TASK_IDLE) {
        log(QStringLiteral("Task:'%1' is running now!").arg(m_runType), MessageType::Error);
        return;
    }
    m_runType = task;
    m_taskParams = params;
    localModel();
    bool started = false;
    switch (task) {
    case TASK_STARTUP: {
        m_startupReceived = 0;
        m_startupEnded = false;
        CDownloadThread* download = downloadThread();
        CDeviceThread* device = deviceThread();
        if (!download->setTask(RUN_TYPE_APP_XML, params) || !device->setTask(RUN_TYPE_DEVICE_LIST, params))
            break;
        if (m_mainView)
            m_mainView->updateRunState(1, 3, AArray());
        download->start(QThread::InheritPriority);
        device->start(QThread::InheritPriority);
        started = true;
        break;
    }
    case TASK_REFRESH: {
        CDeviceThread* device = deviceThread();
        if (!device->setTask(RUN_TYPE_DEVICE_LIST, params)) {
            log(QStringLiteral("Device thread is busy!"), MessageType::Error);
            break;
        }
        m_refreshDue = false;
        if (m_mainView)
            m_mainView->updateRunState(2, 4, AArray());
        localModel()->setDevices(AArray());
        device->start(QThread::InheritPriority);
        started = true;
        break;
    }
    case TASK_UPDATE: {
        CDownloadThread* download = downloadThread();
        if (!download->setTask(RUN_TYPE_DOWNLOAD, params)) {
            log(QStringLiteral("Download thread is busy!"), MessageType::Error);
            break;
        }
        if (m_mainView)
            m_mainView->setUpdateStatus(UPDATE_STATUS_UPDATING);
        download->start(QThread::InheritPriority);
        started = true;
        break;
    }
    default:
        break;
    }
    if (!started) {
        const bool update = task == TASK_UPDATE;
        m_runType = TASK_IDLE;
        if (update)
            resumeDetection();
    }
}

void CController::onFinish(ENUM_RUN_TYPE runType, bool fRet)
{
    // A refresh asked for while a reading or a presence check held the device worker follows it.
    const auto refreshAfter = qScopeGuard([this, runType] {
        if (m_refreshDue && (runType == RUN_TYPE_DEVICE_INFO || runType == RUN_TYPE_DEVICE_PRESENCE) &&
            m_runType == TASK_IDLE && !m_closing)
            runTask(TASK_REFRESH, AArray());
    });
    switch (runType) {
    case RUN_TYPE_APP_XML: {
        if (m_runType != TASK_STARTUP)
            return;
        m_startupReceived |= StartupAppXmlDone;
        const QString local = localModel()->localVersion();
        // Not the local version in both places: that would read as "up to date".
        if (fRet) {
            showAppVersions(local, localModel()->serverVersion());
        } else {
            const QString key = downloadThread()->failureKey(); // empty when stopped
            showAppVersions(local, QString(), key.isEmpty() ? QStringLiteral("Update_Check_Failed") : key,
                            downloadThread()->failureMessage());
        }
        startupCompletionHandled(fRet);
        return;
    }
    case RUN_TYPE_DOWNLOAD:
        if (!fRet) {
            if (m_mainView) {
                m_mainView->setUpdateFailure(downloadThread()->failureKey(),
                                             downloadThread()->failureMessage());
                m_mainView->setUpdateStatus(UPDATE_STATUS_FAILED);
            }
            taskFinished(false);
            resumeDetection();
            return;
        }
        if (m_mainView)
            m_mainView->setUpdateStatus(UPDATE_STATUS_SUCCEEDED);
        taskFinished(true);
        launchUpgrade();
        return;
    case RUN_TYPE_DEVICE_LIST: {
        if (m_runType == TASK_REFRESH) {
            refreshFinished(fRet);
            return;
        }
        if (m_runType != TASK_STARTUP)
            return;
        m_startupReceived |= StartupDeviceListDone;
        const AArray devices = localModel()->devices();
        const AArray info = localModel()->deviceInfo();
        // What was listed, not what answered: a device the enumeration could not read yet gets
        // the refreshes that a newly plugged one gets.
        m_knownConnected.clear();
        for (int i = 0; i < devices.listSize(); ++i) {
            const AArray::Value cell = devices.get(i);
            if (cell.array())
                m_knownConnected << CDeviceThread::deviceIdentity(*cell.array());
        }
        m_knownConnected.sort();
        if (devices.listSize() == 0) {
            if (m_mainView) {
                m_mainView->setDeviceNotice(QStringLiteral("NoDeviceConnected"));
                m_mainView->showMessage(QStringLiteral("There is no devices!"));
            }
        } else {
            const AArray::Value first = devices.get(0);
            m_currentDevice = first.array() ? *first.array() : AArray();
            if (m_mainView)
                m_mainView->setDeviceList(devices);
            showFirstReading(info);
        }
        startupCompletionHandled(fRet);
        return;
    }
    case RUN_TYPE_DEVICE_INFO: {
        const AArray info = localModel()->deviceInfo();
        const bool firstAfterChange = m_firstReadPending;
        m_firstReadPending = false;
        if (hasKey("verison", info)) {
            m_needDetect = false;
            if (m_mainView)
                m_mainView->showMessage(info.get("verison").toQString());
        }
        if (fRet) {
            if (m_mainView)
                m_mainView->updateOSD(false, info);
        } else if (firstAfterChange && m_mainView) {
            // The device cannot be read (or is outdated): the user must still be able to pick another.
            m_mainView->setDeviceChoiceEnabled(true);
        }
        if (m_presenceDue)
            onPresenceCheck();
        return;
    }
    case RUN_TYPE_DEVICE_PRESENCE:
        // A check cut short by a device command says nothing; the next one looks again.
        if (fRet && m_deviceThread && m_deviceThread->connectedDevices() != m_knownConnected)
            requestRefresh();
        return;
    default:
        return;
    }
}

void CController::showFirstReading(const AArray& info)
{
    // The enumeration reads the first device: an outdated one gets its notice and is not read on.
    if (hasKey("verison", info)) {
        m_needDetect = false;
        if (m_mainView)
            m_mainView->showMessage(info.get("verison").toQString());
    }
    if (m_mainView) {
        m_mainView->updateOSD(false, info);
        m_mainView->startPreview(m_currentDevice);
    }
}

void CController::startupCompletionHandled(bool ok)
{
    const int both = StartupAppXmlDone | StartupDeviceListDone;
    if ((m_startupReceived & both) != both || m_startupEnded || m_runType != TASK_STARTUP)
        return;
    m_startupEnded = true;
    taskFinished(ok);
}

void CController::taskFinished(bool ok)
{
    log(QStringLiteral("[%1] Task finish(type: '%2', ret: '%3')!")
            .arg(timeStamp())
            .arg(m_runType)
            .arg(ok ? 1 : 0),
        ok ? MessageType::Success : MessageType::Error);
    const bool startup = m_runType == TASK_STARTUP;
    if (startup && m_detectTimer && !m_currentDevice.isEmpty())
        m_detectTimer->start(m_detectInterval);
    m_runType = TASK_IDLE;
    m_lastResult = ok;
    if (startup)
        startPresenceWatch();
    if (m_checkAfterTask) {
        m_checkAfterTask = false;
        QTimer::singleShot(0, this, &CController::onPresenceCheck);
    }
}

void CController::refreshFinished(bool ok)
{
    // A failed enumeration says nothing about what is connected: the list stays as it is, and the
    // next presence check, still seeing the change, tries again.
    if (!ok || !m_deviceThread) {
        taskFinished(false);
        return;
    }
    const QStringList connected = m_deviceThread->connectedDevices();
    const AArray devices = localModel()->devices();
    int index = -1;
    const QString current = CDeviceThread::deviceIdentity(m_currentDevice);
    QStringList listed;
    for (int i = 0; i < devices.listSize(); ++i) {
        const AArray::Value cell = devices.get(i);
        if (!cell.array())
            continue;
        listed << CDeviceThread::deviceIdentity(*cell.array());
        if (index < 0 && !m_currentDevice.isEmpty() && listed.last() == current)
            index = i;
    }
    listed.sort();
    // A device that is connected but could not be read now (one just plugged in may still be
    // starting, or busy) would look gone: the list shown stays, and the next presence check,
    // still seeing the change, tries again, a few times.
    if (listed != connected && m_refreshRetries < MaxRefreshRetries) {
        ++m_refreshRetries;
        taskFinished(true);
        return;
    }
    m_refreshRetries = 0;
    m_knownConnected = connected;
    bool resume = false;
    if (m_currentDevice.isEmpty() && devices.listSize() > 0) {
        // None was connected: the first device that comes becomes current, as at start-up (the
        // enumeration has just read it).
        const AArray info = localModel()->deviceInfo();
        m_currentDevice = *devices.get(0).array();
        m_currentGone = false;
        m_needDetect = true;
        if (m_mainView) {
            m_mainView->setDeviceNotice(QString());
            m_mainView->setDeviceList(devices, 0);
        }
        showFirstReading(info);
        resume = true;
    } else if (index >= 0) {
        // Still there: it stays current, silently; its entry may carry a new version text.
        m_currentDevice = *devices.get(index).array();
        if (m_mainView)
            m_mainView->setDeviceList(devices, index);
        if (m_currentGone) {
            m_currentGone = false;
            m_firstReadPending = true;
            if (m_mainView) {
                m_mainView->setDeviceNotice(QString());
                m_mainView->setDeviceChoiceEnabled(true);
                m_mainView->startPreview(m_currentDevice);
            }
            resume = true;
        }
    } else {
        // Gone (or none at all): not read until it comes back or the user picks another; the
        // window says so without a dialog.
        if (m_mainView)
            m_mainView->setDeviceList(devices, -1);
        if (!m_currentDevice.isEmpty() && !m_currentGone) {
            m_currentGone = true;
            if (m_mainView)
                m_mainView->updateOSD(true, AArray());
        }
        if (m_mainView) {
            m_mainView->setDeviceChoiceEnabled(devices.listSize() > 0);
            if (devices.listSize() == 0 || m_currentDevice.isEmpty())
                m_mainView->setDeviceNotice(QStringLiteral("NoDeviceConnected"));
            else
                m_mainView->setDeviceNotice(QStringLiteral("DeviceUnplugged"),
                                            m_currentDevice.get("usb-name").toQString());
        }
    }
    taskFinished(true);
    if (resume)
        resumeDetection();
    // The enumeration stored the first device's information; the current one's replaces it now.
    if (index > 0 && m_detectTimer && m_detectTimer->isActive())
        startDetectRT();
}

void CController::startPresenceWatch()
{
    if (m_presenceTimer || m_closing)
        return;
    m_presenceTimer = new QTimer(this);
    connect(m_presenceTimer, &QTimer::timeout, this, &CController::onPresenceCheck);
    m_presenceTimer->start(PresenceIntervalMs);
    m_uevents = new CUeventWatcher(this);
    if (!m_uevents->start()) {
        log(QStringLiteral("Device events are not available (%1); devices are checked every %2 ms")
                .arg(m_uevents->errorString())
                .arg(PresenceIntervalMs),
            MessageType::Notice);
        return;
    }
    // The library may see a device a moment after the kernel announces it; the timer catches
    // anything later still.
    connect(m_uevents, &CUeventWatcher::devicesChanged, this,
            [this] { QTimer::singleShot(UeventSettleMs, this, &CController::onPresenceCheck); });
}

void CController::onPresenceCheck()
{
    if (m_closing || !m_presenceTimer)
        return;
    // The start-up and the refresh task enumerate anyway; their end looks again.
    if (m_runType == TASK_STARTUP || m_runType == TASK_REFRESH) {
        m_checkAfterTask = true;
        return;
    }
    CDeviceThread* device = deviceThread();
    // Busy with a reading: the check follows its completion.
    if (!device->setTask(RUN_TYPE_DEVICE_PRESENCE, AArray())) {
        m_presenceDue = true;
        return;
    }
    m_presenceDue = false;
    device->start(QThread::InheritPriority);
}

void CController::requestRefresh()
{
    // A reading or a presence check is short: the refresh waits for its end rather than being
    // refused as busy.
    if (m_runType == TASK_IDLE && m_deviceThread && m_deviceThread->isRunning())
        m_refreshDue = true;
    else if (m_runType == TASK_IDLE)
        runTask(TASK_REFRESH, AArray());
    else
        m_checkAfterTask = true;
}

void CController::resumeDetection()
{
    if (m_detectTimer && !m_currentDevice.isEmpty() && !m_closing)
        m_detectTimer->start(m_detectInterval);
}

void CController::onSetProgress(float pro)
{
    if (!m_downloadThread || sender() != m_downloadThread || m_runType != TASK_UPDATE)
        return;
    if (m_mainView)
        m_mainView->setUpdateProgress(double(pro) * 100.0);
}

void CController::startDetectRT()
{
    if (!m_needDetect || m_currentGone)
        return;
    CDeviceThread* device = deviceThread();
    if (device->setTask(RUN_TYPE_DEVICE_INFO, m_currentDevice))
        device->start(QThread::InheritPriority);
}

void CController::onDeviceChange(QString jsDeviceId)
{
    if (m_mainView)
        m_mainView->updateOSD(true, AArray());
    m_currentDevice = fromJson(jsDeviceId);
    m_currentGone = false;
    if (m_mainView) {
        m_mainView->setDeviceNotice(QString());
        m_mainView->startPreview(m_currentDevice);
    }
    m_needDetect = true;
    m_firstReadPending = true;
}

void CController::onRefreshClick()
{
    requestRefresh();
}

void CController::onUpdateAppClick()
{
    if (m_detectTimer)
        m_detectTimer->stop();
    AArray params;
    params["url"] = localModel()->serverUrl();
    params["file"] = localModel()->downloadTarget();
    runTask(TASK_UPDATE, params);
}

// ---------------------------------------------------------------------------------------------
// Shell: tray, window, close sequence, language, updater

void CController::showMainWindow()
{
    m_mainWnd->raise();
    m_mainWnd->showNormal();
    m_mainWnd->activateWindow();
}

void CController::onSysTayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger || !m_mainWnd)
        return;
    if (m_mainWnd->isVisible())
        m_mainWnd->hide();
    else
        showMainWindow();
}

void CController::onMessageClicked()
{
    if (!m_mainWnd || m_mainWnd->isVisible())
        return;
    showMainWindow();
    if (m_detectTimer)
        m_detectTimer->stop();
}

void CController::showSysTrayIconMsg(QString title, QString msg)
{
    if (!m_trayIcon)
        return;
    if (!QSystemTrayIcon::supportsMessages())
        log(QStringLiteral("Current OS doesn't support balloon tips!"), MessageType::Notice);
    m_trayIcon->showMessage(title, msg, QSystemTrayIcon::Information, 10000);
    QCoreApplication::processEvents();
}

void CController::onExitTriggered()
{
    if (!m_mainWnd)
        return;
    onCloseMainWnd();
    if (!m_mainWnd->isMainWindow())
        m_mainWnd->close();
}

void CController::onCloseMainWnd()
{
    m_closing = true;
    if (m_detectTimer)
        m_detectTimer->stop();
    writeLog(QStringLiteral("Main"), QStringLiteral("Trigger Main Wnd Close Timer!!"), MessageType::Notice);
    m_closeTimer.setSingleShot(false);
    connect(&m_closeTimer, &QTimer::timeout, this, &CController::onCloseMainWndTm);
    m_closeTimer.start(100);
}

void CController::onCloseMainWndTm()
{
    writeLog(QStringLiteral("Main"), QStringLiteral("Try Stop Thread and Close Main Wnd...!!"),
             MessageType::Notice);
    if (m_downloadThread)
        m_downloadThread->requestStop();
    if (m_installThread)
        m_installThread->requestStop();
    if (m_deviceThread)
        m_deviceThread->requestStop();
    if (!m_mainWnd)
        return;
    if (m_downloadThread && m_downloadThread->isRunning())
        return;
    if (m_installThread && m_installThread->isRunning())
        return;
    m_closeTimer.stop();
    QThread::msleep(100);
    m_mainWnd->close();
    // A window hidden in the tray is not the last visible one, so its closing alone need not
    // end the event loop.
    QCoreApplication::quit();
}

void CController::onWindowHide() {}

void CController::onTerminationRequested(int signalNumber)
{
    if (m_closing)
        return;
    log(QStringLiteral("Signal %1 received; closing").arg(signalNumber), MessageType::Notice);
    if (m_mainWnd)
        onExitTriggered();
    else
        QCoreApplication::quit();
}

void CController::onLanguageChange(QString lan)
{
    Q_UNUSED(lan);
    syncSettings(false, false);
    localModel()->loadLanguage(
        getValue(SettingKeys::GlobalGroup, SettingKeys::Language, SettingKeys::DefaultLanguage));
    if (m_mainView)
        m_mainView->retranslate();
    for (auto it = m_actionTextKeys.constBegin(); it != m_actionTextKeys.constEnd(); ++it)
        it.key()->setText(tr(translate(it.value()).toUtf8().constData()));
}

void CController::launchUpgrade()
{
    const QFileInfo package(downloadThread()->packageFile());
    const QString unpacked = QDir::cleanPath(package.absolutePath() + QLatin1Char('/') + package.baseName());
    const QString updaterName = Platform::UpgradeProgram + Platform::ExeSuffix;
    const QString frameworks = getPath(PATH_FRAMEWORKS_DIR);
    const QString packaged = QDir::cleanPath(unpacked + QStringLiteral("/Frameworks/") + updaterName);
    if (QFileInfo(packaged).isFile() && !CWorkThread::copyPath(packaged, frameworks, true))
        log(QStringLiteral("Fail to copy the package's updater %1; the application's own is used")
                .arg(packaged),
            MessageType::Error);
    const QString updater = QDir::cleanPath(frameworks + QLatin1Char('/') + updaterName);
    const QStringList arguments{unpacked, getPath(PATH_APP_DIR), QCoreApplication::applicationName()};
    const bool usable = !package.fileName().isEmpty() && QFileInfo(unpacked).isDir() &&
                        QFileInfo(updater).isFile() && QFileInfo(updater).isExecutable();
    if (!usable || !QProcess::startDetached(updater, arguments)) {
        // Quitting now would leave the program gone and nothing installed.
        const QString line = QStringLiteral("Fail to start the updater %1 for %2").arg(updater, unpacked);
        log(line, MessageType::Error);
        if (m_mainView) {
            m_mainView->setUpdateFailure(QStringLiteral("Update_Updater_Failed"), line);
            m_mainView->setUpdateStatus(UPDATE_STATUS_FAILED);
        }
        resumeDetection();
        return;
    }
    log(QStringLiteral("Updater %1 started for %2").arg(updater, unpacked), MessageType::Info);
    QCoreApplication::quit();
}
