/*
 * Answers the simulated device library's exports from one shared state. Each export passes its
 * work as a lambda to call(), which takes m_mutex, loads the configuration and kept state on first
 * use, applies the plug file, sleeps a requested delay, then either returns an injected failure or
 * runs the lambda, and logs the outcome. The lambdas check the calling order themselves:
 * initialize, setDevice, openPort, then the device commands. Accepted changes to a device's
 * settings are written to the state file at once. The test operations at the end take m_mutex
 * directly and bypass call(), so they are neither logged nor counted as overlap.
 */
#include "simulator.h"

#include "simapi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// These are the same texts the exports pass to call(). Faults, delays and counts are keyed by that
// text, so a name spelled differently in either place would make an injected fault miss its
// export.
const auto& kExports = SdkExportNames;

// Enough for minutes of stress; older entries are dropped and counted.
constexpr size_t kMaxCalls = 20000;
// Ten steps give progress values 0.1, 0.2 and so on up to 1.0. With the default of 50 ms a step, a
// burn takes at least half a second.
constexpr int kBurnSteps = 10;

bool isExport(const char* name)
{
    // strcmp must not be given a null pointer. fail and delay rely on this test and the one in
    // isAll to turn a null name away before their own loops compare it.
    if (!name)
        return false;
    for (const char* e : kExports)
        if (strcmp(e, name) == 0)
            return true;
    return false;
}

// "*" names every export at once (a library that fails or crawls throughout).
bool isAll(const char* name)
{
    return name && strcmp(name, "*") == 0;
}

QString text(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// Keeps a null pointer apart from an empty text in the log: null is written as JSON null, "" as an
// empty string. text() above gives up that difference, since a null QString compares equal to an
// empty one.
QJsonValue textArg(const char* s)
{
    return s ? QJsonValue(QString::fromUtf8(s)) : QJsonValue(QJsonValue::Null);
}

// Lists raw memory as numbers 0 to 255, in memory order. The setting records are packed, so a
// preset record gives exactly 22 entries, with the entry of scene s starting at index 2 + 4 * s.
QJsonArray bytes(const void* data, int size)
{
    QJsonArray a;
    const auto* p = static_cast<const uint8_t*>(data);
    for (int i = 0; i < size; ++i)
        a.append(int(p[i]));
    return a;
}

// Copies a text with its NUL into a caller's buffer, or reports that it does not fit.
int copyText(const QString& value, char* buffer, int size)
{
    const QByteArray utf8 = value.toUtf8();
    // The size is counted in UTF-8 bytes plus the NUL, not in characters: "V1.2" needs 5 bytes,
    // and a buffer of 4 is refused without being touched.
    if (utf8.size() + 1 > size)
        return SIM_ERR_BUFFER_TOO_SMALL;
    memcpy(buffer, utf8.constData(), size_t(utf8.size()) + 1);
    return 0;
}

// Asks the dynamic linker which file holds this very function. That gives the folder of the loaded
// library rather than of the program using it, so the default configuration is found beside the
// library copy in use.
QString libraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QDir::currentPath();
}

} // namespace

// A function-local static is built on first use, and its construction is thread-safe. Each loaded
// copy of the library has its own.
CSimulator& CSimulator::instance()
{
    static CSimulator simulator;
    return simulator;
}

