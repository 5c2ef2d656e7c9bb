#include "net/installthread.h"

#include "core/controller.h"
#include "core/localmodel.h"
#include "net/packagecheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

CInstallThread::CInstallThread(QObject* parent) : CWorkThread(parent) {}

CInstallThread::~CInstallThread()
{
    stopAndWait();
}

bool CInstallThread::runBody(ENUM_RUN_TYPE type, AArray& param)
{
    Q_UNUSED(type);
    Q_UNUSED(param);
    return true;
}

bool CInstallThread::installDir(QString srcDir, QString dstDir, int depth)
{
    if (!QFileInfo(srcDir).isDir()) {
        setMessage(QStringLiteral("'%1' doesn't exits!").arg(srcDir), QLatin1Char('x'));
        return false;
    }
    if (!QFileInfo(dstDir).isDir() && !makeDir(dstDir)) {
        setMessage(QStringLiteral("Fail to create '%1'!").arg(dstDir), QLatin1Char('x'));
        return false;
    }
    // The running executable cannot be replaced while it runs; the updater does that after exit.
    const QString ownName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QStringList names = QDir(srcDir).entryList();
    for (const QString& name : names) {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString src = QDir::cleanPath(srcDir + QLatin1Char('/') + name);
        const QString dst = QDir::cleanPath(dstDir + QLatin1Char('/') + name);
        setMessage(src, QLatin1Char('i'));
        setMessage(dst, QLatin1Char('i'));
        const QFileInfo info(src);
        if (info.isDir() && !info.isSymLink()) {
            if (!QFileInfo(dst).isDir() && !makeDir(dst)) {
                setMessage(QStringLiteral("Fail to create '%1'!").arg(dst), QLatin1Char('x'));
                return false;
            }
            if (!installDir(src, dst, depth + 1))
                return false;
            continue;
        }
        if (depth == 0 && name.compare(ownName, Qt::CaseInsensitive) == 0)
            continue;
        if (!copyPath(src, dst, true)) {
            setMessage(QStringLiteral("Fail to copy '%1' to '%2'!").arg(src, dst), QLatin1Char('x'));
            return false;
        }
    }
    return true;
}

bool CInstallThread::unpackPackage()
{
    const QString package = localModel()->downloadTarget();
    if (!QFileInfo(package).isFile()) {
        setMessage(QStringLiteral("%1 not exist!").arg(package), QLatin1Char('x'));
        return false;
    }
    CPackageCheck check;
    check.loadAppXml(getPath(PATH_CONFIGS_DIR) + QStringLiteral("/app.xml"),
                     getPath(PATH_TEMP_DIR) + QStringLiteral("/app.xml"));
    const QString folder = QFileInfo(package).absolutePath();
    if (!check.verify(package) || !check.unpack(package, folder)) {
        setMessage(check.errorString(), QLatin1Char('x'));
        return false;
    }
    if (!check.notice().isEmpty())
        setMessage(check.notice(), QLatin1Char('!'));
    return true;
}
