#pragma once

#include "core/workthread.h"
#include "device/sdkapi.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>

// The version probe's own failure code, beside the binding's SDK_ERR_NOT_LOADED and SDK_ERR_NO_SYMBOL.
inline constexpr int SDK_ERR_READ_VERSION = 102;

// The device worker: owns the device library (loaded at run time from the Frameworks folder),
// offers one wrapper per export and runs the enumeration and the reading of the current device.
//
// Threading contract
// - Construction, setTask, QThread::start, requestStop and destruction run on the GUI thread;
//   runBody (enumDevices, readDeviceInfo) and burn run on the worker's thread.
// - The library may be entered by one thread at a time. Every library session (a reading, the
//   set-up and each device pass of the enumeration, a burn, a version probe, a device command
//   job) holds the session lock taken with lockSession() (tryLockSession for the device command
//   thread, which waits a bounded time). The wrappers themselves
//   take no lock: whoever calls them holds the session lock for the whole session.
// - The worker never holds the session lock while it sends a message (setMessageSignal is a
//   blocking queued connection to the GUI thread): messages of a session are collected and sent
//   after the lock is released, so a thread waiting for the lock never waits for the GUI thread.
// - m_done is atomic: written by the worker, read by the GUI thread. The connected devices noted by
//   the enumeration and the presence check are written on the worker's thread and read by any
//   thread under m_connectedLock.
// - The destructor waits for the worker's thread (CWorkThread::stopAndWait) before it calls
//   uninitialize and unloads the library under the session lock.
// - burnProgressCallback runs on whatever thread the library calls it from and reaches the
//   worker through s_instance; the burn runs on the worker's thread, so its progress reports
//   come from that thread only.
class CDeviceThread : public CWorkThread
{
    Q_OBJECT

public:
    explicit CDeviceThread(QObject* parent = nullptr);
    ~CDeviceThread() override;

    // The most recently constructed device worker still alive, or null.
    static CDeviceThread* instance();

    bool runBody(ENUM_RUN_TYPE type, AArray& param) override;
    // Whether the last task's runBody has returned.
    bool isTaskDone() const;

    // Enumerates the devices into the model, then reads the first device's information.
    bool enumDevices();
    // Reads the information of a device entry into the model; false when it could not be read.
    bool readDeviceInfo(const AArray& device);
    // Notes which devices are connected (deviceCount and each one's serial number, in one
    // session) without opening any; false when the library could not say.
    bool checkPresence();
    // The devices the last enumeration or presence check found connected, as sorted identities;
    // a device the enumeration had to leave out of the list is among them.
    QStringList connectedDevices() const;
    // The identity of a device ("serial/vid/pid"), of an entry of the device list.
    static QString deviceIdentity(const QString& serialNum, int vid, int pid);
    static QString deviceIdentity(const AArray& device);
    // Writes a firmware file into the device's flash and probes the device afterwards.
    bool burn(const AArray& param);
    // 0 when the device answers a customer version read, else SDK_ERR_READ_VERSION.
    int readDeviceVersion(const QString& serialNum, int vid, int pid);

    // Holds the library for one session; see the threading contract.
    std::unique_lock<std::mutex> lockSession();
    // Like lockSession, but gives up after timeoutMs: the lock then owns nothing. A library call
    // that hangs must not hold a device command job without bound.
    std::unique_lock<std::mutex> tryLockSession(int timeoutMs);

    // How long a burn waits for the device to restart before it probes it (4000 ms).
    int burnWaitMs() const { return m_burnWaitMs; }
    void setBurnWaitMs(int ms) { m_burnWaitMs = ms; }

    bool tryOpenPort();
    bool tryClosePort();
    // Makes the entry's device the library's current device; false without calling the library
    // when "usb-serialNum", "usb-vid" or "usb-pid" is missing.
    bool selectDevice(const AArray& device);

    // Integer wrappers: the library's result, SDK_ERR_NOT_LOADED or SDK_ERR_NO_SYMBOL.
    int initialize();
    int uninitialize();
    int setPort(int kind, const QString& name);
    int openPort();
    int closePort();
    int enableLog(int value);
    int deviceCount(int* count);
    int deviceSerialNumAndUVCName(int index, char* serialNum, char* name, int size, int* vid, int* pid);
    int setDevice(const QString& serialNum, const QString& second, int vid, int pid);
    int AT_Get_Customer_Ver(char* version, int size);
    int AT_USB_Get_iProduct(quint32 first, quint32 second);
    int burnToFlash(const QString& file, SdkProgressCallback progress);

    // Boolean wrappers: true only when the library returned 0.
    bool AT_Get_OSD_Mode(unsigned char* mode);
    bool AT_Set_OSD_Mode(unsigned char mode);
    bool AT_Get_OSD_Mode_Level(unsigned char mode, unsigned char* level);
    bool AT_Set_OSD_Mode_Level(unsigned char mode, unsigned char level);
    bool AT_Set_SqeCustomerBaseSetting(SqeCustomerBaseSetting* setting);
    bool AT_Get_SqeCustomerGroupSetting(SqeCustomerGroupSetting* setting);
    bool AT_Set_SqeCustomerGroupSetting(SqeCustomerGroupSetting* setting);

    // Decodes an OSD reading into the seven state keys ("videoOn", "videoLevel", ...).
    // levels holds what the level reads gave for modes 0 to 8 (2 to 4 unused); group is the
    // active preset's record, used only when mode is 2, 3 or 4.
    static AArray decodeOsdState(unsigned char mode, const unsigned char levels[9],
                                 const SqeCustomerGroupSetting& group);
    // The minor number of the first "V<major>.<minor>" in a version text; 0 without a match.
    static unsigned versionMinor(const QString& version);

private:
    void init();
    template <typename Fn, typename... Args> int call(const char* name, Args... args);
    // Sends the messages a session collected; called after the session lock is released.
    void flushMessages(QStringList& messages);
    bool readDeviceInfoLocked(const AArray& device, AArray& info);
    int readDeviceVersionLocked(const QString& serialNum, int vid, int pid, QStringList& messages);
    // Sleeps up to ms milliseconds, ending early when a stop is requested.
    void sleepUnlessStopped(int ms);

    void setConnectedDevices(QStringList identities);

    std::atomic<bool> m_done{false};
    mutable std::mutex m_connectedLock;
    QStringList m_connected;
    QLibrary m_sdk;
    // A plain mutex polled for the bounded wait: ThreadSanitizer does not follow timed locks.
    std::mutex m_session;
    int m_burnWaitMs = 4000;

    static std::atomic<CDeviceThread*> s_instance;
};

// Progress function handed to burnToFlash: forwards the library's fraction (0 to 1) to the
// device worker's progress.
extern "C" void SDK_CALL burnProgressCallback(float value);
