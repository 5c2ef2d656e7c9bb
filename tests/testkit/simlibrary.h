#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QString>

// Test access to the simulated device library: its test-only exports and, for calling the device
// exports directly, typed look-ups. Load the same file the code under test loads (by default the
// application folder's Frameworks/libSDK_x86.so) to steer and inspect that very library.
class CSimLibrary
{
public:
    explicit CSimLibrary(const QString& path = defaultPath());

    // $TESSARO_BUILD_APP_DIR/Frameworks/libSDK_x86.so
    static QString defaultPath();

    bool isLoaded() const { return m_library.isLoaded(); }
    QString errorString() const { return m_library.errorString(); }
    QString path() const { return m_library.fileName(); }

    // Each returns the library's code, or -1 when the library or the export is missing.
    int loadConfig(const QByteArray& json);
    int reload();
    int reset();
    int clearLog();
    int plug(const QString& serialNum, bool plugged);
    int fail(const char* exportName, int code, int nth = 0);
    int delay(const char* exportName, int ms);

    // The whole dump, and parts of it; empty when the library is missing.
    QJsonObject dump();
    QJsonArray calls();
    // Names of the logged calls, in order.
    QStringList callNames();
    // The device with that serial number from the dump.
    QJsonObject device(const QString& serialNum);
    // Overlapping calls the library counted since the last reset; -1 without the library.
    int overlaps();
    // Loads the shipped configuration (simulator-devices.json beside the built library).
    int loadDefaultConfig();

    // The built application's Frameworks folder.
    static QString builtFrameworksDir();
    // Serial numbers of the shipped configuration's devices: firmware current and outdated.
    static QString currentSerial() { return QStringLiteral("TSR4K2C0017A3"); }
    static QString outdatedSerial() { return QStringLiteral("TSRHD1B0042F9"); }

    // A device export, typed by the function types of device/sdkapi.h; nullptr when missing.
    template <class Fn> Fn resolve(const char* name) { return reinterpret_cast<Fn>(m_library.resolve(name)); }

private:
    QLibrary m_library;
};
