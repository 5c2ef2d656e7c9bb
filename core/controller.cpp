#include "core/controller.h"

#include "core/localmodel.h"
#include "core/workthread.h"
#include "device/devicethread.h"
#include "net/downloadthread.h"
#include "net/installthread.h"
#include "support/platformnames.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

CController* CController::s_instance = nullptr;

namespace {

std::mutex s_appDirMutex;
QString s_appDir; // cleaned application folder, filled by the first getPath

std::mutex s_logMutex;
QStringList s_logLines;

// Appends text to sink as Latin-1, one '?' for each character outside it (a surrogate pair is
// one character). Allocation-free, so the crash handler can use it.
template <typename Sink> void toLatin1(const QString& text, Sink&& sink)
{
    const QChar* chars = text.constData();
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const ushort u = chars[i].unicode();
        if (u < 0x100) {
            sink(char(u));
            continue;
        }
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(chars[i + 1].unicode()))
            ++i;
        sink('?');
    }
}

QString appDir()
{
    std::lock_guard<std::mutex> lock(s_appDirMutex);
    if (s_appDir.isEmpty())
        s_appDir = QDir::cleanPath(QCoreApplication::applicationDirPath());
    return s_appDir;
}

} // namespace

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
// Paths

QString CController::getPath(int kind)
{
    const QString dir = appDir();
    switch (kind) {
    case PATH_APP_DIR:
        return dir;
    case PATH_TEMP_DIR:
        // Per user: /tmp is shared by all users on Linux.
        return QDir::cleanPath(QStringLiteral("%1/%2-%3")
                                   .arg(QDir::tempPath(), QCoreApplication::applicationName())
                                   .arg(uint(::getuid())));
    case PATH_CSS_DIR:
        return QDir::cleanPath(dir + QLatin1String("/Resources/css"));
    case PATH_LANGUAGES_DIR:
        return QDir::cleanPath(dir + QLatin1String("/Resources/languages"));
    case PATH_CONFIGS_DIR:
        return QDir::cleanPath(dir + QLatin1String("/Resources/configs"));
    case PATH_INI_DIR:
        return QDir::cleanPath(dir + QLatin1String("/Resources/ini"));
    case PATH_7Z_EXE:
        return QDir::cleanPath(dir + QLatin1String("/Frameworks/") + Platform::SevenZipProgram +
                               Platform::ExeSuffix);
    case PATH_FRAMEWORKS_DIR:
        return QDir::cleanPath(dir + QLatin1String("/Frameworks"));
    default:
        return QString();
    }
}

void CController::setAppDirForTests(const QString& dir)
{
    std::lock_guard<std::mutex> lock(s_appDirMutex);
    s_appDir = dir.isEmpty() ? QString() : QDir::cleanPath(QDir(dir).absolutePath());
}

bool CController::ensureWorkDir()
{
    const QString dir = getPath(PATH_TEMP_DIR);
    const QByteArray native = QFile::encodeName(dir);
    QString why;
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT) {
            why = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            QDir().mkpath(QFileInfo(dir).absolutePath());
            if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
                why = QString::fromLocal8Bit(std::strerror(errno));
            else if (::lstat(native.constData(), &st) != 0)
                why = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    if (why.isEmpty()) {
        if (S_ISLNK(st.st_mode))
            why = QStringLiteral("it is a symbolic link");
        else if (!S_ISDIR(st.st_mode))
            why = QStringLiteral("it is not a folder");
        else if (st.st_uid != ::getuid())
            why = QStringLiteral("it belongs to another user");
        else if (st.st_mode & (S_IWGRP | S_IWOTH))
            why = QStringLiteral("others may write into it");
        else if ((st.st_mode & 077) && ::chmod(native.constData(), 0700) != 0)
            why = QStringLiteral("it is open to others");
    }
    if (why.isEmpty())
        return true;
    log(QStringLiteral("make dir of %1 fail").arg(dir), QLatin1Char('x'));
    log(QStringLiteral("work folder %1 is not used: %2").arg(dir, why), QLatin1Char('x'));
    return false;
}

// ---------------------------------------------------------------------------------------------
// Settings

