#include "device/devicethread.h"

#include "core/apppaths.h"
#include "core/localmodel.h"
#include "core/messagetype.h"
#include "support/platformnames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// One constant sizes the local text buffers, is the size told to the library and limits the scan
// in fromBuffer, so the three cannot drift apart.
constexpr int TextBufferSize = SDK_TEXT_BUFFER_SIZE;
constexpr int PortKind = 2;
constexpr int LogValue = 23790;

// The buffer must hold at least TextBufferSize bytes: the scan stops at the first NUL or at that
// limit, so a text that fills the buffer is still read within bounds.
QString fromBuffer(const char* buffer)
{
    return QString::fromUtf8(buffer, int(qstrnlen(buffer, TextBufferSize)));
}

} // namespace

// Gives burnProgressCallback, a plain function without a context argument, its way to the worker.
// It holds the last constructed instance, or null.
std::atomic<CDeviceThread*> CDeviceThread::s_instance{nullptr};

CDeviceThread::CDeviceThread(QObject* parent) : CWorkThread(parent)
{
    init();
    s_instance.store(this);
}

CDeviceThread::~CDeviceThread()
{
    // Nothing of the worker may still be inside the library when it goes away.
    stopAndWait();
    // The exchange needs a variable for the expected value. It clears the pointer only if it still
    // names this object, so a newer instance stays registered.
    CDeviceThread* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
    // This lock is a local of the destructor body, so it is released before the member m_session
    // is destroyed.
    auto session = lockSession();
    uninitialize();
    if (m_sdk.isLoaded())
        m_sdk.unload();
}

CDeviceThread* CDeviceThread::instance()
{
    return s_instance.load();
}

// A failed load leaves the object usable: the wrappers then return SDK_ERR_NOT_LOADED. The result
// of initialize is ignored here; enumDevices calls it again and reports a failure.
void CDeviceThread::init()
{
    auto session = lockSession();
    if (!m_sdk.isLoaded()) {
        const QString path = QDir::cleanPath(QStringLiteral("%1/%2").arg(
            CAppPaths::getPath(PATH_FRAMEWORKS_DIR), QString(Platform::DeviceLibraryFile)));
        m_sdk.setFileName(path);
        if (!m_sdk.load()) {
            const QString error = m_sdk.errorString();
            // setMessage may block until its receiver has handled the line, so the lock is given
            // up first.
            session.unlock();
            // Path and error go into one arg call, so a "%4" inside the path is not replaced by
            // the error text.
            setMessage(QStringLiteral("[%1:%2]Fail to load '%3'(Err:%4)")
                           .arg(QStringLiteral("init"))
                           .arg(87)
                           .arg(path, error),
                       MessageType::Error);
            return;
        }
    }
    initialize();
}

std::unique_lock<std::mutex> CDeviceThread::lockSession()
{
    return std::unique_lock<std::mutex>(m_session);
}

std::unique_lock<std::mutex> CDeviceThread::tryLockSession(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_session, std::try_to_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.try_lock();
    }
    return lock;
}

// Call it without the session lock. setMessage can wait for the GUI thread, and if that thread
// were waiting for the same lock, neither could go on. The list is emptied so that the loop in
// enumDevices can reuse it.
void CDeviceThread::flushMessages(QStringList& messages)
{
    for (const QString& message : qAsConst(messages))
        setMessage(message, MessageType::Error);
    messages.clear();
}

// Returns at once when ms is zero or less or when m_stop is already raised.
void CDeviceThread::sleepUnlessStopped(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!m_stop.load() && clock.elapsed() < ms)
        QThread::msleep(qMin<qint64>(10, ms - clock.elapsed()));
}

// ---------------------------------------------------------------------------------------------
// Wrappers

template <typename Fn, typename... Args> int CDeviceThread::call(const char* name, Args... args)
{
    // Takes no lock itself; the sequences in this class hold the session lock around it. Fn must
    // match the exported function's real signature and calling convention, since the cast from the
    // resolved address is unchecked.
    if (!m_sdk.isLoaded())
        return SDK_ERR_NOT_LOADED;
    // Looked up at every call, so a library without one export still serves all the others.
    auto fn = reinterpret_cast<Fn>(m_sdk.resolve(name));
    if (!fn)
        return SDK_ERR_NO_SYMBOL;
    return fn(args...);
}

