#include "tests/testkit/simlibrary.h"

#include "device/simulator/simapi.h"
#include "support/platformnames.h"

#include <QFile>
#include <QJsonDocument>

CSimLibrary::CSimLibrary(const QString& folder)
{
    const QString dir = folder.isEmpty() ? builtFrameworksDir() : folder;
    m_lib.setFileName(dir + QLatin1Char('/') + QString(Platform::DeviceLibraryFile));
    m_lib.load();
}

CSimLibrary::~CSimLibrary()
{
    // Unloading is left to process exit: the binding may still hold the same copy.
}

QString CSimLibrary::builtFrameworksDir()
{
    return QString::fromLocal8Bit(qgetenv("TESSARO_BUILD_APP_DIR")) + QLatin1String("/Frameworks");
}

template <typename Fn> Fn CSimLibrary::resolve(const char* name)
{
    return reinterpret_cast<Fn>(m_lib.resolve(name));
}

bool CSimLibrary::loadConfig(const QByteArray& json)
{
    auto fn = resolve<PFN_sim_loadConfig>("sim_loadConfig");
    return fn && fn(json.constData()) == 0;
}

bool CSimLibrary::loadDefaultConfig()
{
    QFile file(builtFrameworksDir() + QLatin1String("/simulator-devices.json"));
    return file.open(QIODevice::ReadOnly) && loadConfig(file.readAll());
}

void CSimLibrary::reset()
{
    if (auto fn = resolve<PFN_sim_reset>("sim_reset"))
        fn();
}

void CSimLibrary::clearLog()
{
    if (auto fn = resolve<PFN_sim_clearLog>("sim_clearLog"))
        fn();
}

bool CSimLibrary::plug(const QString& serialNum, bool plugged)
{
    auto fn = resolve<PFN_sim_plug>("sim_plug");
    return fn && fn(serialNum.toUtf8().constData(), plugged ? 1 : 0) == 0;
}

bool CSimLibrary::fail(const char* exportName, int code, int nth)
{
    auto fn = resolve<PFN_sim_fail>("sim_fail");
    return fn && fn(exportName, code, nth) == 0;
}

bool CSimLibrary::delay(const char* exportName, int ms)
{
    auto fn = resolve<PFN_sim_delay>("sim_delay");
    return fn && fn(exportName, ms) == 0;
}

QJsonObject CSimLibrary::dump()
{
    auto fn = resolve<PFN_sim_dump>("sim_dump");
    if (!fn)
        return QJsonObject();
    return QJsonDocument::fromJson(QByteArray(fn())).object();
}

QJsonArray CSimLibrary::calls()
{
    return dump().value(QLatin1String("calls")).toArray();
}

QStringList CSimLibrary::callNames()
{
    QStringList names;
    const QJsonArray list = calls();
    for (const QJsonValue& call : list)
        names << call.toObject().value(QLatin1String("name")).toString();
    return names;
}

QJsonObject CSimLibrary::device(const QString& serialNum)
{
    const QJsonArray devices = dump().value(QLatin1String("devices")).toArray();
    for (const QJsonValue& d : devices) {
        if (d.toObject().value(QLatin1String("serialNum")).toString() == serialNum)
            return d.toObject();
    }
    return QJsonObject();
}

int CSimLibrary::overlaps()
{
    return dump().value(QLatin1String("overlaps")).toInt(-1);
}