// The frame around every export. args is logged even when the call is refused or made to fail. The
// body runs with the lock held and may release it for a while, but must hold it again when it
// returns, because the log is written afterwards.
int CSimulator::call(const char* name, const QJsonArray& args, const Body& body)
{
    // Counted before any lock: overlap means two threads inside the library, whatever we serialise.
    const int inside = ++m_inside;
    if (inside > 1)
        ++m_overlaps;
    // Raises the maximum without a lock. When another thread changes m_maxInside first, the failed
    // exchange reloads seenMax and the test runs again: a thread that saw 2 inside stops as soon
    // as another has stored 3.
    int seenMax = m_maxInside.load();
    while (inside > seenMax && !m_maxInside.compare_exchange_weak(seenMax, inside)) {
    }
    // Declared before the lock, so it is destroyed after it: the call counts as inside until
    // m_mutex is released, whichever return is taken.
    struct Leave
    {
        std::atomic<int>& inside;
        ~Leave() { --inside; }
    } leave{m_inside};

    Lock lock(m_mutex);
    ensureLoaded();
    applyPlugFile();
    const auto delayIt = m_delays.find(name);
    if (delayIt != m_delays.end() && delayIt->second > 0) {
        // A delay lifted meanwhile ends the wait: a test can hang a call for long and still
        // let it go at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayIt->second);
        // The wait releases m_mutex, so other calls and the test operations go on meanwhile. The
        // deadline is fixed on entry: replacing a delay of 60000 ms by 10 ms does not shorten a
        // wait already begun, while removing the delay ends it.
        const std::string key = name;
        m_delayLifted.wait_until(lock, until, [&] { return m_delays.find(key) == m_delays.end(); });
    }

    // The sequence number is given after the delay, so it follows the order in which calls start
    // their work, not the order in which they arrived.
    QJsonObject entry{{"seq", double(++m_seq)}, {"name", name}, {"args", args}, {"thread", threadIndex()}};
    ++m_counts[name];

    int result = 0;
    // Looked up after the delay, so a failure set or cleared while the call slept still takes
    // effect.
    const auto faultIt = m_faults.find(name);
    bool injected = false;
    if (faultIt != m_faults.end()) {
        Fault& fault = faultIt->second;
        // With nth = 3 the first two calls raise seen to 1 and 2 and run normally; the third
        // reaches 3, returns the code and removes the fault. With nth = 0 the count is not touched
        // and the fault stays.
        if (fault.nth == 0 || ++fault.seen == fault.nth) {
            injected = true;
            // The code is copied before the erase below, since fault refers to the map element
            // that the erase destroys.
            result = fault.code;
            if (fault.nth != 0)
                m_faults.erase(faultIt);
        }
    }
    if (injected) {
        entry.insert("injected", true);
    } else {
        QJsonArray out;
        result = body(lock, out);
        if (!out.isEmpty())
            entry.insert("out", out);
    }
    entry.insert("result", result);
    traceCall(entry);
    if (!m_keepCalls)
        return result;
    // Entries are added when a call ends. A call made during a burn is therefore listed before the
    // burn, though its seq is higher.
    m_calls.push_back(entry);
    if (m_calls.size() > kMaxCalls) {
        m_calls.pop_front();
        ++m_callsDropped;
    }
    return result;
}

// Numbers threads from 1 in the order they are first seen; needs m_mutex. The system may reuse the
// id of a finished thread, and a new thread then gets the old one's number.
int CSimulator::threadIndex()
{
    const auto id = std::this_thread::get_id();
    const auto it = m_threads.find(id);
    if (it != m_threads.end())
        return it->second;
    const int index = int(m_threads.size()) + 1;
    m_threads.emplace(id, index);
    return index;
}

// ---- loading and keeping state

void CSimulator::ensureLoaded()
{
    if (!m_loaded)
        load();
}

void CSimulator::load()
{
    // Set before anything can fail, so a bad configuration is not read again on every call. The
    // library then works with no devices, and the errors stay readable in the dump until the next
    // load.
    m_loaded = true;
    m_devices.clear();
    m_otherStates = QJsonArray();
    m_configError.clear();
    m_stateError.clear();
    // m_selected is an index into m_devices, which was just emptied. Closing the session resets it
    // to -1 so that it cannot point past the end or at another device.
    closeSession();

    // The environment is read on each load, so a changed variable takes effect with the next
    // reload or reset.
    const QByteArray configEnv = qgetenv("TESSARO_SIM_CONFIG");
    m_configPath =
        configEnv.isEmpty() ? libraryFolder() + "/simulator-devices.json" : QString::fromLocal8Bit(configEnv);
    const QByteArray stateEnv = qgetenv("TESSARO_SIM_STATE");
    m_statePath = stateEnv.isEmpty()
                      ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                            "/Tessaro/simulated-devices-state.json"
                      : QString::fromLocal8Bit(stateEnv);
    m_plugPath = QString::fromLocal8Bit(qgetenv("TESSARO_SIM_PLUGGED"));
    m_tracePath = QString::fromLocal8Bit(qgetenv("TESSARO_SIM_TRACE"));
    m_traceError.clear();
    m_plugError.clear();
    // An empty stamp makes the next call apply the plug file again. The devices are rebuilt here
    // and would otherwise miss the plug states applied to the previous ones.
    m_plugStamp.clear();

    // m_configText is what a test supplied, m_activeConfig what is in force. Keeping the latter
    // lets resetToConfig parse the same text again without going back to the file.
    m_activeConfig = m_configText;
    if (m_activeConfig.isEmpty()) {
        QFile file(m_configPath);
        if (file.open(QIODevice::ReadOnly))
            m_activeConfig = file.readAll();
        else
            m_configError = QStringLiteral("cannot read %1: %2").arg(m_configPath, file.errorString());
    } else {
        m_configPath = QStringLiteral("(loaded by the test)");
    }
    if (m_configError.isEmpty() && !parseConfig(m_activeConfig, &m_devices, &m_burnStepMs, &m_configError))
        m_devices.clear();
    // Also without devices: what the file kept for others is carried over when it is written.
    readState();
}

