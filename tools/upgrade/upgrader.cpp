#include "tools/upgrade/upgrader.h"

#include "support/platformnames.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// lstat: never looks through a link. Returns false (errno set) when there is nothing there.
bool linkStat(const QString& path, struct stat* st)
{
    return ::lstat(native(path).constData(), st) == 0;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Copies a regular file to a path that must not exist yet, with the given permission bits,
// flushed to disk so that a crash right after the swap cannot leave a truncated program.
bool copyFile(const QString& src, const QString& dst, mode_t mode, QString* error)
{
    const int in = ::open(native(src).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        *error = QStringLiteral("cannot read '%1': %2").arg(src, errnoText());
        return false;
    }
    const int out =
        ::open(native(dst).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        *error = QStringLiteral("cannot create '%1': %2").arg(dst, errnoText());
        ::close(in);
        return false;
    }
    bool ok = true;
    QVector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = QStringLiteral("cannot read '%1': %2").arg(src, errnoText());
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, buffer.constData(), n)) {
            *error = QStringLiteral("cannot write '%1': %2").arg(dst, errnoText());
            ok = false;
            break;
        }
    }
    if (ok && (::fchmod(out, mode & 0777) != 0 || ::fsync(out) != 0)) {
        *error = QStringLiteral("cannot finish '%1': %2").arg(dst, errnoText());
        ok = false;
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        *error = QStringLiteral("cannot write '%1': %2").arg(dst, errnoText());
        ok = false;
    }
    if (!ok)
        ::unlink(native(dst).constData());
    return ok;
}

bool isInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

struct CUpgrader::Item
{
    QString rel;
    QString src;
    QString dst;
    QString tmp; // new content, beside dst
    QString bak; // what dst was, beside dst
    mode_t mode = 0;
    bool isDir = false;
    bool dstExists = false;
    bool staged = false;
    bool backedUp = false;
    bool committed = false;
};

CUpgrader::CUpgrader(const QString& packageDir, const QString& appDir, const QString& appName)
    : m_packageDir(packageDir), m_appDir(appDir), m_appName(appName)
{
}

CUpgrader::~CUpgrader()
{
    delete m_logFile;
}

QString CUpgrader::defaultWorkDir(const QString& appName)
{
    return QDir::cleanPath(QStringLiteral("%1/%2-%3").arg(QDir::tempPath(), appName).arg(::getuid()));
}

void CUpgrader::openLog()
{
    if (m_logFile)
        return;
    QString dir = m_workDir;
    if (dir.isEmpty()) {
        if (m_appName.isEmpty() || m_appName.contains(QLatin1Char('/')) ||
            m_appName.startsWith(QLatin1Char('.')))
            return;
        dir = defaultWorkDir(m_appName);
    }
    struct stat st;
    if (!linkStat(dir, &st)) {
        if (::mkdir(native(dir).constData(), 0700) != 0 || !linkStat(dir, &st))
            return;
    }
    // The same rule as the application's: only a private folder of our own is written to.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        std::fprintf(stderr, "upgrade: work folder %s is not private; no log file\n",
                     native(dir).constData());
        return;
    }
    m_logPath = QDir::cleanPath(QStringLiteral("%1/upgrade-%2.log")
                                    .arg(dir, QDateTime::currentDateTime().toString("yyyy-MM-dd-hh-mm-ss")));
    auto* file = new QFile(m_logPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        delete file;
        m_logPath.clear();
        return;
    }
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_logFile = file;
}