int CDeviceThread::initialize()
{
    return call<PFN_initialize>("initialize");
}

int CDeviceThread::uninitialize()
{
    return call<PFN_uninitialize>("uninitialize");
}

int CDeviceThread::setPort(int kind, const QString& name)
{
    // The byte array is a local that keeps the converted text alive only until the call returns.
    const QByteArray utf8 = name.toUtf8();
    return call<PFN_setPort>("setPort", kind, utf8.constData());
}

int CDeviceThread::openPort()
{
    return call<PFN_openPort>("openPort");
}

int CDeviceThread::closePort()
{
    return call<PFN_closePort>("closePort");
}

int CDeviceThread::enableLog(int value)
{
    // Only the two lookup errors are passed on; whatever the library function itself returns is
    // reported as 0.
    const int r = call<PFN_enableLog>("enableLog", value);
    return r == SDK_ERR_NOT_LOADED || r == SDK_ERR_NO_SYMBOL ? r : 0;
}

int CDeviceThread::deviceCount(int* count)
{
    return call<PFN_deviceCount>("deviceCount", count);
}

int CDeviceThread::deviceSerialNumAndUVCName(int index, char* serialNum, char* name, int size, int* vid,
                                             int* pid)
{
    return call<PFN_deviceSerialNumAndUVCName>("deviceSerialNumAndUVCName", index, serialNum, name, size, vid,
                                               pid);
}

int CDeviceThread::setDevice(const QString& serialNum, const QString& second, int vid, int pid)
{
    const QByteArray serial = serialNum.toUtf8();
    const QByteArray other = second.toUtf8();
    return call<PFN_setDevice>("setDevice", serial.constData(), other.constData(), vid, pid);
}

int CDeviceThread::AT_Get_Customer_Ver(char* version, int size)
{
    return call<PFN_AT_Get_Customer_Ver>("AT_Get_Customer_Ver", version, size);
}

int CDeviceThread::AT_USB_Get_iProduct(quint32 first, quint32 second)
{
    return call<PFN_AT_USB_Get_iProduct>("AT_USB_Get_iProduct", first, second);
}

int CDeviceThread::burnToFlash(const QString& file, SdkProgressCallback progress)
{
    const QByteArray path = file.toUtf8();
    return call<PFN_burnToFlash>("burnToFlash", path.constData(), progress);
}

// The bool wrappers from here on turn a return of 0 into true, and the error code itself is lost.
bool CDeviceThread::AT_Get_OSD_Mode(unsigned char* mode)
{
    return call<PFN_AT_Get_OSD_Mode>("AT_Get_OSD_Mode", mode) == 0;
}

bool CDeviceThread::AT_Set_OSD_Mode(unsigned char mode)
{
    return call<PFN_AT_Set_OSD_Mode>("AT_Set_OSD_Mode", mode) == 0;
}

bool CDeviceThread::AT_Get_OSD_Mode_Level(unsigned char mode, unsigned char* level)
{
    return call<PFN_AT_Get_OSD_Mode_Level>("AT_Get_OSD_Mode_Level", mode, level) == 0;
}

bool CDeviceThread::AT_Set_OSD_Mode_Level(unsigned char mode, unsigned char level)
{
    return call<PFN_AT_Set_OSD_Mode_Level>("AT_Set_OSD_Mode_Level", mode, level) == 0;
}

bool CDeviceThread::AT_Set_SqeCustomerBaseSetting(SqeCustomerBaseSetting* setting)
{
    return call<PFN_AT_Set_SqeCustomerBaseSetting>("AT_Set_SqeCustomerBaseSetting", setting) == 0;
}

bool CDeviceThread::AT_Get_SqeCustomerGroupSetting(SqeCustomerGroupSetting* setting)
{
    return call<PFN_AT_Get_SqeCustomerGroupSetting>("AT_Get_SqeCustomerGroupSetting", setting) == 0;
}