// Fills the outputs only after the whole text has been accepted, so a failed parse leaves the
// caller's devices and step time as they were.
bool CSimulator::parseConfig(const QByteArray& text, std::vector<CSimDevice>* devices, int* burnStepMs,
                             QString* error) const
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (!doc.isObject()) {
        *error = parseError.error != QJsonParseError::NoError
                     ? parseError.errorString()
                     : QStringLiteral("the configuration is no object");
        return false;
    }
    const QJsonObject root = doc.object();
    const QJsonValue devicesValue = root.value("devices");
    if (!devicesValue.isArray()) {
        *error = QStringLiteral("\"devices\" must be a list");
        return false;
    }
    std::vector<CSimDevice> result;
    for (const QJsonValue& v : devicesValue.toArray()) {
        CSimDevice device;
        if (!v.isObject() || !device.fromConfig(v.toObject(), error)) {
            if (!v.isObject())
                *error = QStringLiteral("a device entry is no object");
            return false;
        }
        // Serial numbers are the key for selection, plugging and kept state. findDevice returns
        // the first match, so a second device with the same serial could not be reached.
        for (const CSimDevice& other : result) {
            if (other.serialNum == device.serialNum) {
                *error = QStringLiteral("serial %1 is configured twice").arg(device.serialNum);
                return false;
            }
        }
        result.push_back(device);
    }
    int step = 50;
    if (root.contains("burnStepMs")) {
        // A value that is no number becomes -1 and is refused like one out of range. 12.7 is cut
        // to 12, and 0 is allowed and makes the burn steps follow without a pause. A missing key
        // keeps 50.
        const double d = root.value("burnStepMs").toDouble(-1);
        step = d >= 0 && d <= 10000 ? int(d) : -1;
        if (step < 0) {
            *error = QStringLiteral("\"burnStepMs\" must be 0..10000");
            return false;
        }
    }
    *devices = std::move(result);
    *burnStepMs = step;
    return true;
}

void CSimulator::readState()
{
    // A missing file is no error: the devices simply keep the initial state from the
    // configuration.
    QFile file(m_statePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_stateError = QStringLiteral("cannot read %1: %2").arg(m_statePath, file.errorString());
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject() || !doc.object().value("devices").isArray()) {
        // Unreadable state: start from the configuration, as a device with a wiped memory would.
        m_stateError = QStringLiteral("%1 is no state file; ignored").arg(m_statePath);
        return;
    }
    for (const QJsonValue& v : doc.object().value("devices").toArray()) {
        const QJsonObject state = v.toObject();
        // States of devices outside the current configuration go to m_otherStates. saveState
        // writes them back, so switching configurations over one state file loses nothing of the
        // other devices. Entries without a serial number are dropped.
        const int index = findDevice(state.value("serialNum").toString());
        if (index >= 0)
            m_devices[index].applyState(state);
        else if (!state.value("serialNum").toString().isEmpty())
            m_otherStates.append(state);
    }
}

void CSimulator::saveState()
{
    QJsonArray list;
    for (const CSimDevice& device : m_devices)
        list.append(device.toState());
    for (const QJsonValue& other : m_otherStates)
        list.append(other);
    const QByteArray data = QJsonDocument(QJsonObject{{"devices", list}}).toJson(QJsonDocument::Indented);

    // Written beside the file and renamed over it: a reader or a crash never sees half a state.
    // No fsync (QSaveFile's commit costs milliseconds per call): a device command must stay quick.
    QDir().mkpath(QFileInfo(m_statePath).absolutePath());
    // The temporary file lies in the same folder because a rename replaces the target in one step
    // only within one file system. The process id keeps two processes from writing into the same
    // temporary file.
    const QString temp = m_statePath + QStringLiteral(".tmp-%1").arg(getpid());
    QFile file(temp);
    // QFile buffers what it writes, so a full disk may show up only at the flush. Checking it
    // before the rename keeps the last good state file in place. A failure is noted in
    // m_stateError and does not change the result of the export.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() ||
        !file.flush()) {
        m_stateError = QStringLiteral("cannot write %1: %2").arg(temp, file.errorString());
        file.close();
        QFile::remove(temp);
        return;
    }
    file.close();
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(m_statePath).constData()) != 0) {
        m_stateError =
            QStringLiteral("cannot replace %1: %2").arg(m_statePath, QString::fromLocal8Bit(strerror(errno)));
        QFile::remove(temp);
        return;
    }
    m_stateError.clear();
}

