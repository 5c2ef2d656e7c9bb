/*
 * Carries out one upgrade run on a Linux system. run() drives it: it opens the log, takes the
 * lock, checks both folders, waits for the application to quit, recovers, installs and starts the
 * application again. The order matters, because checkApplication() turns the application folder
 * into a canonical path that the overlap check, the process lookup and the target paths build on.
 * Within install(), plan() turns the package tree into a list of Item records without touching the
 * disk, and the stage and commit loops then work through that list. The journal is given the same
 * names before the first change, so undo() or a later run can tell what to take back. Failures
 * travel as false return values, with the reason written to the log where it is found.
 */
#include "tools/upgrade/upgrader.h"

#include "support/platformnames.h"
#include "support/upgradejournal.h"
#include "support/upgradelock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QVector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The result is a temporary at the call sites, so a constData() pointer taken from it is valid
// only until the end of that statement.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// lstat: never looks through a link. Returns false (errno set) when there is nothing there.
bool linkStat(const QString& path, struct stat* st)
{
    return ::lstat(native(path).constData(), st) == 0;
}

// Reads the global errno, so it has to be called before any other call that may change it, such as
// close().
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// write() may take fewer bytes than asked. With 1000 bytes to write and a first result of 600,
// data moves on by 600 and the loop asks for the remaining 400.
bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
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
// flushed to disk so that a crash right after the swap cannot leave a truncated program. The
// SHA-256 (lowercase hex) of the bytes copied goes to sha256.
bool copyFile(const QString& src, const QString& dst, mode_t mode, QByteArray* sha256, QString* error)
{
    // O_NOFOLLOW makes the open fail if the source has become a link since plan() looked at it.
    const int in = ::open(native(src).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        *error = QStringLiteral("cannot read '%1': %2").arg(src, errnoText());
        return false;
    }
    // O_EXCL refuses a name that is already taken, so the unlink() on failure below can only
    // concern a file this call created. The mode stays 0600 until the content is complete.
    const int out =
        ::open(native(dst).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The message is built before the source is closed, because close() may overwrite errno.
    if (out < 0) {
        *error = QStringLiteral("cannot create '%1': %2").arg(dst, errnoText());
        ::close(in);
        return false;
    }
    bool ok = true;
    QCryptographicHash hash(QCryptographicHash::Sha256);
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
        // The hash takes the very bytes that go to the new file, so it describes what was copied
        // and not a second reading of the source. A read returns at most 262144 bytes, which fits
        // the int.
        hash.addData(buffer.constData(), int(n));
        if (!writeAll(out, buffer.constData(), n)) {
            *error = QStringLiteral("cannot write '%1': %2").arg(dst, errnoText());
            ok = false;
            break;
        }
    }
    // fchmod() is not subject to the umask, unlike the mode given to open(). The mask drops the
    // file type and the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
    if (ok && (::fchmod(out, mode & 0777) != 0 || ::fsync(out) != 0)) {
        *error = QStringLiteral("cannot finish '%1': %2").arg(dst, errnoText());
        ok = false;
    }
    ::close(in);
    // Some file systems report a failed write only at close(), so its result counts too. An
    // earlier error keeps its own message.
    if (::close(out) != 0 && ok) {
        *error = QStringLiteral("cannot write '%1': %2").arg(dst, errnoText());
        ok = false;
    }
    // A partial file is removed here. The hash is stored even then, so a caller has to look at the
    // return value before it uses the hash.
    if (!ok)
        ::unlink(native(dst).constData());
    *sha256 = hash.result().toHex();
    return ok;
}

// The added slash keeps siblings apart: '/opt/app2' starts with '/opt/app' but is not inside it.
// Both paths must be canonical for the text comparison to mean anything.
bool isInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