bool CDeviceThread::AT_Set_SqeCustomerGroupSetting(SqeCustomerGroupSetting* setting)
{
    return call<PFN_AT_Set_SqeCustomerGroupSetting>("AT_Set_SqeCustomerGroupSetting", setting) == 0;
}

bool CDeviceThread::tryOpenPort()
{
    return openPort() == 0;
}

bool CDeviceThread::tryClosePort()
{
    return closePort() == 0;
}

// Works on an entry as built by enumDevices; without serial number, vid or pid nothing is sent to
// the library.
bool CDeviceThread::selectDevice(const AArray& device)
{
    if (!hasKey("usb-serialNum", device) || !hasKey("usb-vid", device) || !hasKey("usb-pid", device))
        return false;
    const QString serial = device.get("usb-serialNum").toQString();
    return setDevice(serial, QString(), device.get("usb-vid").toInt(), device.get("usb-pid").toInt()) == 0;
}

// ---------------------------------------------------------------------------------------------
// Tasks

bool CDeviceThread::runBody(ENUM_RUN_TYPE type, AArray& param)
{
    m_done.store(false);
    bool ok = true;
    if (type == RUN_TYPE_DEVICE_LIST)
        ok = enumDevices();
    else if (type == RUN_TYPE_DEVICE_INFO)
        ok = readDeviceInfo(AArray(param));
    else if (type == RUN_TYPE_DEVICE_PRESENCE)
        ok = checkPresence();
    m_done.store(true);
    return ok;
}

bool CDeviceThread::isTaskDone() const
{
    return m_done.load();
}

bool CDeviceThread::enumDevices()
{
    QStringList messages;
    int count = 0;
    {
        auto session = lockSession();
        int r = initialize();
        if (r != 0)
            messages << QStringLiteral("initialize SDK...[fail][Err:%1]").arg(r);
        else if ((r = setPort(PortKind, QString())) != 0)
            messages << QStringLiteral("Set port...[fail][Err:%1]").arg(r);
        else if ((r = deviceCount(&count)) != 0)
            messages << QStringLiteral("get Device Count...[fail][Err:%1]").arg(r);
    }
    if (!messages.isEmpty()) {
        flushMessages(messages);
        return false;
    }

    AArray devices;
    QStringList connected;
    int vid = 0;
    int pid = 0;
    char serialBuffer[TextBufferSize];
    char nameBuffer[TextBufferSize];
    char versionBuffer[TextBufferSize];
    for (int i = 0; i < count; ++i) {
        {
            auto session = lockSession();
            std::memset(serialBuffer, 0, sizeof serialBuffer);
            std::memset(nameBuffer, 0, sizeof nameBuffer);
            int r = deviceSerialNumAndUVCName(i, serialBuffer, nameBuffer, TextBufferSize, &vid, &pid);
            if (r != 0) {
                messages
                    << QStringLiteral("[index:%1]Get serialNum and UVC name...[fail][Err:%2]").arg(i).arg(r);
            } else {
                const QString serial = fromBuffer(serialBuffer);
                const QString name = fromBuffer(nameBuffer);
                connected << deviceIdentity(serial, vid, pid);
                closePort();
                if ((r = setDevice(serial, QString(), vid, pid)) != 0) {
                    messages
                        << QStringLiteral("[serialNum:%1]Set device...[fail][Err:%2]").arg(serial).arg(r);
                } else if ((r = openPort()) != 0) {
                    messages << QStringLiteral("[serialNum:%1]Open port...[fail][Err:%2]").arg(serial).arg(r);
                } else {
                    enableLog(LogValue);
                    // Not cleared: the text ends at the first NUL, and the last byte guards it.
                    versionBuffer[TextBufferSize - 1] = '\0';
                    r = AT_Get_Customer_Ver(versionBuffer, TextBufferSize);
                    if (r != 0) {
                        messages << QStringLiteral("[serialNum:%1]Get customer version...[fail][Err:%2]")
                                        .arg(serial)
                                        .arg(r);
                    } else {
                        AArray entry;
                        entry["usb-serialNum"] = serial;
                        entry["usb-name"] = name;
                        entry["usb-version"] = fromBuffer(versionBuffer);
                        entry["usb-vid"] = vid;
                        entry["usb-pid"] = pid;
                        devices.append(entry);
                        closePort();
                    }
                }
            }
        }
        flushMessages(messages);
    }

    localModel()->setDevices(devices);
    setConnectedDevices(connected);
    const AArray::Value first = devices.get(0);
    readDeviceInfo(first.array() ? *first.array() : AArray());
    return true;
}