void CUpgrader::log(const QString& line)
{
    m_lines << line;
    const QByteArray text =
        (QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz ") + line).toUtf8() + '\n';
    std::fputs(text.constData(), stderr);
    if (m_logFile) {
        m_logFile->write(text);
        m_logFile->flush();
    }
}

bool CUpgrader::fault(const char* step, const QString& rel)
{
    return m_faultHook && !m_faultHook(QLatin1String(step), rel);
}

bool CUpgrader::checkApplication()
{
    if (m_appName.isEmpty() || m_appName == QLatin1String(".") || m_appName == QLatin1String("..") ||
        m_appName.contains(QLatin1Char('/')) || m_appName.contains(QChar(0))) {
        log(QStringLiteral("Invalid application name '%1'").arg(m_appName));
        return false;
    }
    const QFileInfo app(m_appDir);
    if (m_appDir.isEmpty() || !app.isDir()) {
        log(QStringLiteral("Application folder '%1' doesn't exist").arg(m_appDir));
        return false;
    }
    // From here on a real, link-free path: every target is built below it.
    m_appDir = app.canonicalFilePath();
    return true;
}

bool CUpgrader::checkPackage()
{
    const QFileInfo package(m_packageDir);
    if (m_packageDir.isEmpty() || !package.isDir()) {
        log(QStringLiteral("Package folder '%1' doesn't exist").arg(m_packageDir));
        return false;
    }
    m_packageDir = package.canonicalFilePath();
    if (isInside(m_packageDir, m_appDir) || isInside(m_appDir, m_packageDir)) {
        log(QStringLiteral("Package folder '%1' and application folder '%2' overlap")
                .arg(m_packageDir, m_appDir));
        return false;
    }
    return true;
}

bool CUpgrader::isRunning(const QString& path)
{
    const QByteArray wanted = native(path);
    const QByteArray deleted = wanted + " (deleted)";
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const QString self = QString::number(::getpid());
    for (const QString& pid : pids) {
        if (pid.isEmpty() || !pid.at(0).isDigit() || pid == self)
            continue;
        char target[4096];
        const QByteArray link = "/proc/" + pid.toLatin1() + "/exe";
        const ssize_t n = ::readlink(link.constData(), target, sizeof(target) - 1);
        if (n <= 0)
            continue; // gone meanwhile, a kernel thread, or another user's
        const QByteArray exe(target, int(n));
        if (exe == wanted || exe == deleted)
            return true;
    }
    return false;
}

bool CUpgrader::waitForExit()
{
    const QString exe = QDir::cleanPath(m_appDir + QLatin1Char('/') + m_appName + Platform::ExeSuffix);
    const QFileInfo info(exe);
    const QString path = info.exists() ? info.canonicalFilePath() : exe;
    qint64 waited = 0;
    if (isRunning(path)) {
        log(QStringLiteral("Waiting for '%1' to quit").arg(path));
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        while (isRunning(path)) {
            waited = QDateTime::currentMSecsSinceEpoch() - start;
            if (waited >= m_waitTimeout) {
                log(QStringLiteral("'%1' still runs after %2 ms; nothing installed").arg(path).arg(waited));
                return false;
            }
            QThread::msleep(ulong(m_pollInterval));
        }
        waited = QDateTime::currentMSecsSinceEpoch() - start;
    }
    log(QStringLiteral("'%1' is not running (waited %2 ms)").arg(path).arg(waited));
    return true;
}

bool CUpgrader::plan(const QString& rel, QList<Item>* items)
{
    const QString dir = rel.isEmpty() ? m_packageDir : m_packageDir + QLatin1Char('/') + rel;
    const QStringList names = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        Item item;
        item.rel = rel.isEmpty() ? name : rel + QLatin1Char('/') + name;
        item.src = m_packageDir + QLatin1Char('/') + item.rel;
        item.dst = m_appDir + QLatin1Char('/') + item.rel;
        struct stat src;
        if (!linkStat(item.src, &src)) {
            log(QStringLiteral("Cannot read package entry '%1': %2").arg(item.rel, errnoText()));
            return false;
        }
        if (S_ISLNK(src.st_mode)) {
            log(QStringLiteral("Refused: package entry '%1' is a link").arg(item.rel));
            return false;
        }
        if (!S_ISDIR(src.st_mode) && !S_ISREG(src.st_mode)) {
            log(QStringLiteral("Refused: package entry '%1' is not a file or folder").arg(item.rel));
            return false;
        }
        item.isDir = S_ISDIR(src.st_mode);
        item.mode = src.st_mode;
        struct stat dst;
        if (linkStat(item.dst, &dst)) {
            item.dstExists = true;
            if (item.isDir && S_ISLNK(dst.st_mode)) {
                log(QStringLiteral("Refused: '%1' in the application folder is a link").arg(item.rel));
                return false;
            }
            if (item.isDir ? !S_ISDIR(dst.st_mode) : !(S_ISREG(dst.st_mode) || S_ISLNK(dst.st_mode))) {
                log(QStringLiteral("Refused: '%1' is a %2 in the package but not in the application folder")
                        .arg(item.rel, item.isDir ? QStringLiteral("folder") : QStringLiteral("file")));
                return false;
            }
        } else if (errno != ENOENT) {
            log(QStringLiteral("Cannot look at '%1': %2").arg(item.dst, errnoText()));
            return false;
        }
        if (!item.isDir) {
            const QString folder = QFileInfo(item.dst).path();
            const QString tag = QStringLiteral("%1-%2").arg(::getpid()).arg(items->size());
            item.tmp = folder + QStringLiteral("/.upgrade-new-") + tag;
            item.bak = folder + QStringLiteral("/.upgrade-old-") + tag;
        }
        items->append(item);
        if (item.isDir && !plan(item.rel, items))
            return false;
    }
    return true;
}