void CSimulator::applyPlugFile()
{
    if (m_plugPath.isEmpty())
        return;
    struct stat st;
    if (::stat(QFile::encodeName(m_plugPath).constData(), &st) != 0) {
        // Forgetting the stamp makes a file that appears later count as new. While the file is
        // absent, the devices keep the plug states they have.
        m_plugStamp.clear();
        return;
    }
    // Writers replace the file by a rename, so a new inode or change time means new contents.
    const QByteArray stamp = QByteArray::number(qulonglong(st.st_ino)) + ' ' +
                             QByteArray::number(qlonglong(st.st_size)) + ' ' +
                             QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.' +
                             QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
    if (stamp == m_plugStamp)
        return;
    // Stored before the file is read, so a file that cannot be read or parsed is tried once and
    // then left alone until it changes. It also lets a sim_plug change stand until the file is
    // next replaced.
    m_plugStamp = stamp;
    QFile file(m_plugPath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_plugError = QStringLiteral("cannot read %1: %2").arg(m_plugPath, file.errorString());
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        m_plugError = QStringLiteral("%1 is no JSON object; ignored").arg(m_plugPath);
        return;
    }
    m_plugError.clear();
    const QJsonObject plugs = doc.object();
    // Devices the file does not name keep their plug state. One bad entry is skipped and the rest
    // still apply; m_plugError holds the last one skipped.
    for (auto it = plugs.constBegin(); it != plugs.constEnd(); ++it) {
        const int index = findDevice(it.key());
        if (index < 0 || !it.value().isBool()) {
            m_plugError = QStringLiteral("%1: \"%2\" is no configured device with true or false; skipped")
                              .arg(m_plugPath, it.key());
            continue;
        }
        setPlugged(index, it.value().toBool());
    }
}

// Runs for every export, independent of m_keepCalls, so an application that keeps no log can still
// be traced. A failed write leaves the call's result alone, and m_traceError then stays until the
// next load.
void CSimulator::traceCall(const QJsonObject& entry)
{
    if (m_tracePath.isEmpty())
        return;
    // One line per call, appended whole, so a reader in another process never sees half of one.
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    QFile file(m_tracePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size())
        m_traceError = QStringLiteral("cannot append to %1: %2").arg(m_tracePath, file.errorString());
}

void CSimulator::setPlugged(int index, bool plugged)
{
    m_devices[index].plugged = plugged;
    // Plugging the device in again does not bring the selection back: the caller has to go through
    // setDevice and openPort once more.
    if (!plugged && index == m_selected) {
        m_portOpen = false;
        m_selected = -1;
    }
}

void CSimulator::closeSession()
{
    m_initialized = false;
    m_portKind = -1;
    m_portName.clear();
    m_portOpen = false;
    m_selected = -1;
    m_logValue = 0;
}

// m_seq and the thread numbers run on, so entries from before and after a clear can still be told
// apart. m_inside must not be reset: calls still running will each subtract 1 from it, and it
// would fall below zero.
void CSimulator::resetCounters()
{
    m_calls.clear();
    m_callsDropped = 0;
    m_counts.clear();
    m_overlaps = 0;
    m_maxInside = 0;
}

// ---- calling discipline

int CSimulator::needInitialized() const
{
    return m_initialized ? 0 : SIM_ERR_NOT_INITIALIZED;
}

// The order of the tests decides which code is reported: no initialize first, then no device, then
// a closed port. After a result of 0, selectedDevice() is not null, and the device commands use it
// without a further check.
int CSimulator::needOpenPort() const
{
    if (!m_initialized)
        return SIM_ERR_NOT_INITIALIZED;
    if (m_selected < 0 || !m_devices[m_selected].plugged)
        return SIM_ERR_NO_DEVICE;
    return m_portOpen ? 0 : SIM_ERR_PORT_CLOSED;
}

// The pointer leads into m_devices. It holds while m_mutex is held and the devices are not
// reloaded; code that releases the lock has to look the device up again.
CSimDevice* CSimulator::selectedDevice()
{
    return m_selected >= 0 ? &m_devices[m_selected] : nullptr;
}

int CSimulator::findDevice(const QString& serialNum) const
{
    for (size_t i = 0; i < m_devices.size(); ++i)
        if (m_devices[i].serialNum == serialNum)
            return int(i);
    return -1;
}

// ---- the exports

