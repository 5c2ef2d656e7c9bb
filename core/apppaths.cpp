/*
 * Resolves the program's paths from one cached application folder and prepares a private per-user
 * work folder. The resource and tool paths are that folder plus a fixed suffix, while the work
 * folder comes from the system temp path, the application name and the user id. The cache is read
 * and replaced under one mutex, so a replacement affects later lookups but not strings already
 * handed out.
 */
#include "core/apppaths.h"

#include "core/log.h"
#include "core/messagetype.h"
#include "support/platformnames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex s_appDirMutex;
QString s_appDir; // cleaned application folder, filled by the first getPath

// Returns a copy made under the lock. An empty cache means "not resolved yet", so the lookup runs
// again on the next call.
QString appDir()
{
    std::lock_guard<std::mutex> lock(s_appDirMutex);
    if (s_appDir.isEmpty())
        s_appDir = QDir::cleanPath(QCoreApplication::applicationDirPath());
    return s_appDir;
}

} // namespace

QString CAppPaths::getPath(int kind)
{
    const QString dir = appDir();
    switch (kind) {
    case PATH_APP_DIR:
        return dir;
    case PATH_TEMP_DIR:
        // Per user: /tmp is shared by all users on Linux.
        return QDir::cleanPath(QStringLiteral("%1/%2-%3")
                                   .arg(QDir::tempPath(), QCoreApplication::applicationName())
                                   .arg(uint(::getuid())));
    case PATH_CSS_DIR:
        return QDir::cleanPath(dir + QLatin1String("/Resources/css"));
    case PATH_LANGUAGES_DIR:
        return QDir::cleanPath(dir + QLatin1String("/Resources/languages"));
    case PATH_CONFIGS_DIR:
        return QDir::cleanPath(dir + QLatin1String("/Resources/configs"));
    case PATH_INI_DIR:
        return QDir::cleanPath(dir + QLatin1String("/Resources/ini"));
    case PATH_7Z_EXE:
        return QDir::cleanPath(dir + QLatin1String("/Frameworks/") + Platform::SevenZipProgram +
                               Platform::ExeSuffix);
    case PATH_FRAMEWORKS_DIR:
        return QDir::cleanPath(dir + QLatin1String("/Frameworks"));
    default:
        return QString();
    }
}

// A relative dir is resolved against the working directory now, so a later change of directory
// does not move it. Empty is handled apart because QDir("") means the working directory.
void CAppPaths::setAppDir(const QString& dir)
{
    std::lock_guard<std::mutex> lock(s_appDirMutex);
    s_appDir = dir.isEmpty() ? QString() : QDir::cleanPath(QDir(dir).absolutePath());
}

bool CAppPaths::ensureWorkDir()
{
    const QString dir = getPath(PATH_TEMP_DIR);
    const QByteArray native = QFile::encodeName(dir);
    QString why;
    struct stat st;
    // lstat examines the link itself; stat would follow it and the symbolic link check could never
    // match.
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT) {
            why = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            // Only the parents are made here, so the last folder never exists with a wider mode
            // than 0700.
            QDir().mkpath(QFileInfo(dir).absolutePath());
            // EEXIST means something else created the entry meanwhile; the second lstat lets the
            // checks below judge it.
            if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
                why = QString::fromLocal8Bit(std::strerror(errno));
            else if (::lstat(native.constData(), &st) != 0)
                why = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    // An empty why guarantees that st was filled. Mode 0755 is tightened to 0700, but 0775 is
    // refused, since others could already have put files there.
    if (why.isEmpty()) {
        if (S_ISLNK(st.st_mode))
            why = QStringLiteral("it is a symbolic link");
        else if (!S_ISDIR(st.st_mode))
            why = QStringLiteral("it is not a folder");
        else if (st.st_uid != ::getuid())
            why = QStringLiteral("it belongs to another user");
        else if (st.st_mode & (S_IWGRP | S_IWOTH))
            why = QStringLiteral("others may write into it");
        else if ((st.st_mode & 077) && ::chmod(native.constData(), 0700) != 0)
            why = QStringLiteral("it is open to others");
    }
    if (why.isEmpty())
        return true;
    CLog::log(QStringLiteral("make dir of %1 fail").arg(dir), MessageType::Error);
    CLog::log(QStringLiteral("work folder %1 is not used: %2").arg(dir, why), MessageType::Error);
    return false;
}