// One package entry as plan() found it. The list keeps a folder ahead of its contents, which the
// stage loop relies on when it creates folders. tmp and bak stay empty for folders.
struct CUpgrader::Item
{
    QString rel;
    QString src;
    QString dst;
    QString tmp; // file name of the new content, beside dst
    QString bak; // file name of what dst was, beside dst
    // The hash the manifest gives for this entry; install() compares it with that of the copied
    // bytes.
    QByteArray sha256;
    // The whole st_mode of the source, type bits included, so users mask it first.
    mode_t mode = 0;
    bool isDir = false;
    // Taken once, during planning. It decides whether a folder is created, whether a backup rename
    // is needed and whether a file counts as replaced or added.
    bool dstExists = false;
};

// The manifest path is fixed here, before checkPackage() replaces m_packageDir with its canonical
// form. If the package folder is reached through a link, the manifest is therefore looked for
// beside the link, not beside the link's target.
CUpgrader::CUpgrader(const QString& packageDir, const QString& appDir, const QString& appName)
    : m_packageDir(packageDir), m_appDir(appDir), m_appName(appName)
{
    // Beside the folder as the package check named it.
    if (!packageDir.isEmpty())
        m_manifestPath = CPackageManifest::pathFor(QFileInfo(packageDir).absoluteFilePath());
}

// Defined here because the header only forward-declares CUpgradeLock and unique_ptr needs the full
// type to destroy it. Deleting the QFile closes the log.
CUpgrader::~CUpgrader()
{
    delete m_logFile;
}

// Counts changes made by install() itself and those the journal reports through its step hook.
// With a setting of 3 the process dies right after the third; SIGKILL cannot be caught, so no
// destructor or rollback runs.
void CUpgrader::step()
{
    ++m_steps;
    if (m_crashAfterStep > 0 && m_steps == m_crashAfterStep)
        ::raise(SIGKILL);
}

QString CUpgrader::defaultWorkDir(const QString& appName)
{
    return QDir::cleanPath(QStringLiteral("%1/%2-%3").arg(QDir::tempPath(), appName).arg(::getuid()));
}

// Returns an empty string when no folder may be used. openLog() then goes without a log file.
QString CUpgrader::usableWorkDir()
{
    QString dir = m_workDir;
    if (dir.isEmpty()) {
        // run() comes here before checkApplication() has looked at the name, so it is checked
        // separately before it becomes part of a path. A folder given through setWorkDir() skips
        // this check.
        if (m_appName.isEmpty() || m_appName.contains(QLatin1Char('/')) ||
            m_appName.startsWith(QLatin1Char('.')))
            return QString();
        dir = defaultWorkDir(m_appName);
    }
    struct stat st;
    // The second lstat() fills st with what is really there after mkdir(), so a new folder passes
    // through the same test as an old one.
    if (!linkStat(dir, &st)) {
        if (::mkdir(native(dir).constData(), 0700) != 0 || !linkStat(dir, &st))
            return QString();
    }
    // The same rule as the application's: only a private folder of our own is written to.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        // lstat() does not follow links, so a link to a folder also ends here. Mode 0700 passes,
        // while 0755 leaves 055 after the mask and is refused.
        std::fprintf(stderr, "upgrade: work folder %s is not private; not used\n", native(dir).constData());
        return QString();
    }
    return dir;
}

void CUpgrader::openLog()
{
    if (m_logFile)
        return;
    const QString dir = usableWorkDir();
    if (dir.isEmpty())
        return;
    m_logPath = QDir::cleanPath(QStringLiteral("%1/upgrade-%2.log")
                                    .arg(dir, QDateTime::currentDateTime().toString("yyyy-MM-dd-hh-mm-ss")));
    auto* file = new QFile(m_logPath);
    // Append mode matters when two runs start within the same second and so get the same file
    // name: the later one adds to the log instead of emptying it.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        delete file;
        // Keeps logPath() empty when there is no log file.
        m_logPath.clear();
        return;
    }
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_logFile = file;
}