void CUpgrader::rollback(QList<Item>& items, const QStringList& createdDirs)
{
    for (int i = items.size() - 1; i >= 0; --i) {
        Item& item = items[i];
        if (item.isDir)
            continue;
        if (item.committed && !item.backedUp && ::unlink(native(item.dst).constData()) != 0)
            log(QStringLiteral("Rollback: cannot remove '%1': %2").arg(item.dst, errnoText()));
        if (item.backedUp && ::rename(native(item.bak).constData(), native(item.dst).constData()) != 0)
            log(QStringLiteral("Rollback: cannot restore '%1' from '%2': %3")
                    .arg(item.dst, item.bak, errnoText()));
        if (item.staged && !item.committed)
            ::unlink(native(item.tmp).constData());
    }
    for (int i = createdDirs.size() - 1; i >= 0; --i) {
        if (::rmdir(native(createdDirs.at(i)).constData()) != 0)
            log(QStringLiteral("Rollback: cannot remove folder '%1': %2")
                    .arg(createdDirs.at(i), errnoText()));
    }
    log(QStringLiteral("Rolled back; the application folder is as it was"));
}

bool CUpgrader::install()
{
    log(QStringLiteral("Installing '%1' into '%2'").arg(m_packageDir, m_appDir));
    QList<Item> items;
    if (!plan(QString(), &items))
        return false;

    // Stage: write every new file beside its target; nothing the application uses changes yet.
    QStringList createdDirs;
    for (Item& item : items) {
        QString error;
        if (item.isDir) {
            if (item.dstExists)
                continue;
            if (fault("stage", item.rel) || ::mkdir(native(item.dst).constData(), 0700) != 0) {
                log(QStringLiteral("Fail to create folder '%1': %2").arg(item.dst, errnoText()));
                rollback(items, createdDirs);
                return false;
            }
            createdDirs << item.dst;
            continue;
        }
        if (fault("stage", item.rel)) {
            error = QStringLiteral("cannot write '%1'").arg(item.tmp);
        } else if (copyFile(item.src, item.tmp, item.mode, &error)) {
            item.staged = true;
            continue;
        }
        log(QStringLiteral("Fail to copy '%1': %2").arg(item.rel, error));
        rollback(items, createdDirs);
        return false;
    }

    // Commit: swap each staged file in by rename, keeping what was there until the end.
    int replaced = 0;
    int added = 0;
    for (Item& item : items) {
        if (item.isDir)
            continue;
        if (fault("commit", item.rel)) {
            log(QStringLiteral("Fail to replace '%1'").arg(item.rel));
            rollback(items, createdDirs);
            return false;
        }
        if (item.dstExists) {
            if (::rename(native(item.dst).constData(), native(item.bak).constData()) != 0) {
                log(QStringLiteral("Fail to move '%1' aside: %2").arg(item.dst, errnoText()));
                rollback(items, createdDirs);
                return false;
            }
            item.backedUp = true;
        }
        if (::rename(native(item.tmp).constData(), native(item.dst).constData()) != 0) {
            log(QStringLiteral("Fail to replace '%1': %2").arg(item.dst, errnoText()));
            rollback(items, createdDirs);
            return false;
        }
        item.committed = true;
        ++(item.dstExists ? replaced : added);
        log(QStringLiteral("%1 '%2'").arg(
            item.dstExists ? QStringLiteral("Replaced") : QStringLiteral("Added"), item.rel));
    }

    for (const Item& item : qAsConst(items)) {
        if (item.isDir && !item.dstExists)
            ::chmod(native(item.dst).constData(), item.mode & 0777);
        if (item.backedUp && ::unlink(native(item.bak).constData()) != 0)
            log(QStringLiteral("Cannot remove the backup '%1': %2").arg(item.bak, errnoText()));
    }
    log(QStringLiteral("Installed: %1 files replaced, %2 added, %3 folders created")
            .arg(replaced)
            .arg(added)
            .arg(createdDirs.size()));
    return true;
}

bool CUpgrader::restart()
{
    const QString exe = QDir::cleanPath(m_appDir + QLatin1Char('/') + m_appName + Platform::ExeSuffix);
    qint64 pid = 0;
    if (!QProcess::startDetached(exe, QStringList(), m_appDir, &pid)) {
        log(QStringLiteral("Fail to start '%1'").arg(exe));
        return false;
    }
    log(QStringLiteral("Started '%1' (pid %2)").arg(exe).arg(pid));
    return true;
}

int CUpgrader::run()
{
    openLog();
    log(QStringLiteral("Upgrade: package '%1', application folder '%2', application '%3'")
            .arg(m_packageDir, m_appDir, m_appName));
    if (!checkApplication())
        return 1;
    const bool packageOk = checkPackage();
    if (!waitForExit())
        return 1;
    // The application has quit for this update: it is started again whatever became of it.
    const bool installed = packageOk && install();
    if (!packageOk)
        log(QStringLiteral("Nothing installed"));
    const bool started = restart();
    return installed && started ? 0 : 1;
}