QString CController::languageIniPath()
{
    const QString dir = getPath(PATH_INI_DIR);
    if (!QDir(dir).exists())
        CWorkThread::makeDir(dir);
    return QDir::cleanPath(dir + QLatin1String("/language.ini"));
}

QString CController::getValue(const QString& group, const QString& key, const QString& defaultValue)
{
    AArray::Value& value = m_settings[group][key];
    // Only strings are stored; anything else counts as missing, like an empty text.
    if (!value.isString() || value.toQString().isEmpty())
        value = AArray::Value(defaultValue);
    return value.toQString();
}

void CController::setValue(const QString& group, const QString& key, const QString& value)
{
    m_settings[group][key] = AArray::Value(value);
}

namespace {

// The text of an INI value; QSettings reads "a, b" as a list.
QString iniText(const QVariant& value)
{
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1String(", "));
    return value.toString();
}

} // namespace

void CController::syncSettings(bool load, bool skipFile)
{
    if (load) {
        if (!skipFile) {
            m_settings.clear();
            QSettings ini(languageIniPath(), QSettings::IniFormat);
            ini.setIniCodec("UTF-8");
            // Keys outside a section and keys of nested groups are not read.
            const QStringList groups = ini.childGroups();
            for (const QString& group : groups) {
                AArray::Value& cell = m_settings[group];
                if (!cell.isArray())
                    cell = AArray::Value(AArray());
                ini.beginGroup(group);
                const QStringList keys = ini.childKeys();
                for (const QString& key : keys)
                    cell[key] = AArray::Value(iniText(ini.value(key, QString())));
                ini.endGroup();
            }
        }
        // CALL POINT (views): m_mainView->syncLanguage(true) once the view facade exists.
        return;
    }

    // CALL POINT (views): m_mainView->syncLanguage(false) once the view facade exists.
    if (skipFile)
        return;
    const QString path = languageIniPath();
    QSettings ini(path, QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    ini.clear();
    std::vector<std::string> groups;
    m_settings.keys(groups);
    for (const std::string& group : groups) {
        const AArray::Value cell = m_settings.get(group);
        const AArray* keys = cell.array();
        if (!keys)
            continue;
        std::vector<std::string> names;
        keys->keys(names);
        for (const std::string& name : names) {
            const AArray::Value value = keys->get(name);
            if (value.isArray())
                continue;
            ini.setValue(
                QStringLiteral("%1/%2").arg(QString::fromStdString(group), QString::fromStdString(name)),
                value.toQString());
        }
    }
    ini.sync();
    // The file is replaced as a whole, so a failed write leaves the old one in place.
    if (ini.status() != QSettings::NoError)
        log(QStringLiteral("Save settings to %1 fail").arg(path), QLatin1Char('x'));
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
        getValue(QStringLiteral("Global"), QStringLiteral("language"), QStringLiteral("English")));
    // CALL POINT (views): m_mainView->retranslate(); m_mainWnd->setMainWindow(true); connect the
    // window's beforeClose/windowHidden; unless systemTray, m_mainWnd->showNormal().
    Q_UNUSED(systemTray);
    m_detectInterval = getValue(QStringLiteral("Global"), QStringLiteral("timeInterv"), QStringLiteral("500"))
                           .toInt(nullptr, 10);
    // CALL POINT (tasks, tray): the detect timer, the exit action and tray icon, the view
    // connections and runTask(TASK_STARTUP, {"prepare-tmp": true}).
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
    if (!m_localServer->listen(name) && m_localServer->serverError() == QAbstractSocket::AddressInUseError) {
        // A channel left behind by an instance that was killed.
        QLocalServer::removeServer(name);
        m_localServer->listen(name);
    }
}

void CController::onLocalConnection()
{
    if (!m_localServer || !m_localServer->nextPendingConnection())
        return;
    // CALL POINT (main window): raise(), activateWindow(), showNormal() on m_mainWnd, in this
    // order, once the window class exists.
}