int CSimulator::initialize()
{
    return call("initialize", {}, [this](Lock&, QJsonArray&) {
        m_initialized = true; // again while initialised: nothing changes
        return 0;
    });
}

int CSimulator::uninitialize()
{
    return call("uninitialize", {}, [this](Lock&, QJsonArray&) {
        if (const int r = needInitialized())
            return r;
        closeSession();
        return 0;
    });
}

int CSimulator::setPort(int kind, const char* name)
{
    return call("setPort", {kind, textArg(name)}, [=](Lock&, QJsonArray&) {
        if (const int r = needInitialized())
            return r;
        // An empty name is accepted and stored; any other must be the serial number of a plugged
        // device. The call does not select that device, which remains the job of setDevice.
        if (kind != 2 || !name)
            return int(SIM_ERR_BAD_ARGUMENT);
        const QString portName = text(name);
        if (!portName.isEmpty()) {
            const int index = findDevice(portName);
            if (index < 0 || !m_devices[index].plugged)
                return int(SIM_ERR_NO_DEVICE);
        }
        m_portKind = kind;
        m_portName = portName;
        return 0;
    });
}

int CSimulator::openPort()
{
    return call("openPort", {}, [this](Lock&, QJsonArray&) {
        if (const int r = needInitialized())
            return r;
        const CSimDevice* device = selectedDevice();
        if (!device || !device->plugged)
            return int(SIM_ERR_NO_DEVICE);
        m_portOpen = true;
        return 0;
    });
}

// Has no initialize check, so it succeeds at any time, also before the first initialize.
int CSimulator::closePort()
{
    return call("closePort", {}, [this](Lock&, QJsonArray&) {
        // Closing a closed port is no fault: every user closes before it selects.
        m_portOpen = false;
        return 0;
    });
}

int CSimulator::enableLog(int value)
{
    return call("enableLog", {value}, [=](Lock&, QJsonArray&) {
        if (const int r = needInitialized())
            return r;
        m_logValue = value;
        return 0;
    });
}

int CSimulator::deviceCount(int* count)
{
    return call("deviceCount", {}, [=](Lock&, QJsonArray& out) {
        if (const int r = needInitialized())
            return r;
        if (!count)
            return int(SIM_ERR_BAD_ARGUMENT);
        // Counts plugged devices only, which gives the range of index for
        // deviceSerialNumAndUVCName: 0 to count - 1.
        int n = 0;
        for (const CSimDevice& d : m_devices)
            n += d.plugged ? 1 : 0;
        *count = n;
        out.append(n);
        return 0;
    });
}

int CSimulator::deviceSerialNumAndUVCName(int index, char* serialNum, char* uvcName, int size, int* vid,
                                          int* pid)
{
    return call("deviceSerialNumAndUVCName", {index, size}, [=](Lock&, QJsonArray& out) {
        if (const int r = needInitialized())
            return r;
        if (!serialNum || !uvcName || !vid || !pid || size <= 0)
            return int(SIM_ERR_BAD_ARGUMENT);
        const CSimDevice* found = nullptr;
        int n = 0;
        for (const CSimDevice& d : m_devices) {
            // The index counts plugged devices, not configured ones. With A plugged, B unplugged
            // and C plugged, index 1 passes A (n becomes 1), skips B without counting it and finds
            // C. Plugging a device between two calls can therefore shift the indexes.
            if (d.plugged && n++ == index) {
                found = &d;
                break;
            }
        }
        if (index < 0 || !found)
            return int(SIM_ERR_NO_DEVICE);
        const QByteArray s = found->serialNum.toUtf8();
        const QByteArray u = found->name.toUtf8();
        // Both texts are measured before either is copied, so a buffer that is too small leaves
        // all the caller's outputs unchanged.
        if (s.size() + 1 > size || u.size() + 1 > size)
            return int(SIM_ERR_BUFFER_TOO_SMALL);
        copyText(found->serialNum, serialNum, size);
        copyText(found->name, uvcName, size);
        *vid = found->vid;
        *pid = found->pid;
        out = QJsonArray{found->serialNum, found->name, found->vid, found->pid};
        return 0;
    });
}

