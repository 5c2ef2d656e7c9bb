/*
 * Steers the simulator through exports looked up by name at each call, so nothing here links
 * against the library. Commands pass on the export's code; the queries parse the JSON text of a
 * dump. Each query takes a new dump, so two of them in a row can show different moments.
 */
#include "simlibrary.h"

#include "device/simulator/simapi.h"

#include <QFile>
#include <QJsonDocument>
#include <QStringList>

// A failed load is not reported here; ask isLoaded(). QLibrary does not unload in its destructor,
// so the library and its state can outlive this object.
CSimLibrary::CSimLibrary(const QString& path)
{
    m_library.setFileName(path);
    m_library.load();
}

QString CSimLibrary::defaultPath()
{
    return qEnvironmentVariable("TESSARO_BUILD_APP_DIR") + QStringLiteral("/Frameworks/libSDK_x86.so");
}

int CSimLibrary::loadConfig(const QByteArray& json)
{
    const auto fn = resolve<PFN_sim_loadConfig>("sim_loadConfig");
    return fn ? fn(json.constData()) : -1;
}

int CSimLibrary::reload()
{
    const auto fn = resolve<PFN_sim_reload>("sim_reload");
    return fn ? fn() : -1;
}

int CSimLibrary::reset()
{
    const auto fn = resolve<PFN_sim_reset>("sim_reset");
    return fn ? fn() : -1;
}

int CSimLibrary::clearLog()
{
    const auto fn = resolve<PFN_sim_clearLog>("sim_clearLog");
    return fn ? fn() : -1;
}

int CSimLibrary::plug(const QString& serialNum, bool plugged)
{
    const auto fn = resolve<PFN_sim_plug>("sim_plug");
    // The UTF-8 bytes are a temporary that lives until the call returns.
    return fn ? fn(serialNum.toUtf8().constData(), plugged ? 1 : 0) : -1;
}

int CSimLibrary::fail(const char* exportName, int code, int nth)
{
    const auto fn = resolve<PFN_sim_fail>("sim_fail");
    return fn ? fn(exportName, code, nth) : -1;
}

int CSimLibrary::delay(const char* exportName, int ms)
{
    const auto fn = resolve<PFN_sim_delay>("sim_delay");
    return fn ? fn(exportName, ms) : -1;
}

QJsonObject CSimLibrary::dump()
{
    const auto fn = resolve<PFN_sim_dump>("sim_dump");
    // The text is copied into a QByteArray before parsing; text that is not a JSON object gives an
    // empty one.
    return fn ? QJsonDocument::fromJson(QByteArray(fn())).object() : QJsonObject();
}

QJsonArray CSimLibrary::calls()
{
    return dump().value("calls").toArray();
}

QStringList CSimLibrary::callNames()
{
    QStringList names;
    for (const QJsonValue& call : calls())
        names << call.toObject().value("name").toString();
    return names;
}

QJsonObject CSimLibrary::device(const QString& serialNum)
{
    // toArray() returns by value, and the loop keeps that array alive after the dump it came from
    // is gone.
    for (const QJsonValue& d : dump().value("devices").toArray())
        if (d.toObject().value("serialNum").toString() == serialNum)
            return d.toObject();
    return QJsonObject();
}

int CSimLibrary::overlaps()
{
    const QJsonObject d = dump();
    // Without the contains() test a missing count would read as 0, the same as no overlaps.
    return d.contains("overlaps") ? d.value("overlaps").toInt() : -1;
}

int CSimLibrary::loadDefaultConfig()
{
    QFile file(builtFrameworksDir() + QStringLiteral("/simulator-devices.json"));
    // An unreadable file gives -1 too, like a missing export.
    return file.open(QIODevice::ReadOnly) ? loadConfig(file.readAll()) : -1;
}

QString CSimLibrary::builtFrameworksDir()
{
    return qEnvironmentVariable("TESSARO_BUILD_APP_DIR") + QStringLiteral("/Frameworks");
}