void CController::cleanup()
{
    // The run log goes only into a work folder that exists and passes the checks.
    const QString workDir = getPath(PATH_TEMP_DIR);
    if (QFileInfo(workDir).isDir() && ensureWorkDir())
        writeLogFile(QStringLiteral("%1/run-%2.log")
                         .arg(workDir, QDateTime::currentDateTime().toString("yyyy-MM-dd-hh-mm-ss")));
    m_actionTextKeys.clear();
    delete m_detectTimer;
    m_detectTimer = nullptr;
    delete m_trayIcon;
    m_trayIcon = nullptr;
    // CALL POINT (workers): delete the download and install workers here, before the device
    // worker, before the settings are saved and the model goes.
    releaseDeviceThread();
    syncSettings(false, false);
    // CALL POINT (views): delete m_mainView; m_mainWnd->setContentWidget(nullptr); delete m_mainWnd.
    delete m_localModel;
    m_localModel = nullptr;
    delete m_localServer;
    m_localServer = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The log

void CController::writeLog(const QString& source, const QString& message, QChar type)
{
    // The message goes in last so that a "%1" inside it stays as written.
    const QString line = QStringLiteral("[%1][%2]").arg(source, type) + message;
    qDebug().noquote() << line;
    appendLog(line);
}

void CController::log(const QString& message, QChar type)
{
    writeLog(QStringLiteral("Main"), message, type);
}

void CController::appendLog(const QString& line)
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    s_logLines.append(line);
    while (s_logLines.size() > LogLineLimit)
        s_logLines.removeFirst();
}

QStringList CController::logLines()
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    return s_logLines;
}

void CController::clearLogForTests()
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    s_logLines.clear();
}

bool CController::writeLogFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QStringList lines = logLines();
    QByteArray chunk;
    for (const QString& line : lines) {
        toLatin1(line, [&chunk](char c) { chunk += c; });
        chunk += '\n';
        if (chunk.size() >= 1 << 16) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return file.error() == QFileDevice::NoError;
}