int CSimulator::setDevice(const char* serialNum, const char* uvcName, int vid, int pid)
{
    return call("setDevice", {textArg(serialNum), textArg(uvcName), vid, pid}, [=](Lock&, QJsonArray&) {
        if (const int r = needInitialized())
            return r;
        // This refusal comes before the selection is dropped: with the port open, the current
        // device stays selected and usable.
        if (m_portOpen)
            return int(SIM_ERR_PORT_OPEN);
        // A failed choice leaves no device chosen, so nothing can reach the one chosen before.
        m_selected = -1;
        if (!serialNum || !uvcName)
            return int(SIM_ERR_BAD_ARGUMENT);
        const int index = findDevice(text(serialNum));
        if (index < 0)
            return int(SIM_ERR_NO_DEVICE);
        const CSimDevice& d = m_devices[index];
        const QString name = text(uvcName);
        // The vendor and product ids must match as well as the serial number. The name is compared
        // only when one is given, so "" accepts any name while a null pointer is refused above.
        if (!d.plugged || d.vid != vid || d.pid != pid || (!name.isEmpty() && name != d.name))
            return int(SIM_ERR_NO_DEVICE);
        m_selected = index;
        return 0;
    });
}

int CSimulator::getCustomerVersion(char* version, int size)
{
    return call("AT_Get_Customer_Ver", {size}, [=](Lock&, QJsonArray& out) {
        if (const int r = needOpenPort())
            return r;
        if (!version || size <= 0)
            return int(SIM_ERR_BAD_ARGUMENT);
        const QString v = selectedDevice()->version;
        if (const int r = copyText(v, version, size))
            return r;
        out.append(v);
        return 0;
    });
}

int CSimulator::getIProduct(uint32_t first, uint32_t second)
{
    // The arguments are logged as doubles because a 32-bit unsigned value such as 4000000000 does
    // not fit an int, while a double holds it exactly. The call hands nothing back but the state
    // of the port.
    return call("AT_USB_Get_iProduct", {double(first), double(second)},
                [this](Lock&, QJsonArray&) { return needOpenPort(); });
}

int CSimulator::burnToFlash(const char* path, SdkProgressCallback progress)
{
    return call("burnToFlash", {textArg(path)}, [=](Lock& lock, QJsonArray& out) {
        if (const int r = needInitialized())
            return r;
        // A burn needs a selected, plugged device but no open port, unlike the other device
        // commands.
        const CSimDevice* device = selectedDevice();
        if (!device || !device->plugged)
            return int(SIM_ERR_NO_DEVICE);
        if (!path)
            return int(SIM_ERR_BAD_ARGUMENT);
        QFile file(text(path));
        if (!file.open(QIODevice::ReadOnly))
            return int(SIM_ERR_FILE);
        const QByteArray image = file.readAll();
        if (image.isEmpty())
            return int(SIM_ERR_FILE);
        // Copied while the lock is still held. During the write a reload may replace m_devices,
        // which would leave the device pointer dangling, so only the serial number is carried
        // across and looked up again.
        const QString serial = device->serialNum;
        const int stepMs = m_burnStepMs;

        // The write takes its time; other callers and the progress callback run without our lock.
        lock.unlock();
        for (int step = 1; step <= kBurnSteps; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
            if (progress)
                progress(float(step) / kBurnSteps);
            out.append(double(step) / kBurnSteps);
        }
        // Taken again before any shared state is touched, and also because call() writes its log
        // on return. The device may have been unplugged or removed by now, in which case the burn
        // fails even though progress has reached 1.0.
        lock.lock();

        const int index = findDevice(serial);
        if (index < 0 || !m_devices[index].plugged)
            return int(SIM_ERR_NO_DEVICE);
        // A firmware image that starts with a version text gives the device that version.
        static const QRegularExpression versionLine(QStringLiteral("^(V\\d+\\.\\d+[^\\s]*)"));
        // Only the first 64 bytes are searched, and the match must start at the first one. An
        // image beginning "V1.7b" followed by a line break gives version "V1.7b"; without a match
        // the device keeps its version.
        const QRegularExpressionMatch match = versionLine.match(QString::fromUtf8(image.left(64)));
        if (match.hasMatch())
            m_devices[index].version = match.captured(1);
        // The selection survives, so openPort alone is enough to reach the device again.
        m_portOpen = false; // the device restarts after a write
        saveState();
        return 0;
    });
}

int CSimulator::getOsdMode(uint8_t* mode)
{
    return call("AT_Get_OSD_Mode", {}, [=](Lock&, QJsonArray& out) {
        if (const int r = needOpenPort())
            return r;
        if (!mode)
            return int(SIM_ERR_BAD_ARGUMENT);
        *mode = selectedDevice()->modeByte();
        out.append(int(*mode));
        return 0;
    });
}