bool CDeviceThread::checkPresence()
{
    QStringList connected;
    {
        auto session = lockSession();
        int count = 0;
        if (deviceCount(&count) != 0)
            return false;
        char serialBuffer[TextBufferSize];
        char nameBuffer[TextBufferSize];
        for (int i = 0; i < count; ++i) {
            std::memset(serialBuffer, 0, sizeof serialBuffer);
            std::memset(nameBuffer, 0, sizeof nameBuffer);
            int vid = 0;
            int pid = 0;
            // A device that cannot be named now is left out, as the enumeration would leave it.
            if (deviceSerialNumAndUVCName(i, serialBuffer, nameBuffer, TextBufferSize, &vid, &pid) == 0)
                connected << deviceIdentity(fromBuffer(serialBuffer), vid, pid);
        }
    }
    setConnectedDevices(connected);
    return true;
}

void CDeviceThread::setConnectedDevices(QStringList identities)
{
    identities.sort();
    std::lock_guard<std::mutex> lock(m_connectedLock);
    m_connected = identities;
}

QStringList CDeviceThread::connectedDevices() const
{
    std::lock_guard<std::mutex> lock(m_connectedLock);
    return m_connected;
}

QString CDeviceThread::deviceIdentity(const QString& serialNum, int vid, int pid)
{
    return QStringLiteral("%1/%2/%3").arg(serialNum).arg(vid).arg(pid);
}

QString CDeviceThread::deviceIdentity(const AArray& device)
{
    return deviceIdentity(device.get("usb-serialNum").toQString(), device.get("usb-vid").toInt(),
                          device.get("usb-pid").toInt());
}