void CController::writeLogToDescriptor(int fd)
{
    // Runs inside a signal handler: no allocation, no waiting for the lock.
    // Another thread may be appending: wait up to about 100 ms for it. The crashing thread may
    // hold the lock itself, so never wait longer.
    bool locked = s_logMutex.try_lock();
    for (int i = 0; !locked && i < 1000; ++i) {
        const timespec pause{0, 100 * 1000};
        ::nanosleep(&pause, nullptr);
        locked = s_logMutex.try_lock();
    }
    const QStringList& lines = s_logLines;
    char buf[4096];
    size_t used = 0;
    auto flush = [&]() {
        size_t done = 0;
        while (done < used) {
            const ssize_t n = ::write(fd, buf + done, used - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            done += size_t(n);
        }
        used = 0;
    };
    auto put = [&](char c) {
        buf[used++] = c;
        if (used == sizeof buf)
            flush();
    };
    for (int i = 0; i < lines.size(); ++i) {
        toLatin1(lines.at(i), put);
        put('\n');
    }
    flush();
    if (locked)
        s_logMutex.unlock();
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

CDeviceThread* CController::beginDeviceCommand()
{
    if (m_detectTimer)
        m_detectTimer->stop();
    CDeviceThread* device = deviceThread();
    device->requestStop();
    QThread::msleep(DeviceCommandPauseMs);
    return device;
}

bool CController::reopenDevice(CDeviceThread* device, const char* command)
{
    const QString name = QLatin1String(command);
    if (!device->tryClosePort())
        log(QStringLiteral("[%1]Fail to close port!").arg(name), QLatin1Char('x'));
    // Without the right device selected and open, the settings would reach another device.
    if (!device->selectDevice(m_currentDevice)) {
        log(QStringLiteral("[%1]Fail to set uvc device!").arg(name), QLatin1Char('x'));
        return false;
    }
    if (!device->tryOpenPort()) {
        log(QStringLiteral("[%1]Fail to open port!").arg(name), QLatin1Char('x'));
        return false;
    }
    return true;
}

void CController::endDeviceCommand()
{
    if (m_detectTimer)
        m_detectTimer->start(m_detectInterval);
}

void CController::setOSDMode(unsigned char mode)
{
    CDeviceThread* device = beginDeviceCommand();
    {
        auto session = device->lockSession();
        if (reopenDevice(device, "setOSDMode") && !device->AT_Set_OSD_Mode(mode))
            log(QStringLiteral("[setOSDMode]Fail to set [%1] osd mode!").arg(mode), QLatin1Char('x'));
    }
    endDeviceCommand();
}

void CController::getOSDMode(unsigned char* mode)
{
    CDeviceThread* device = beginDeviceCommand();
    {
        auto session = device->lockSession();
        if (reopenDevice(device, "getOSDMode") && !device->AT_Get_OSD_Mode(mode))
            log(QStringLiteral("[getOSDMode]Fail to get osd mode!"), QLatin1Char('x'));
    }
    endDeviceCommand();
}

void CController::setOSDModeLevel(unsigned char mode, unsigned char level)
{
    CDeviceThread* device = beginDeviceCommand();
    {
        auto session = device->lockSession();
        if (reopenDevice(device, "setOSDModeLevel")) {
            if (!device->AT_Set_OSD_Mode(mode))
                log(QStringLiteral("[setOSDModeLevel]Fail to set [%1] osd mode!").arg(mode),
                    QLatin1Char('x'));
            if (!device->AT_Set_OSD_Mode_Level(mode, level))
                log(QStringLiteral("[setOSDModeLevel]Fail to set [%1] level[%2]!").arg(mode).arg(level),
                    QLatin1Char('x'));
        }
    }
    endDeviceCommand();
}

AArray CController::getCustomizeLevel()
{
    SqeCustomerGroupSetting records[3];
    for (int i = 0; i < 3; ++i) {
        std::memset(&records[i], 0, sizeof records[i]);
        records[i].preset = static_cast<unsigned char>(i);
    }
    CDeviceThread* device = beginDeviceCommand();
    {
        auto session = device->lockSession();
        if (reopenDevice(device, "getCustomizeLevel")) {
            for (int i = 0; i < 3; ++i) {
                if (!device->AT_Get_SqeCustomerGroupSetting(&records[i]))
                    log(QStringLiteral("[getCustomizeLevel]Fail to get Customer%1 level!").arg(i + 1),
                        QLatin1Char('x'));
            }
        }
    }
    endDeviceCommand();
    AArray result;
    for (int i = 0; i < 3; ++i)
        result[QStringLiteral("Customize%1").arg(i + 1).toUtf8().constData()] = int(records[i].control);
    return result;
}

void CController::CustomerBaseSetting(SqeCustomerBaseSetting setting)
{
    CDeviceThread* device = beginDeviceCommand();
    {
        auto session = device->lockSession();
        if (reopenDevice(device, "CustomerBaseSetting") && !device->AT_Set_SqeCustomerBaseSetting(&setting))
            log(QStringLiteral("[CustomerBaseSetting]Fail to set CustomerBaseSetting!"), QLatin1Char('x'));
    }
    endDeviceCommand();
}

void CController::getSqeCustomerGroupSetting(SqeCustomerGroupSetting* setting)
{
    CDeviceThread* device = beginDeviceCommand();
    {
        auto session = device->lockSession();
        if (reopenDevice(device, "getSqeCustomerGroupSetting") &&
            !device->AT_Get_SqeCustomerGroupSetting(setting))
            log(QStringLiteral("[getSqeCustomerGroupSetting]Fail to get SqeCustomerGroupSetting!"),
                QLatin1Char('x'));
    }
    endDeviceCommand();
}

void CController::setSqeCustomerGroupSetting(SqeCustomerGroupSetting setting)
{
    CDeviceThread* device = beginDeviceCommand();
    {
        auto session = device->lockSession();
        if (reopenDevice(device, "setSqeCustomerGroupSetting") &&
            !device->AT_Set_SqeCustomerGroupSetting(&setting))
            log(QStringLiteral("[setSqeCustomerGroupSetting]Fail to set SqeCustomerGroupSetting!"),
                QLatin1Char('x'));
    }
    endDeviceCommand();
}

void CController::resumePreview(const QList<SqeCustomerBaseSetting>& settings)
{
    CDeviceThread* device = beginDeviceCommand();
    {
        auto session = device->lockSession();
        if (reopenDevice(device, "resumePreview")) {
            for (SqeCustomerBaseSetting setting : settings) {
                if (!device->AT_Set_SqeCustomerBaseSetting(&setting))
                    break;
            }
        }
    }
    endDeviceCommand();
}
