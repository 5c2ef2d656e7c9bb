/*
 * Puts an update's files in place. installDir() walks a source tree and copies it entry by entry
 * over a destination, while unpackPackage() has the downloaded package checked and then extracted
 * into the folder it lies in. Both report through setMessage() and stop at the first failure;
 * installDir() leaves what it has copied so far.
 */
#include "net/installthread.h"

#include "core/messagetype.h"

#include "core/apppaths.h"
#include "core/localmodel.h"
#include "net/packagecheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

CInstallThread::CInstallThread(QObject* parent) : CWorkThread(parent) {}

CInstallThread::~CInstallThread()
{
    // Stopped at this level because, once this destructor has ended, a virtual call to runBody()
    // no longer reaches this class.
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
        setMessage(QStringLiteral("'%1' doesn't exits!").arg(srcDir), MessageType::Error);
        return false;
    }
    if (!QFileInfo(dstDir).isDir() && !makeDir(dstDir)) {
        setMessage(QStringLiteral("Fail to create '%1'!").arg(dstDir), MessageType::Error);
        return false;
    }
    // The running executable cannot be replaced while it runs; the updater does that after exit.
    const QString ownName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QStringList names = QDir(srcDir).entryList();
    for (const QString& name : names) {
        // Following these two would recurse into the same folder or climb out of the source tree.
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString src = QDir::cleanPath(srcDir + QLatin1Char('/') + name);
        const QString dst = QDir::cleanPath(dstDir + QLatin1Char('/') + name);
        setMessage(src, MessageType::Info);
        setMessage(dst, MessageType::Info);
        const QFileInfo info(src);
        // isDir() follows links, so the second test is what sends a linked folder to copyPath()
        // instead of into the recursion.
        if (info.isDir() && !info.isSymLink()) {
            // A link in the application folder is never followed: the package's folder would
            // land wherever it points.
            if (QFileInfo(dst).isSymLink()) {
                setMessage(QStringLiteral("'%1' is a link, not followed!").arg(dst), MessageType::Error);
                return false;
            }
            if (!QFileInfo(dst).isDir() && !makeDir(dst)) {
                setMessage(QStringLiteral("Fail to create '%1'!").arg(dst), MessageType::Error);
                return false;
            }
            // The inner call has already reported its reason, so none is added here.
            if (!installDir(src, dst, depth + 1))
                return false;
            continue;
        }
        // If the program runs as "app.exe", a top-level "App.exe" is skipped without an error,
        // while "tools/app.exe" is copied.
        if (depth == 0 && name.compare(ownName, Qt::CaseInsensitive) == 0)
            continue;
        if (!copyPath(src, dst, true)) {
            setMessage(QStringLiteral("Fail to copy '%1' to '%2'!").arg(src, dst), MessageType::Error);
            return false;
        }
    }
    return true;
}

bool CInstallThread::unpackPackage()
{
    const QString package = localModel()->downloadTarget();
    if (!QFileInfo(package).isFile()) {
        setMessage(QStringLiteral("%1 not exist!").arg(package), MessageType::Error);
        return false;
    }
    CPackageCheck check;
    check.loadAppXml(*localModel());
    const QString folder = QFileInfo(package).absolutePath();
    // The order matters: unpack() runs only if verify() accepted the package, and errorString()
    // then belongs to whichever step failed.
    if (!check.verify(package) || !check.unpack(package, folder)) {
        setMessage(check.errorString(), MessageType::Error);
        return false;
    }
    // The notice comes from verify() and tells that no public key was configured; it is passed on
    // only once unpacking has succeeded.
    if (!check.notice().isEmpty())
        setMessage(check.notice(), MessageType::Notice);
    return true;
}