int CSimulator::setOsdMode(uint8_t mode)
{
    return call("AT_Set_OSD_Mode", {int(mode)}, [=](Lock&, QJsonArray&) {
        if (const int r = needOpenPort())
            return r;
        const int r = selectedDevice()->setMode(mode);
        if (r == 0)
            saveState();
        return r;
    });
}

int CSimulator::getOsdModeLevel(uint8_t mode, uint8_t* level)
{
    return call("AT_Get_OSD_Mode_Level", {int(mode)}, [=](Lock&, QJsonArray& out) {
        if (const int r = needOpenPort())
            return r;
        // Expects a plain mode id 0 to 8, not a reported mode byte. Sky on top of Game is reported
        // as 21 (16 + 5) and would be refused here; masked with OSD_MODE_ID_MASK it gives 5.
        if (!level || mode >= OSD_MODE_COUNT)
            return int(SIM_ERR_BAD_ARGUMENT);
        *level = selectedDevice()->levels[mode];
        out.append(int(*level));
        return 0;
    });
}

int CSimulator::setOsdModeLevel(uint8_t mode, uint8_t level)
{
    return call("AT_Set_OSD_Mode_Level", {int(mode), int(level)}, [=](Lock&, QJsonArray&) {
        if (const int r = needOpenPort())
            return r;
        if (mode >= OSD_MODE_COUNT || level > OSD_LEVEL_MAX)
            return int(SIM_ERR_BAD_ARGUMENT);
        // Stores the level for the given mode whether or not that mode is active, and does not
        // switch modes.
        selectedDevice()->levels[mode] = level;
        saveState();
        return 0;
    });
}

int CSimulator::setBaseSetting(SqeCustomerBaseSetting* setting)
{
    // Built before the body checks the pointer, hence the null test here; a null record is logged
    // with an empty argument list.
    const QJsonArray args = setting ? bytes(setting, sizeof(*setting)) : QJsonArray();
    return call("AT_Set_SqeCustomerBaseSetting", args, [=](Lock&, QJsonArray&) {
        if (const int r = needOpenPort())
            return r;
        if (!setting || setting->scene >= SCENE_COUNT)
            return int(SIM_ERR_BAD_ARGUMENT);
        selectedDevice()->scenes[setting->scene] =
            CSimDevice::Scene{setting->enhance, setting->contrast, setting->strength};
        saveState();
        return 0;
    });
}

int CSimulator::getGroupSetting(SqeCustomerGroupSetting* setting)
{
    // The caller's record is both question and answer, so the two question bytes are noted before
    // getPreset can write to it. A successful answer is logged as the whole 22-byte record.
    const QJsonArray args = setting ? QJsonArray{int(setting->preset), int(setting->control)} : QJsonArray();
    return call("AT_Get_SqeCustomerGroupSetting", args, [=](Lock&, QJsonArray& out) {
        if (const int r = needOpenPort())
            return r;
        if (!setting)
            return int(SIM_ERR_BAD_ARGUMENT);
        const int r = selectedDevice()->getPreset(setting);
        if (r == 0)
            out = bytes(setting, sizeof(*setting));
        return r;
    });
}

int CSimulator::setGroupSetting(SqeCustomerGroupSetting* setting)
{
    const QJsonArray args = setting ? bytes(setting, sizeof(*setting)) : QJsonArray();
    return call("AT_Set_SqeCustomerGroupSetting", args, [=](Lock&, QJsonArray&) {
        if (const int r = needOpenPort())
            return r;
        if (!setting)
            return int(SIM_ERR_BAD_ARGUMENT);
        const int r = selectedDevice()->setPreset(*setting);
        if (r == 0)
            saveState();
        return r;
    });
}

// ---- test-only operations

int CSimulator::loadConfig(const char* json)
{
    Lock lock(m_mutex);
    m_keepCalls = true;
    const QByteArray text(json ? json : "");
    // The text is first parsed into throwaway variables. A bad one returns before m_configText
    // changes, so the devices, the session and the earlier configuration all stay in force.
    std::vector<CSimDevice> devices;
    int step = 0;
    QString error;
    if (!text.isEmpty() && !parseConfig(text, &devices, &step, &error))
        return SIM_ERR_BAD_ARGUMENT;
    m_configText = text;
    resetToConfig();
    return 0;
}

int CSimulator::reload()
{
    Lock lock(m_mutex);
    m_keepCalls = true;
    load();
    return 0;
}

int CSimulator::reset()
{
    Lock lock(m_mutex);
    m_keepCalls = true;
    resetToConfig();
    return 0;
}