// Returns the number after the first dot: "V2.15.3" gives 15 and "v1.07" gives 7. The major number
// must be there but is not returned. Text without the pattern, such as "2.15", and a number too
// large for unsigned give 0.
unsigned CDeviceThread::versionMinor(const QString& version)
{
    static const QRegularExpression pattern(QStringLiteral("V\\d+\\.(\\d+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(version);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const unsigned minor = match.captured(1).toUInt(&ok, 10);
    return ok ? minor : 0;
}

bool CDeviceThread::readDeviceInfo(const AArray& device)
{
    bool ok = false;
    CLocalModel* model = localModel();
    // A translation that is not a number gives 0, and then no device is turned away below.
    const unsigned minimum = model->translate(QStringLiteral("DeviceVersion")).toUInt(&ok, 10);
    const QString notice = model->translate(QStringLiteral("Notice"));
    const unsigned found =
        hasKey("usb-version", device) ? versionMinor(device.get("usb-version").toQString()) : 0;

    AArray info;
    // With a minimum of 20, "V1.15" gives 15 and gets only the notice, while "V1.20" goes on. This
    // path never touches the device.
    if (found < minimum) {
        info["verison"] = notice;
        localModel()->setDeviceInfo(info);
        return false;
    }

    bool read;
    {
        auto session = lockSession();
        read = readDeviceInfoLocked(device, info);
    }
    // A stop request can arrive after info was filled, so it is emptied here and the model never
    // gets the values of a read that counts as failed.
    if (!read)
        info = AArray();
    localModel()->setDeviceInfo(info);
    return read;
}

// The caller holds the session lock. Each command is followed by isWorking, so a stop request ends
// the sequence after the command in progress; it also means that the read succeeds only while the
// thread runs.
bool CDeviceThread::readDeviceInfoLocked(const AArray& device, AArray& info)
{
    unsigned char mode = 0;
    // Indexed by the mode value itself, so each mode stored here must be below 9.
    unsigned char levels[9] = {};
    SqeCustomerGroupSetting group;
    std::memset(&group, 0, sizeof group);

    if (!(tryClosePort() && isWorking()))
        return false;
    if (!(selectDevice(device) && isWorking()))
        return false;
    if (!(tryOpenPort() && isWorking()))
        return false;
    if (!(AT_Get_OSD_Mode(&mode) && isWorking()))
        return false;
    if (!(AT_Get_OSD_Mode_Level(OSD_MODE_VIDEO, &levels[OSD_MODE_VIDEO]) && isWorking()))
        return false;
    if (!(AT_Get_OSD_Mode_Level(OSD_MODE_GAME, &levels[OSD_MODE_GAME]) && isWorking()))
        return false;

    // In a customize mode the scene levels come with the group setting, so one request replaces
    // the four single ones. The preset is the distance from OSD_MODE_CUSTOMIZE1, so 0 for that
    // mode itself.
    if (mode >= OSD_MODE_CUSTOMIZE1 && mode <= OSD_MODE_CUSTOMIZE3) {
        group.preset = mode - OSD_MODE_CUSTOMIZE1;
        group.control = 1;
        if (!(AT_Get_SqeCustomerGroupSetting(&group) && isWorking()))
            return false;
    } else {
        for (unsigned char m = OSD_MODE_SKY; m <= OSD_MODE_FACE; ++m) {
            if (!(AT_Get_OSD_Mode_Level(m, &levels[m]) && isWorking()))
                return false;
        }
    }
    info = decodeOsdState(mode, levels, group);
    return isWorking();
}

// Uses no device and no member state. The group is looked at only in a customize mode; otherwise
// it may be all zero.
AArray CDeviceThread::decodeOsdState(unsigned char mode, const unsigned char levels[9],
                                     const SqeCustomerGroupSetting& group)
{
    int videoOn;
    int videoLevel = levels[OSD_MODE_VIDEO];
    int gameLevel = levels[OSD_MODE_GAME];
    int scene[4] = {levels[OSD_MODE_SKY], levels[OSD_MODE_TREE], levels[OSD_MODE_BUILDING],
                    levels[OSD_MODE_FACE]};
    // Keeps the lower four bits, so 0x23 becomes 3; the game flag is tested on the full mode
    // further down.
    const int low = mode & 0x0f;

    if (mode >= OSD_MODE_CUSTOMIZE1 && mode <= OSD_MODE_CUSTOMIZE3) {
        // The overall level carries both the kind and the value: OSD_GAME_FLAG + 3 means video off
        // and game level 3, while a value below the flag is the video level itself. The level of
        // the other kind stays as read from the device.
        const int overall = group.scenes[SCENE_OVERALL].level;
        if (overall < OSD_GAME_FLAG) {
            videoOn = 1;
            videoLevel = overall;
        } else {
            videoOn = 0;
            gameLevel = overall - OSD_GAME_FLAG;
        }
        // The scene indexes must follow each other from SCENE_SKY in the order sky, tree,
        // building, face, because the keys below are filled by position.
        for (int s = 0; s < 4; ++s)
            scene[s] = group.scenes[SCENE_SKY + s].level;
    } else if (low == OSD_MODE_VIDEO) {
        videoOn = 1;
    } else if (low >= OSD_MODE_SKY && low <= OSD_MODE_FACE) {
        videoOn = (mode & OSD_GAME_FLAG) ? 0 : 1;
    } else {
        // Any remaining mode, also an unknown one, is shown as video off.
        videoOn = 0;
    }

    AArray info;
    info["videoOn"] = videoOn;
    info["videoLevel"] = videoLevel;
    info["gameLevel"] = gameLevel;
    info["skyLevel"] = scene[0];
    info["treeLevel"] = scene[1];
    info["buildingLevel"] = scene[2];
    info["faceLevel"] = scene[3];
    return info;
}

// ---------------------------------------------------------------------------------------------
// Firmware burn and version probe

int CDeviceThread::readDeviceVersion(const QString& serialNum, int vid, int pid)
{
    QStringList messages;
    int r;
    {
        auto session = lockSession();
        r = readDeviceVersionLocked(serialNum, vid, pid, messages);
    }
    flushMessages(messages);
    return r;
}

// For callers that hold the session lock, such as burn; readDeviceVersion would lock m_session a
// second time. The version text is dropped: the result only tells whether the device answers. Each
// failure returns SDK_ERR_READ_VERSION, and the library's own code goes into the message.
int CDeviceThread::readDeviceVersionLocked(const QString& serialNum, int vid, int pid, QStringList& messages)
{
    const QString probe = QStringLiteral("readDeviceVersion");
    closePort();
    int r = setPort(PortKind, serialNum);
    if (r != 0) {
        messages << QStringLiteral("[%1][%2]Set port...[fail][Err:%3]").arg(probe, serialNum).arg(r);
        return SDK_ERR_READ_VERSION;
    }
    r = setDevice(serialNum, QString(), vid, pid);
    if (r != 0) {
        messages << QStringLiteral("[serialNum:%1]Set device...[fail][Err:%2]").arg(serialNum).arg(r);
        return SDK_ERR_READ_VERSION;
    }
    r = openPort();
    if (r != 0) {
        messages << QStringLiteral("[%1][%2]Open port...[fail][Err:%3]").arg(probe, serialNum).arg(r);
        return SDK_ERR_READ_VERSION;
    }
    enableLog(LogValue);
    char version[TextBufferSize];
    std::memset(version, 0, sizeof version);
    r = AT_Get_Customer_Ver(version, TextBufferSize);
    if (r != 0) {
        messages
            << QStringLiteral("[%1][%2]Get customer version...[fail][Err:%3]").arg(probe, serialNum).arg(r);
        return SDK_ERR_READ_VERSION;
    }
    closePort();
    return 0;
}

bool CDeviceThread::burn(const AArray& param)
{
    setSubProgressRange(0.0, 1.0);
    // The range ends at 0.98 while the library writes; the full range and the final 1.0 come only
    // later, the latter after the version was read back.
    setProgressRange(0.0, 0.98);
    if (!hasKey("file", param) || !hasKey("usb-serialNum", param)) {
        setMessage(QStringLiteral("[burn]Miss 'file' or 'serialNum'!"), MessageType::Error);
        return false;
    }
    if (!hasKey("usb-vid", param) || !hasKey("usb-pid", param)) {
        setMessage(QStringLiteral("[burn]Miss 'usb-vid' or 'usb-pid'!"), MessageType::Error);
        return false;
    }
    const QString file = param.get("file").toQString();
    const QString serial = param.get("usb-serialNum").toQString();
    const int vid = param.get("usb-vid").toInt();
    const int pid = param.get("usb-pid").toInt();

    QStringList messages;
    bool ok = false;
    {
        // Held through the write, the restart wait and the probe, so lockSession on another thread
        // blocks for that whole time, while tryLockSession can give up.
        auto session = lockSession();
        closePort();
        int r = setPort(PortKind, serial);
        if (r != 0) {
            messages << QStringLiteral("[serialNum:%1]Set port...[fail][Err:%2]").arg(serial).arg(r);
        } else if ((r = setDevice(serial, QString(), vid, pid)) != 0) {
            messages << QStringLiteral("[serialNum:%1]Set device...[fail][Err:%2]").arg(serial).arg(r);
        } else {
            r = burnToFlash(file, &burnProgressCallback);
            // The device restarts after a write; a stop request cuts the wait short.
            sleepUnlessStopped(m_burnWaitMs);
            setProgressRange(0.0, 1.0);
            if (r == 0 && readDeviceVersionLocked(serial, vid, pid, messages) == 0) {
                setProgress(1.0f);
                ok = true;
            }
        }
    }
    flushMessages(messages);
    return ok;
}

// Called by the library during burnToFlash, while the session lock is held. It may only report
// progress, whose signal is meant to be queued; a setMessage here could block with the lock held.
// Without an instance the value is dropped.
extern "C" void SDK_CALL burnProgressCallback(float value)
{
    if (CDeviceThread* worker = CDeviceThread::instance())
        worker->setProgress(value);
}