void CUpgrader::log(const QString& line)
{
    // Kept without the time stamp, so logLines() returns the bare text.
    m_lines << line;
    const QByteArray text =
        (QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz ") + line).toUtf8() + '\n';
    std::fputs(text.constData(), stderr);
    if (m_logFile) {
        m_logFile->write(text);
        // Flushed line by line, so that lines already logged reach the file even if the process is
        // killed next.
        m_logFile->flush();
    }
}

// True means the step must fail, the reverse of the hook's own result. Without a hook it is false.
bool CUpgrader::fault(const char* step, const QString& rel)
{
    return m_faultHook && !m_faultHook(QLatin1String(step), rel);
}

bool CUpgrader::checkApplication()
{
    // The name is joined to the application folder to form the program path; a slash, '.' or '..'
    // would make that path point elsewhere.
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

// Has to follow checkApplication(), since the overlap test needs both paths in canonical form.
// Otherwise a link could hide that one folder lies in the other.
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

// Compares each process's /proc exe link with the path as text. The kernel reports resolved paths
// there, so the caller has to pass a canonical one.
bool CUpgrader::isRunning(const QString& path)
{
    const QByteArray wanted = native(path);
    // Linux appends this suffix when the running program's file has been unlinked; such a process
    // still counts as running.
    const QByteArray deleted = wanted + " (deleted)";
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const QString self = QString::number(::getpid());
    for (const QString& pid : pids) {
        if (pid.isEmpty() || !pid.at(0).isDigit() || pid == self)
            continue;
        char target[4096];
        const QByteArray link = "/proc/" + pid.toLatin1() + "/exe";
        // readlink() adds no terminating zero, so the length it returns is used to build the byte
        // array.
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
    // canonicalFilePath() is empty for a missing file, so the plain path is used then. It can
    // still match a process whose program file was deleted.
    const QString path = info.exists() ? info.canonicalFilePath() : exe;
    qint64 waited = 0;
    if (isRunning(path)) {
        log(QStringLiteral("Waiting for '%1' to quit").arg(path));
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        while (isRunning(path)) {
            waited = QDateTime::currentMSecsSinceEpoch() - start;
            // The process is looked up before the time is compared, so an application that quits
            // during the last pause still counts as gone. With the defaults, the wait ends after
            // about 30000 ms, looking roughly every 100 ms.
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

bool CUpgrader::loadManifest()
{
    QString error;
    if (m_manifestPath.isEmpty() || !QFileInfo::exists(m_manifestPath)) {
        log(QStringLiteral("Refused: the package has no manifest '%1'").arg(m_manifestPath));
        return false;
    }
    if (!m_manifest.load(m_manifestPath, &error)) {
        log(QStringLiteral("Refused: %1").arg(error));
        return false;
    }
    return true;
}

// Walks the package depth first and appends a folder before its contents. It only reads, so a
// refusal at any entry leaves nothing to undo. An empty rel stands for the package folder itself.
bool CUpgrader::plan(const QString& rel, QList<Item>* items)
{
    const QString dir = rel.isEmpty() ? m_packageDir : m_packageDir + QLatin1Char('/') + rel;
    // Hidden and System make QDir list dot files, broken links and special files too, so they are
    // refused below instead of being passed over.
    const QStringList names = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        Item item;
        item.rel = rel.isEmpty() ? name : rel + QLatin1Char('/') + name;
        item.src = m_packageDir + QLatin1Char('/') + item.rel;
        item.dst = m_appDir + QLatin1Char('/') + item.rel;
        // The journal is line-based and recovery owns the ".upgrade-" names.
        if (name.startsWith(CUpgradeJournal::reservedPrefix()) || name.contains(QLatin1Char('\n')) ||
            name.contains(QLatin1Char('\r'))) {
            log(QStringLiteral("Refused: package entry '%1' has a name the updater keeps for itself")
                    .arg(item.rel));
            return false;
        }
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
        const auto listed = m_manifest.entries().constFind(item.rel);
        if (listed == m_manifest.entries().cend()) {
            log(QStringLiteral("Refused: package entry '%1' is not in the package manifest").arg(item.rel));
            return false;
        }
        // The size comparison catches a changed file before anything is written; a change that
        // keeps the size is found by the hash during staging.
        if (listed->isDir != item.isDir || (!item.isDir && listed->size != qint64(src.st_size))) {
            log(QStringLiteral("Refused: package entry '%1' differs from the package manifest")
                    .arg(item.rel));
            return false;
        }
        item.sha256 = listed->sha256;
        // Remembered for the opposite comparison in install(), which looks for manifest entries
        // that the package lacks.
        m_seen.insert(item.rel);
        struct stat dst;
        if (linkStat(item.dst, &dst)) {
            item.dstExists = true;
            if (item.isDir && S_ISLNK(dst.st_mode)) {
                log(QStringLiteral("Refused: '%1' in the application folder is a link").arg(item.rel));
                return false;
            }
            // A link is accepted where the package has a file, because rename() later moves the
            // link itself and leaves its target alone.
            if (item.isDir ? !S_ISDIR(dst.st_mode) : !(S_ISREG(dst.st_mode) || S_ISLNK(dst.st_mode))) {
                log(QStringLiteral("Refused: '%1' is a %2 in the package but not in the application folder")
                        .arg(item.rel, item.isDir ? QStringLiteral("folder") : QStringLiteral("file")));
                return false;
            }
        } else if (errno != ENOENT) {
            // Any error other than a missing entry leaves it unknown whether something is there,
            // and the backup step depends on knowing that.
            log(QStringLiteral("Cannot look at '%1': %2").arg(item.dst, errnoText()));
            return false;
        }
        if (!item.isDir) {
            // The list is shared by all levels of the recursion, so its size gives each file its
            // own number. In process 4321, a file planned after two other entries gets
            // '.upgrade-new-4321-2' and '.upgrade-old-4321-2'.
            const QString tag = QStringLiteral("%1-%2").arg(::getpid()).arg(items->size());
            item.tmp = QStringLiteral(".upgrade-new-") + tag;
            item.bak = QStringLiteral(".upgrade-old-") + tag;
        }
        items->append(item);
        if (item.isDir && !plan(item.rel, items))
            return false;
    }
    return true;
}

// The journal is switched from Commit to Rollback before anything is moved back, so that a kill
// half way leaves a record of the new direction. If that mark fails, it is logged and the rollback
// goes on.
bool CUpgrader::undo(CUpgradeJournal& journal)
{
    QString error;
    if (journal.state() == CUpgradeJournal::Commit && !journal.mark(CUpgradeJournal::Rollback, &error))
        log(QStringLiteral("Rollback: %1").arg(error));
    const bool undone =
        journal.rollBack([this](const QString& line, QChar) { log(QStringLiteral("Rollback: ") + line); });
    // The journal is removed only after a complete rollback; until then it is still needed to
    // finish the work.
    if (!undone || !journal.remove(&error)) {
        log(QStringLiteral("Rollback incomplete; the next run finishes it from '%1'")
                .arg(CUpgradeJournal::journalPath(m_appDir)));
        return false;
    }
    log(QStringLiteral("Rolled back; the application folder is as it was"));
    return true;
}

bool CUpgrader::recover()
{
    return CUpgradeJournal::recoverLocked(m_appDir, [this](const QString& line, QChar) { log(line); });
}

bool CUpgrader::install()
{
    log(QStringLiteral("Installing '%1' into '%2'").arg(m_packageDir, m_appDir));
    // Looked at again because the wait for the application and the recovery lie between
    // checkPackage() and this point.
    if (!QFileInfo(m_packageDir).isDir()) {
        log(QStringLiteral("Refused: the package folder '%1' is gone").arg(m_packageDir));
        return false;
    }
    if (!loadManifest())
        return false;
    QList<Item> items;
    m_seen.clear();
    if (!plan(QString(), &items))
        return false;
    // plan() has shown that each package entry is in the manifest; this loop shows the reverse. It
    // also catches a folder that could not be listed and so seemed empty.
    for (auto it = m_manifest.entries().cbegin(); it != m_manifest.entries().cend(); ++it) {
        if (!m_seen.contains(it.key())) {
            log(QStringLiteral("Refused: package entry '%1' of the package manifest is missing")
                    .arg(it.key()));
            return false;
        }
    }

    // Every new file is written before any old one goes: the whole package must fit at once.
    quint64 needed = 0;
    // Full sizes are added, not differences: replacing a 40 MB file with a 50 MB one needs 50 MB,
    // since the old file stays as its backup until the end.
    for (const Item& item : qAsConst(items)) {
        if (!item.isDir)
            needed = CDiskSpace::add(needed, quint64(m_manifest.entries().value(item.rel).size));
    }
    const QString shortage = CDiskSpace::shortage(needed, m_appDir, m_freeSpace);
    if (!shortage.isEmpty()) {
        log(QStringLiteral("Refused: the package needs %1, but %2; nothing installed")
                .arg(CDiskSpace::sizeText(needed), shortage));
        return false;
    }

    CUpgradeJournal journal(m_appDir);
    // Folders that already exist are left out, as the install changes nothing about them that
    // would have to be undone.
    for (const Item& item : qAsConst(items)) {
        if (item.isDir && !item.dstExists)
            journal.addFolder({item.rel, uint(item.mode & 07777)});
        else if (!item.isDir)
            journal.addFile({item.rel, item.tmp, item.bak, item.dstExists});
    }
    // Set before begin(), so that changes the journal makes from its start can be counted as crash
    // points.
    journal.setStepHook([this] { step(); });
    QString error;
    if (!journal.begin(&error)) {
        log(QStringLiteral("Fail to start the install: %1").arg(error));
        return false;
    }

    // Stage: write every new file beside its target; nothing the application uses changes yet.
    int createdDirs = 0;
    for (Item& item : items) {
        if (item.isDir) {
            if (item.dstExists)
                continue;
            // Created with 0700 so that files can be written into it even if the package folder's
            // own mode is, say, 0555. The journal holds the final mode for the clean-up at the
            // end.
            if (fault("stage", item.rel) || ::mkdir(native(item.dst).constData(), 0700) != 0) {
                log(QStringLiteral("Fail to create folder '%1': %2").arg(item.dst, errnoText()));
                undo(journal);
                return false;
            }
            ++createdDirs;
            step();
            continue;
        }
        // In the target's own folder, so the later rename() needs no copying between file systems.
        const QString tmp = QFileInfo(item.dst).path() + QLatin1Char('/') + item.tmp;
        QByteArray sha;
        // A text for the case where the fault hook stops the step and copyFile() never gets to set
        // one.
        error = QStringLiteral("cannot write '%1'").arg(tmp);
        const bool copied = !fault("stage", item.rel) && copyFile(item.src, tmp, item.mode, &sha, &error);
        if (copied && sha == item.sha256) {
            step();
            continue;
        }
        // What is installed is what was hashed on the way: a tree changed since its check stops here.
        if (copied)
            log(QStringLiteral("Refused: package entry '%1' differs from the package manifest")
                    .arg(item.rel));
        else
            log(QStringLiteral("Fail to copy '%1': %2").arg(item.rel, error));
        undo(journal);
        return false;
    }
    // The turning point: up to here the targets are untouched, and from here on they may be moved
    // aside.
    if (!journal.mark(CUpgradeJournal::Commit, &error)) {
        log(QStringLiteral("Fail to commit: %1").arg(error));
        undo(journal);
        return false;
    }

    // Commit: swap each staged file in by rename, keeping what was there until the end.
    int replaced = 0;
    int added = 0;
    for (Item& item : items) {
        if (item.isDir)
            continue;
        const QString folder = QFileInfo(item.dst).path() + QLatin1Char('/');
        if (fault("commit", item.rel)) {
            log(QStringLiteral("Fail to replace '%1'").arg(item.rel));
            undo(journal);
            return false;
        }
        if (item.dstExists) {
            // Between this rename and the next, nothing exists under the target's name. A file
            // 'app' first becomes '.upgrade-old-4321-2', then '.upgrade-new-4321-2' becomes 'app'.
            if (::rename(native(item.dst).constData(), native(folder + item.bak).constData()) != 0) {
                log(QStringLiteral("Fail to move '%1' aside: %2").arg(item.dst, errnoText()));
                undo(journal);
                return false;
            }
            step();
        }
        if (::rename(native(folder + item.tmp).constData(), native(item.dst).constData()) != 0) {
            log(QStringLiteral("Fail to replace '%1': %2").arg(item.dst, errnoText()));
            undo(journal);
            return false;
        }
        step();
        ++(item.dstExists ? replaced : added);
        log(QStringLiteral("%1 '%2'").arg(
            item.dstExists ? QStringLiteral("Replaced") : QStringLiteral("Added"), item.rel));
    }

    // Every new file is in: drop the backups, give the new folders their modes, close the journal.
    const auto logLine = [this](const QString& line, QChar) { log(line); };
    // A failure here does not fail the install, since the new files are already in place. The
    // method still returns true.
    if (!journal.rollForward(logLine) || !journal.remove(&error))
        log(QStringLiteral("The install is in; the next run finishes its clean-up from '%1'")
                .arg(CUpgradeJournal::journalPath(m_appDir)));
    log(QStringLiteral("Installed: %1 files replaced, %2 added, %3 folders created")
            .arg(replaced)
            .arg(added)
            .arg(createdDirs));
    return true;
}

bool CUpgrader::restart()
{
    const QString exe = QDir::cleanPath(m_appDir + QLatin1Char('/') + m_appName + Platform::ExeSuffix);
    qint64 pid = 0;
    // Started detached so that the application outlives the updater, with its own folder as
    // working directory. Success means that the process was started, not that it went on to run
    // well.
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
    // Held until this object goes, that is for the whole run.
    const QString workDir = usableWorkDir();
    m_lock.reset(new CUpgradeLock(workDir));
    // Returns before the wait and the restart, which are left to the updater that holds the lock.
    if (m_lock->state() == CUpgradeLock::Busy) {
        log(QStringLiteral("Another updater is running (it holds '%1'); this one stops and changes nothing")
                .arg(m_lock->path()));
        return 1;
    }
    // Failing to get the lock for another reason does not end the run: the application is still
    // waited for and restarted, but recover() and install() are skipped.
    const bool locked = m_lock->state() == CUpgradeLock::Held;
    if (!locked)
        log(QStringLiteral("Cannot take the update lock '%1': %2; nothing will be installed")
                .arg(m_lock->path(), m_lock->errorString()));
    if (!checkApplication())
        return 1;
    // The result is kept instead of returned at once, so a bad package still leads through the
    // wait to the restart.
    const bool packageOk = checkPackage();
    if (!waitForExit())
        return 1;
    // The application has quit for this update: it is started again whatever became of it.
    const bool recovered = locked && recover();
    // Recovery comes first and must succeed, because a new plan has to start from a folder with no
    // half-finished install in it.
    const bool installed = packageOk && recovered && install();
    if (!packageOk || !recovered)
        log(QStringLiteral("Nothing installed"));
    const bool started = restart();
    // Both must succeed for 0: an install that went in but whose application could not be started
    // also gives 1.
    return installed && started ? 0 : 1;
}
