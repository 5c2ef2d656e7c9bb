#pragma once

// The simulated device library's test-only exports, resolved from the same file the binding
// loads (the loader shares one copy per file, so the test steers the very state the binding
// talks to). Never used by the program itself.

#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QString>
#include <QStringList>

class CSimLibrary
{
public:
    // folder holds libSDK_x86.so; empty: the built application's Frameworks folder.
    explicit CSimLibrary(const QString& folder = QString());
    ~CSimLibrary();

    bool isLoaded() const { return m_lib.isLoaded(); }
    QString errorString() const { return m_lib.errorString(); }
    static QString builtFrameworksDir();

    // Replaces the devices with a configuration (JSON text); true when the library took it.
    bool loadConfig(const QByteArray& json);
    // The shipped configuration beside the built library.
    bool loadDefaultConfig();
    void reset();
    void clearLog();
    bool plug(const QString& serialNum, bool plugged);
    // Makes one export return code (every call when nth is 0, else its nth call from now).
    bool fail(const char* exportName, int code, int nth = 0);
    bool delay(const char* exportName, int ms);

    QJsonObject dump();
    QJsonArray calls();
    // Export names of the call log, in call order.
    QStringList callNames();
    // The dumped state of one device, or an empty object.
    QJsonObject device(const QString& serialNum);
    int overlaps();

    // Serial numbers of the default configuration: firmware current and outdated.
    static QString currentSerial() { return QStringLiteral("TSR4K2C0017A3"); }
    static QString outdatedSerial() { return QStringLiteral("TSRHD1B0042F9"); }

private:
    template <typename Fn> Fn resolve(const char* name);

    QLibrary m_lib;
};
