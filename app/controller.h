#pragma once

// The process-wide controller: it owns the model, the workers and (later) the window, and holds
// the settings store ("language.ini"), the language, the single-instance channel and the device
// commands (CDeviceCommands). Paths and the log live in CAppPaths and CLog; the statics here
// forward to them. It is the views' services (IViewServices), handed down by the main view.
//
// Threading: the object lives on the GUI thread and all its slots run there. The forwarders
// getPath, writeLog, log and writeLogFile may be called from any thread (see CAppPaths, CLog).
// Workers reach the log through onSetMessage over a blocking queued connection and the model
// through CWorkThread::localModel, never through the controller.

#include "core/apppaths.h"
#include "core/log.h"
#include "core/settingsstore.h"
#include "core/workthread.h"
#include "device/sdkapi.h"
#include "support/aarray.h"
#include "ui/views/iviewservices.h"
#include "ui/views/updatestatus.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

class QAction;
class QLocalServer;
class CWindow;
class CMainView;
class CLocalModel;
class CDownloadThread;
class CInstallThread;
class CDeviceThread;
class CWorkThread;
class CTermSignals;
class CDeviceCommands;
class CUeventWatcher;

// Controller task values (a numbering of their own, never an ENUM_RUN_TYPE).
enum ENUM_TASK
{
    TASK_IDLE = 0,
    TASK_STARTUP = 1,
    TASK_REFRESH = 2,
    TASK_UPDATE = 3,
};

class CController : public QObject, public IViewServices
{
    Q_OBJECT

public:
    // The in-memory log keeps its first lines and the most recent ones, so a long run cannot grow
    // it without bound (see CLog).
    static constexpr int LogLineLimit = CLog::LineLimit;

    static CController* instance();
    static void releaseInstance();

    explicit CController(QObject* parent = nullptr);
    ~CController() override;

    // Paths (CAppPaths).
    static QString getPath(int kind) { return CAppPaths::getPath(kind); }
    static void setAppDirForTests(const QString& dir) { CAppPaths::setAppDir(dir); }
    static bool ensureWorkDir() { return CAppPaths::ensureWorkDir(); }

    // Settings store over "language.ini".
    QString languageIniPath();
    QString getValue(const QString& group, const QString& key, const QString& defaultValue) override;
    void setValue(const QString& group, const QString& key, const QString& value) override;
    void syncSettings(bool load, bool skipFile);

    void loadLanguageList();
    // Base names of the language files ("*.xml" in the languages folder), sorted without regard to case.
    static AArray languageNames();
    QString translate(const QString& key) override;
    CLocalModel* localModel();
    CMainView* mainView() const { return m_mainView; }
    int runType() const { return m_runType; }
    AArray taskParams() const { return m_taskParams; }
    AArray currentDevice() const override { return m_currentDevice; }

    // The rest of the views' services.
    QString appPath(int kind) const override { return getPath(kind); }
    AArray deviceInfo() const override;
    IDeviceCommands* deviceCommands() override;

    // The detect interval of a "timeInterv" text: a whole number of at least 50 ms, else 500 ms
    // (not a number) or 50 ms (too small), each with a notice.
    static int detectIntervalOf(const QString& text);
    static constexpr int DefaultDetectIntervalMs = 500;
    static constexpr int MinimumDetectIntervalMs = 50;

