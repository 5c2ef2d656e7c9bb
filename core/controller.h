#pragma once

// The process-wide controller: application paths, the settings store ("language.ini"), the
// language forwarders, the log and the single-instance channel.
//
// Threading: the object lives on the GUI thread and all its slots run there. The class-wide
// services getPath, instance, localModel and translate are also called from worker threads;
// the application folder is guarded by a std::mutex. The log (writeLog, log, writeLogFile) may
// be called from any thread: the in-memory list is guarded by a std::mutex. Workers normally
// reach the log through onSetMessage over a blocking queued connection. The crash handler
// reads the list without waiting for the lock while the process is about to end.

#include "device/sdkapi.h"
#include "support/aarray.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QAction;
class QLocalServer;
class QSystemTrayIcon;
class CWindow;
class CMainView;
class CLocalModel;
class CDownloadThread;
class CInstallThread;
class CDeviceThread;

// Kinds of CController::getPath.
enum ENUM_PATH_KIND
{
    PATH_APP_DIR = 0,
    PATH_TEMP_DIR = 1,
    PATH_CSS_DIR = 2,
    PATH_LANGUAGES_DIR = 3,
    PATH_CONFIGS_DIR = 4,
    PATH_INI_DIR = 5,
    PATH_7Z_EXE = 6,
    PATH_FRAMEWORKS_DIR = 7,
};

// Controller task values (a numbering of their own, never an ENUM_RUN_TYPE).
enum ENUM_TASK
{
    TASK_IDLE = 0,
    TASK_STARTUP = 1,
    TASK_REFRESH = 2,
    TASK_UPDATE = 3,
};

class CController : public QObject
{
    Q_OBJECT

public:
    // The in-memory log keeps the most recent lines only, so a long run cannot grow it without bound.
    static constexpr int LogLineLimit = 50000;

    static CController* instance();
    static void releaseInstance();

    explicit CController(QObject* parent = nullptr);
    ~CController() override;

    // Paths. getPath reads no state of the object; PATH_TEMP_DIR is computed afresh each call.
    static QString getPath(int kind);
    // Replaces the application folder for tests; an empty dir restores the executable's folder.
    static void setAppDirForTests(const QString& dir);
    // Creates the per-user work folder (mode 0700) when missing and checks that it is a real
    // folder owned by this user and closed to others. Logs and returns false when it must not be used.
    static bool ensureWorkDir();

    // Settings store over "language.ini".
    QString languageIniPath();
    QString getValue(const QString& group, const QString& key, const QString& defaultValue);
    void setValue(const QString& group, const QString& key, const QString& value);
    void syncSettings(bool load, bool skipFile);

    void loadLanguageList();
    // Base names of the language files ("*.xml" in the languages folder), sorted without regard to case.
    static AArray languageNames();
    QString translate(const QString& key);
    CLocalModel* localModel();
    CMainView* mainView() const { return m_mainView; }
    int runType() const { return m_runType; }
    AArray taskParams() const { return m_taskParams; }
    AArray currentDevice() const { return m_currentDevice; }

    // Start-up and the single-instance channel.
    void init(bool systemTray);
    void startLocalServer(const QString& name);
    QLocalServer* localServer() const { return m_localServer; }

    // The log.
    static void writeLog(const QString& source, const QString& message, QChar type);
    static void log(const QString& message, QChar type);
    static void appendLog(const QString& line);
    static bool writeLogFile(const QString& path);
    static QStringList logLines();
    // Writes the kept lines to an open descriptor without allocating; for the crash handler.
    static void writeLogToDescriptor(int fd);
    static void clearLogForTests();

public slots:
    void onSetMessage(QString log, QChar type);
    void onLocalConnection();

private:
    void cleanup();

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
    AArray m_settings;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QTimer* m_detectTimer = nullptr;
    int m_detectInterval = 500;
    QMap<QAction*, QString> m_actionTextKeys;
    QLocalServer* m_localServer = nullptr;
    AArray m_currentDevice;
    bool m_needDetect = true;

    static CController* s_instance;

    // ---- Device commands --------------------------------------------------------------------
    // Synchronous on the GUI thread, no status: every failed step is an error line in the log.
    // Each stops the detect timer, asks the device worker to stop, pauses 100 ms, then holds the
    // worker's library session (CDeviceThread::lockSession) while it closes the port, selects
    // the current device, opens the port and makes its calls; it restarts the timer at the end.
    // When the device cannot be selected or opened the command's own calls are skipped.
public:
    static constexpr int DeviceCommandPauseMs = 100;

    // The device worker, created on first use with its message connection.
    CDeviceThread* deviceThread();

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
    CDeviceThread* beginDeviceCommand();
    bool reopenDevice(CDeviceThread* device, const char* command);
    void endDeviceCommand();
    void releaseDeviceThread();
};
