#pragma once

#include "device/sdkapi.h"
#include "simdevice.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The simulated device library behind the exports: devices from a JSON configuration, their state
// kept in a state file, the calling discipline of a real library, a call log, injected failures
// and delays, and a count of calls that overlapped. Another process plugs and unplugs devices
// through the plug file named by TESSARO_SIM_PLUGGED ({"<serialNum>": true or false, ...}): every
// call looks whether the file changed since it was last applied and applies it first. With
// TESSARO_SIM_TRACE naming a file, every call is also appended to it as one line of JSON (its call
// log entry), so that process can follow what the program asks of the device.
//
// Threading: every export may be called from any thread. Entry into the library is counted with
// atomics before anything else (so two threads inside at once are seen even though the state
// is then changed under m_mutex one at a time). Injected delays wait without the lock (lifting
// a delay wakes them); the firmware write releases it while it reports progress, so the
// progress callback may run on the caller's thread without holding any lock of ours.
class CSimulator
{
public:
    static CSimulator& instance();

    int initialize();
    int uninitialize();
    int setPort(int kind, const char* name);
    int openPort();
    int closePort();
    int enableLog(int value);
    int deviceCount(int* count);
    int deviceSerialNumAndUVCName(int index, char* serialNum, char* uvcName, int size, int* vid, int* pid);
    int setDevice(const char* serialNum, const char* uvcName, int vid, int pid);
    int getCustomerVersion(char* version, int size);
    int getIProduct(uint32_t first, uint32_t second);
    int burnToFlash(const char* path, SdkProgressCallback progress);
    int getOsdMode(uint8_t* mode);
    int setOsdMode(uint8_t mode);
    int getOsdModeLevel(uint8_t mode, uint8_t* level);
    int setOsdModeLevel(uint8_t mode, uint8_t level);
    int setBaseSetting(SqeCustomerBaseSetting* setting);
    int getGroupSetting(SqeCustomerGroupSetting* setting);
    int setGroupSetting(SqeCustomerGroupSetting* setting);

    // Test-only operations (see simapi.h). Each starts the call log.
    int loadConfig(const char* json);
    int reload();
    int reset();
    int clearLog();
    QByteArray dump();
    int plug(const char* serialNum, bool plugged);
    int fail(const char* exportName, int code, int nth);
    int delay(const char* exportName, int ms);

private:
    using Lock = std::unique_lock<std::mutex>;
    using Body = std::function<int(Lock& lock, QJsonArray& out)>;

    struct Fault
    {
        int code = 0;
        int nth = 0; // 0: every call
        int seen = 0;
    };

    CSimulator() = default;

    // One export: counted as inside from its first instruction, then delay, failure, body, log.
    int call(const char* name, const QJsonArray& args, const Body& body);
    void ensureLoaded();
    void load();
    // Loads again with the devices as configured (state file rewritten); clears the log, the
    // counters, the failures and the delays.
    void resetToConfig();
    bool parseConfig(const QByteArray& text, std::vector<CSimDevice>* devices, int* burnStepMs,
                     QString* error) const;
    void readState();
    void saveState();
    // Applies the plug file when it changed since it was last applied (or was made meanwhile).
    void applyPlugFile();
    void setPlugged(int index, bool plugged);
    void traceCall(const QJsonObject& entry);
    void closeSession();
    void resetCounters();
    int threadIndex();

    // Checks of the calling discipline; 0 when the call may go on.
    int needInitialized() const;
    int needOpenPort() const;
    CSimDevice* selectedDevice();
    int findDevice(const QString& serialNum) const;

    std::mutex m_mutex;
    bool m_loaded = false;

    QString m_configPath;
    QByteArray m_configText;   // given by loadConfig; takes precedence over the file
    QByteArray m_activeConfig; // the configuration text last loaded
    QString m_configError;
    QString m_statePath;
    QString m_stateError;
    QJsonArray m_otherStates; // state file entries of devices not configured now, kept as found
    QString m_plugPath;
    QString m_plugError;
    QByteArray m_plugStamp; // inode, size and change time of the plug file last applied
    QString m_tracePath;
    QString m_traceError;
    int m_burnStepMs = 50;
    std::vector<CSimDevice> m_devices;

    bool m_initialized = false;
    int m_portKind = -1;
    QString m_portName;
    bool m_portOpen = false;
    int m_selected = -1; // index into m_devices
    int m_logValue = 0;

    // Kept from the first test control on: a program that never uses one (the application) would
    // otherwise carry up to kMaxCalls entries, megabytes, for nobody.
    bool m_keepCalls = false;
    std::deque<QJsonObject> m_calls;
    qint64 m_callsDropped = 0;
    qint64 m_seq = 0;
    std::map<std::string, qint64> m_counts;
    std::map<std::string, Fault> m_faults;
    std::map<std::string, int> m_delays;
    std::condition_variable m_delayLifted; // with m_mutex
    std::map<std::thread::id, int> m_threads;

    std::atomic<int> m_inside{0};
    std::atomic<int> m_overlaps{0};
    std::atomic<int> m_maxInside{0};
};