    // Start-up and the single-instance channel.
    void init(bool systemTray);
    void startLocalServer(const QString& name);
    QLocalServer* localServer() const { return m_localServer; }
    CWindow* mainWindow() const { return m_mainWnd; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    QTimer* detectTimer() const { return m_detectTimer; }
    bool needDetect() const { return m_needDetect; }
    // The current device is no longer connected: it is not read until it comes back.
    bool currentDeviceGone() const { return m_currentGone; }
    // How often the connected devices are checked, besides at each device event.
    static constexpr int PresenceIntervalMs = 1000;
    // How long after a device event the devices are checked.
    static constexpr int UeventSettleMs = 200;
    // How often a refresh that misses a connected device is run again before its list is shown.
    static constexpr int MaxRefreshRetries = 3;

    // Controller tasks: one at a time; each hands its worker tasks out and ends when their
    // completions have been handled.
    void runTask(int task, const AArray& params);
    void taskFinished(bool ok);
    // The workers, each created on first use with its connections.
    CDownloadThread* downloadThread();
    CInstallThread* installThread();
    // Starts the updater on the unpacked package and quits; on failure stays, with the failure shown.
    void launchUpgrade();

    // The log (CLog).
    static void writeLog(const QString& source, const QString& message, QChar type)
    {
        CLog::write(source, message, type);
    }
    static void log(const QString& message, QChar type) { CLog::log(message, type); }
    static void appendLog(const QString& line) { CLog::append(line); }
    static bool writeLogFile(const QString& path) { return CLog::writeFile(path); }
    static QStringList logLines() { return CLog::lines(); }
    static void writeLogToDescriptor(int fd) { CLog::writeToDescriptor(fd); }
    static void clearLogForTests() { CLog::clear(); }

public slots:
    void onSetMessage(QString log, QChar type);
    void onLocalConnection();

    void onFinish(ENUM_RUN_TYPE runType, bool fRet);
    void onSetProgress(float pro);
    void startDetectRT();
    void onDeviceChange(QString jsDeviceId);
    void onRefreshClick();
    void onUpdateAppClick();
    // Checks which devices are connected; a change runs the refresh task.
    void onPresenceCheck();

    void onSysTayIconActivated(QSystemTrayIcon::ActivationReason reason = QSystemTrayIcon::Trigger);
    void onMessageClicked();
    void
    showSysTrayIconMsg(QString title = QStringLiteral("Notice"),
                       QString msg = QStringLiteral("New version FW found,click to find detailed info!"));
    void onExitTriggered();
    void onCloseMainWnd();
    void onCloseMainWndTm();
    void onWindowHide();
    void onLanguageChange(QString lan);
    // SIGTERM, SIGINT or SIGHUP: the close sequence, once.
    void onTerminationRequested(int signalNumber);

private:
    void cleanup();
    // Start-up completion bookkeeping: the task ends once both completions were handled.
    void startupCompletionHandled(bool ok);
    // Shows the reading the enumeration took of the new current device, or its firmware notice.
    void showFirstReading(const AArray& info);
    // Detection goes on after an update that did not hand over, when there is a device to read.
    void resumeDetection();
    // The refresh task's completion: the list follows what is connected, the current device stays.
    void refreshFinished(bool ok);
    // From the end of start-up on: the presence timer, and device events where the system has them.
    void startPresenceWatch();
    void requestRefresh();
    // The Setting page's two version labels, and with them whether Update is offered.
    // With errorKey the server's version is unknown and the page says why (CSettingView).
    void showAppVersions(const QString& local, const QString& server, const QString& errorKey = QString(),
                         const QString& detail = QString());
    void showMainWindow();

    CWindow* m_mainWnd = nullptr;
    CMainView* m_mainView = nullptr;
    CLocalModel* m_localModel = nullptr;
    int m_runType = TASK_IDLE;
    AArray m_taskParams;
    CDownloadThread* m_downloadThread = nullptr;
    CInstallThread* m_installThread = nullptr;
    CDeviceThread* m_deviceThread = nullptr;
    bool m_lastResult = false;
    QTimer m_closeTimer;
    CSettingsStore m_settings;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QTimer* m_detectTimer = nullptr;
    int m_detectInterval = 500;
    QMap<QAction*, QString> m_actionTextKeys;
    QLocalServer* m_localServer = nullptr;
    AArray m_currentDevice;
    bool m_needDetect = true;
    // Start-up completions received (bit 0 app.xml, bit 1 device list), and whether it ended.
    int m_startupReceived = 0;
    bool m_startupEnded = false;
    // The first reading after a device change has not come back yet.
    bool m_firstReadPending = false;
    QTimer* m_presenceTimer = nullptr;
    CUeventWatcher* m_uevents = nullptr;
    // The connected devices the shown list was made from.
    QStringList m_knownConnected;
    // A presence check waits for the device worker, or for the running task to end.
    bool m_presenceDue = false;
    // A refresh waits for the device worker's reading or presence check to end.
    bool m_refreshDue = false;
    bool m_checkAfterTask = false;
    bool m_currentGone = false;
    // Refreshes in a row whose enumeration missed a connected device.
    int m_refreshRetries = 0;
    bool m_closing = false;
    CTermSignals* m_termSignals = nullptr;

    static CController* s_instance;

    // Workers that were still busy at exit, and the model they may still use.
    struct LeftBehind
    {
        // A command thread still inside the library, and with it the device worker it uses.
        CDeviceCommands* commands = nullptr;
        QList<CWorkThread*> workers;
        CLocalModel* model = nullptr;
    };
    static LeftBehind s_leftBehind;

    // ---- Device commands --------------------------------------------------------------------
    // Jobs on the device command thread (CDeviceCommands), never on the GUI thread. The setters
    // queue their job and return at once; the three getters wait for theirs. The views use the
    // asynchronous deviceCommands() instead, so the GUI thread never calls a getter. Every failed
    // step is an error line in the log, as before.
public:
    // The longest a job waits for the device worker to leave the library.
    static constexpr int DeviceLockWaitMs = 1000;
    // How long the exit waits for the workers to end before leaving the busy ones running.
    static constexpr int ShutdownWaitMs = 2000;

    // True when the exit left a worker running: the process must then end without destroying it.
    static bool hasLeftBehindWorkers();
    // Waits for the workers left running and deletes them and their model.
    static void releaseLeftBehindForTests();

    // The device worker, created on first use with its message connection.
    CDeviceThread* deviceThread();
    // The device command queue, created on first use.
    CDeviceCommands* commandQueue();

    void setOSDMode(unsigned char mode);
    void getOSDMode(unsigned char* mode);
    void setOSDModeLevel(unsigned char mode, unsigned char level);
    // {"Customize1".."Customize3": non-zero when that preset is stored}.
    AArray getCustomizeLevel();
    void CustomerBaseSetting(SqeCustomerBaseSetting setting);
    void getSqeCustomerGroupSetting(SqeCustomerGroupSetting* setting);
    void setSqeCustomerGroupSetting(SqeCustomerGroupSetting setting);
    // Sends the records in order and stops at the first one the device refuses.
    void resumePreview(const QList<SqeCustomerBaseSetting>& settings);

    // Test seams: the device the commands talk to, and a stopped detect timer with an interval.
    void setCurrentDeviceForTests(const AArray& device);
    // The view facade the views raise their signals on, until init builds the real one.
    void setMainViewForTests(CMainView* view) { m_mainView = view; }
    QTimer* installDetectTimerForTests(int interval);

private:
    void releaseDeviceThread();
    CDeviceCommands* m_commands = nullptr;
};
