#include "core/controller.h"

#include "device/devicethread.h"
#include "support/platformnames.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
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
        QDir().mkpath(dir);
    return QDir::cleanPath(dir + QLatin1String("/language.ini"));
}

// ---------------------------------------------------------------------------------------------
// Languages

QString CController::translate(const QString& key)
{
    return key;
}

// ---------------------------------------------------------------------------------------------
// Start-up and the single-instance channel

void CController::init(bool systemTray)
{
    Q_UNUSED(systemTray);
    ensureWorkDir();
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
    const QString workDir = getPath(PATH_TEMP_DIR);
    if (QFileInfo(workDir).isDir() && ensureWorkDir())
        writeLogFile(QStringLiteral("%1/run-%2.log")
                         .arg(workDir, QDateTime::currentDateTime().toString("yyyy-MM-dd-hh-mm-ss")));
    m_actionTextKeys.clear();
    releaseDeviceThread();
    delete m_detectTimer;
    m_detectTimer = nullptr;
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
    const bool locked = s_logMutex.try_lock();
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
    Q_UNUSED(from);
    writeLog(source, log, type);
}

void selectComboText(QComboBox* combo, const QString& text)
{
    if (!combo)
        return;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).compare(text, Qt::CaseInsensitive) == 0) {
            combo->setCurrentIndex(i);
            return;
        }
    }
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