void CSimulator::resetToConfig()
{
    // load() comes first because it settles m_activeConfig and collects the states of devices
    // outside the configuration. It also overlays the state file, so the configuration is parsed a
    // second time to get devices without that overlay.
    load();
    // The configuration's own initial state, whatever the state file kept.
    std::vector<CSimDevice> devices;
    QString error;
    if (m_configError.isEmpty() && parseConfig(m_activeConfig, &devices, &m_burnStepMs, &error))
        m_devices = std::move(devices);
    // Replaces the kept state of the configured devices by their initial one and writes the other
    // devices' states back. If the configuration could not be read, every state with a serial
    // number counts as another device's and is kept.
    saveState();
    resetCounters();
    m_faults.clear();
    m_delays.clear();
    // Wakes the calls asleep in a delay so that they see their entry gone. Without this they would
    // sleep on to their deadline.
    m_delayLifted.notify_all();
}

int CSimulator::clearLog()
{
    Lock lock(m_mutex);
    m_keepCalls = true;
    resetCounters();
    return 0;
}

QByteArray CSimulator::dump()
{
    Lock lock(m_mutex);
    m_keepCalls = true;
    ensureLoaded();
    // Picks up a changed plug file first, so the dump shows the plug states the next export would
    // see.
    applyPlugFile();
    QJsonArray devices;
    for (const CSimDevice& d : m_devices)
        devices.append(d.toJson());
    QJsonArray calls;
    for (const QJsonObject& c : m_calls)
        calls.append(c);
    QJsonObject counts;
    for (const auto& c : m_counts)
        counts.insert(QString::fromStdString(c.first), double(c.second));
    // The selection is given as a serial number, or "" for none, since the index means nothing
    // outside this class.
    const QJsonObject session{{"initialized", m_initialized},
                              {"portKind", m_portKind},
                              {"portName", m_portName},
                              {"portOpen", m_portOpen},
                              {"selected", m_selected >= 0 ? m_devices[m_selected].serialNum : QString()},
                              {"logValue", m_logValue}};
    const QJsonObject root{{"session", session},
                           {"devices", devices},
                           {"calls", calls},
                           {"callsDropped", double(m_callsDropped)},
                           {"counts", counts},
                           {"overlaps", m_overlaps.load()},
                           {"inside", m_inside.load()},
                           {"maxInside", m_maxInside.load()},
                           {"threads", int(m_threads.size())},
                           {"configPath", m_configPath},
                           {"configError", m_configError},
                           {"statePath", m_statePath},
                           {"stateError", m_stateError},
                           {"plugPath", m_plugPath},
                           {"plugError", m_plugError},
                           {"tracePath", m_tracePath},
                           {"traceError", m_traceError},
                           {"burnStepMs", m_burnStepMs}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

int CSimulator::plug(const char* serialNum, bool plugged)
{
    Lock lock(m_mutex);
    m_keepCalls = true;
    ensureLoaded();
    const int index = findDevice(text(serialNum));
    // Null is refused explicitly: text() turns it into a null QString, which compares equal to an
    // empty serial number.
    if (!serialNum || index < 0)
        return SIM_ERR_NO_DEVICE;
    setPlugged(index, plugged);
    return 0;
}

int CSimulator::fail(const char* exportName, int code, int nth)
{
    Lock lock(m_mutex);
    m_keepCalls = true;
    if (!isExport(exportName) && !isAll(exportName))
        return SIM_ERR_BAD_ARGUMENT;
    if (nth < 0)
        return SIM_ERR_BAD_ARGUMENT;
    // With "*" each export gets a fault with its own count, so nth = 1 makes the next call of each
    // export fail once, not just the next call overall. Setting a fault again starts its count
    // from 0.
    for (const char* name : kExports) {
        if (!isAll(exportName) && strcmp(name, exportName) != 0)
            continue;
        if (code == 0)
            m_faults.erase(name);
        else
            m_faults[name] = Fault{code, nth, 0};
    }
    return 0;
}

int CSimulator::delay(const char* exportName, int ms)
{
    Lock lock(m_mutex);
    m_keepCalls = true;
    if (!isExport(exportName) && !isAll(exportName))
        return SIM_ERR_BAD_ARGUMENT;
    if (ms < 0)
        return SIM_ERR_BAD_ARGUMENT;
    for (const char* name : kExports) {
        if (!isAll(exportName) && strcmp(name, exportName) != 0)
            continue;
        if (ms == 0)
            m_delays.erase(name);
        else
            m_delays[name] = ms;
    }
    // Sent for each change, but a sleeping call goes on only when its entry is gone. A new value
    // other than 0 counts from the export's next call.
    m_delayLifted.notify_all();
    return 0;
}
