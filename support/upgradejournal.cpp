/*
 * Makes the swap of many files in an application folder recoverable when it is cut short. begin
 * stores the list of folders and files on disk, mark appends the decision to commit or roll back,
 * and remove ends the transaction. After an interruption recover takes the lock and recoverLocked
 * loads the journal, then finishes the swap if a commit was recorded and undoes it otherwise. How
 * far each file got is read from which of its new copy, backup and target exist, so either
 * direction can be run again after another interruption.
 */
#include "support/upgradejournal.h"

#include "support/packagemanifest.h"
#include "support/upgradelock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray Header = QByteArrayLiteral("tessaro-upgrade-journal 1");
const QLatin1String Prefix(".upgrade-");
const QLatin1String NewPrefix(".upgrade-new-");
const QLatin1String OldPrefix(".upgrade-old-");

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool present(const QString& path)
{
    // lstat looks at the entry itself, so a link whose target is gone still counts as present.
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A write may take only part of the data: if 4096 of 10000 bytes go out, the next round
        // sends the other 5904.
        p += n;
        left -= n;
    }
    return true;
}

// Writes (or appends) and flushes to disk, never through a link.
bool writeDurably(const QString& path, const QByteArray& data, int flags)
{
    // Without O_CREAT in flags a missing file is an error, so appending a state line cannot create
    // a journal that has no header.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even when the write
    // or the flush failed.
    return ::close(fd) == 0 && ok;
}

// A rename or removal is only durable once its folder is flushed.
void syncDir(const QString& dir)
{
    const int fd = ::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool isName(const QString& name, const QLatin1String& prefix)
{
    // The ban on '/' keeps a name read from the journal inside the folder of its target, where
    // sibling puts it.
    return name.startsWith(prefix) && name.size() > prefix.size() && !name.contains(QLatin1Char('/'));
}

} // namespace

CUpgradeJournal::CUpgradeJournal(const QString& appDir)
{
    // Targets are built below the real path, so a link among its folders shows up as one.
    const QString real = QFileInfo(appDir).canonicalFilePath();
    // canonicalFilePath is empty for a folder that does not exist; the path is then only cleaned.
    m_appDir = real.isEmpty() ? QDir::cleanPath(appDir) : real;
}

QString CUpgradeJournal::journalPath(const QString& appDir)
{
    return QDir::cleanPath(appDir) + QStringLiteral("/.upgrade-journal");
}

QString CUpgradeJournal::reservedPrefix()
{
    return Prefix;
}

QString CUpgradeJournal::target(const QString& path) const
{
    return m_appDir + QLatin1Char('/') + path;
}

QString CUpgradeJournal::sibling(const QString& path, const QString& name) const
{
    // New copy and backup sit in the target's own folder, so each swap is a plain rename within
    // one folder.
    return QFileInfo(target(path)).path() + QLatin1Char('/') + name;
}

bool CUpgradeJournal::parentIsReal(const QString& path) const
{
    const QString parent = QFileInfo(target(path)).path();
    // The canonical path is empty for a missing folder and differs when a link is on the way, so
    // both cases give false.
    return QFileInfo(parent).canonicalFilePath() == parent;
}

void CUpgradeJournal::step()
{
    // Called after a change on disk has been made, so a hook sees the state that an interruption
    // at that point would leave.
    if (m_stepHook)
        m_stepHook();
}

bool CUpgradeJournal::begin(QString* error)
{
    // A folder "my lib" with mode 0755 becomes "d 755 my lib". The path stands last in each entry
    // because it may hold blanks.
    QByteArray text = Header + '\n';
    for (const Folder& folder : qAsConst(m_folders))
        text += "d " + QByteArray::number(folder.mode & 07777, 8) + ' ' + folder.path.toUtf8() + '\n';
    for (const File& file : qAsConst(m_files))
        text += "f " + QByteArray(file.existed ? "1 " : "0 ") + file.newName.toUtf8() + ' ' +
                file.oldName.toUtf8() + ' ' + file.path.toUtf8() + '\n';
    const QString path = journalPath(m_appDir);
    const QString fresh = path + QStringLiteral("-new");
    // The list is flushed under a temporary name before the rename, so the journal name never
    // stands for a half-written list.
    if (!writeDurably(fresh, text, O_CREAT | O_TRUNC) ||
        ::rename(native(fresh).constData(), native(path).constData()) != 0) {
        *error = QStringLiteral("cannot write '%1': %2").arg(path, errnoText());
        ::unlink(native(fresh).constData());
        return false;
    }
    syncDir(m_appDir);
    m_state = Staging;
    step();
    return true;
}

bool CUpgradeJournal::mark(State state, QString* error)
{
    // The closing line break completes the record: load drops a last line without one, so a state
    // line cut short counts as not written.
    const QByteArray line = state == Commit ? "commit\n" : "rollback\n";
    if (!writeDurably(journalPath(m_appDir), line, O_APPEND)) {
        *error = QStringLiteral("cannot write '%1': %2").arg(journalPath(m_appDir), errnoText());
        return false;
    }
    // The state changes in memory only after the line has been flushed to disk.
    m_state = state;
    step();
    return true;
}

bool CUpgradeJournal::remove(QString* error)
{
    // A journal that is already gone counts as removed.
    if (::unlink(native(journalPath(m_appDir)).constData()) != 0 && errno != ENOENT) {
        *error = QStringLiteral("cannot remove '%1': %2").arg(journalPath(m_appDir), errnoText());
        return false;
    }
    syncDir(m_appDir);
    step();
    return true;
}

bool CUpgradeJournal::load(QString* error)
{
    m_folders.clear();
    m_files.clear();
    m_state = Staging;
    error->clear();
    const QString path = journalPath(m_appDir);
    QFile file(path);
    // False with an empty error means that there is no journal; recoverLocked tells this from a
    // damaged one by the error text.
    if (!present(path))
        return false;
    if (QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the install journal '%1'").arg(path);
        return false;
    }
    QList<QByteArray> lines = file.readAll().split('\n');
    // The piece after the last line break was cut short while being written.
    lines.removeLast();
    // An empty file has no line left here and counts as damaged, not as an empty journal.
    bool ok = !lines.isEmpty() && lines.first() == Header;
    for (int i = 1; ok && i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line == "commit" || line == "rollback") {
            // The last state line wins, so "commit" followed by "rollback" loads as Rollback.
            m_state = line == "commit" ? Commit : Rollback;
            continue;
        }
        // Entries come before any state line.
        ok = m_state == Staging;
        const QList<QByteArray> parts = line.split(' ');
        if (ok && line.startsWith("d ") && parts.size() >= 3) {
            Folder folder;
            folder.mode = parts.at(1).toUInt(&ok, 8);
            // In "d 755 my lib" the path starts at 1 + 3 + 2 blanks = 6, which keeps the blank
            // inside "my lib".
            folder.path = QString::fromUtf8(line.mid(parts.at(0).size() + parts.at(1).size() + 2));
            ok = ok && folder.mode <= 07777 && CPackageManifest::isPlainPath(folder.path);
            m_folders << folder;
        } else if (ok && line.startsWith("f ") && parts.size() >= 5) {
            File entry;
            entry.existed = parts.at(1) == "1";
            entry.newName = QString::fromUtf8(parts.at(2));
            entry.oldName = QString::fromUtf8(parts.at(3));
            // Four fields and the four blanks after them come before the path, which may itself
            // hold blanks.
            const int skip =
                parts.at(0).size() + parts.at(1).size() + parts.at(2).size() + parts.at(3).size() + 4;
            entry.path = QString::fromUtf8(line.mid(skip));
            ok = (parts.at(1) == "0" || entry.existed) && isName(entry.newName, NewPrefix) &&
                 isName(entry.oldName, OldPrefix) && CPackageManifest::isPlainPath(entry.path);
            m_files << entry;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        *error =
            QStringLiteral("The install journal '%1' is damaged; the application folder is left as it is")
                .arg(path);
        // Dropping the entries read so far keeps a caller from acting on part of a list.
        m_folders.clear();
        m_files.clear();
        return false;
    }
    return true;
}

// Works in passes: check every file, swap in the new copies, remove the backups, set the folder
// modes. Files finished by an earlier run are skipped, so it can be repeated.
bool CUpgradeJournal::rollForward(const LogFn& log)
{
    // A replaced file with neither its new copy nor its backup is done only once the clean-up
    // has begun: then no new copy is left anywhere, and the backups go in journal order, so such
    // files come first among the replaced ones. Anywhere else its new copy is lost.
    bool cleaning = true;
    for (const File& file : qAsConst(m_files)) {
        if (present(sibling(file.path, file.newName)))
            cleaning = false;
    }
    // Nothing changes unless every file can be finished: a half-finished roll-forward would
    // leave neither version.
    bool ok = true;
    for (const File& file : qAsConst(m_files)) {
        const QString fresh = sibling(file.path, file.newName);
        const bool backedUp = present(sibling(file.path, file.oldName));
        struct stat st;
        if (!parentIsReal(file.path)) {
            log(QStringLiteral("Cannot finish '%1': its folder is missing or a link").arg(file.path), 'x');
            ok = false;
        } else if (::lstat(native(fresh).constData(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) {
                log(QStringLiteral("Cannot finish '%1': its new copy is not a plain file").arg(file.path),
                    'x');
                ok = false;
            }
        } else if (!present(target(file.path)) || (file.existed && !backedUp && !cleaning)) {
            log(QStringLiteral("Cannot finish '%1': it has no new copy").arg(file.path), 'x');
            ok = false;
        }
        // Backups are removed in journal order, so once one is found, those of later replaced
        // files must exist too. With A, B and C replaced and only A's backup gone, A passes as
        // finished, B ends the clean-up stretch, and C without a backup would be refused.
        if (file.existed && backedUp)
            cleaning = false;
    }
    if (!ok)
        return false;
    for (const File& file : qAsConst(m_files)) {
        const QString dst = target(file.path);
        const QString fresh = sibling(file.path, file.newName);
        const QString old = sibling(file.path, file.oldName);
        // Without a new copy the file was swapped in by an earlier run, as the checks above have
        // established.
        if (!present(fresh))
            continue;
        // What is replaced stays as the backup until the end, as the updater keeps it.
        if (file.existed && !present(old) && present(dst)) {
            // Reached only while there is no backup: a second rename would overwrite the old
            // version with whatever is at the target.
            if (::rename(native(dst).constData(), native(old).constData()) != 0) {
                log(QStringLiteral("Cannot move '%1' aside: %2").arg(dst, errnoText()), 'x');
                ok = false;
                break;
            }
            step();
        }
        // If a run ends between the two renames, the target is missing but both copies exist; the
        // next run skips the first rename and does this one.
        if (::rename(native(fresh).constData(), native(dst).constData()) != 0) {
            log(QStringLiteral("Cannot swap in '%1': %2").arg(dst, errnoText()), 'x');
            ok = false;
            break;
        }
        step();
    }
    // The replaced files stay until every new one is in.
    if (!ok)
        return false;
    for (const File& file : qAsConst(m_files)) {
        const QString old = sibling(file.path, file.oldName);
        if (!present(old))
            continue;
        if (::unlink(native(old).constData()) != 0) {
            // In journal order or not at all: the next run tells the finished ones by that.
            log(QStringLiteral("Cannot remove the backup '%1': %2").arg(old, errnoText()), 'x');
            break;
        }
        step();
    }
    // Modes come last because one without write permission could block the renames and removals
    // inside that folder.
    for (const Folder& folder : qAsConst(m_folders))
        ::chmod(native(target(folder.path)).constData(), mode_t(folder.mode));
    return true;
}

// Undoes the files in reverse order, then the folders. A failure does not stop the loop, so as
// much as possible is restored, but the result is false and recoverLocked then keeps the journal.
bool CUpgradeJournal::rollBack(const LogFn& log)
{
    bool ok = true;
    for (int i = m_files.size() - 1; i >= 0; --i) {
        const File& file = m_files.at(i);
        const QString dst = target(file.path);
        const QString fresh = sibling(file.path, file.newName);
        const QString old = sibling(file.path, file.oldName);
        if (!parentIsReal(file.path)) {
            // A new folder that was never made holds nothing to undo.
            if (present(QFileInfo(dst).path())) {
                log(QStringLiteral("Cannot undo '%1': its folder is a link").arg(file.path), 'x');
                ok = false;
            }
            continue;
        }
        if (present(old)) {
            // The rename puts the old version back whether the target holds the new file or is
            // missing. Afterwards the backup is gone, so a repeated run leaves the restored file
            // alone.
            if (::rename(native(old).constData(), native(dst).constData()) != 0) {
                log(QStringLiteral("Cannot restore '%1' from '%2': %3").arg(dst, old, errnoText()), 'x');
                ok = false;
            } else {
                step();
            }
        } else if (!file.existed && !present(fresh) && present(dst)) {
            // Added and already swapped in.
            if (::unlink(native(dst).constData()) != 0) {
                log(QStringLiteral("Cannot remove '%1': %2").arg(dst, errnoText()), 'x');
                ok = false;
            } else {
                step();
            }
        }
        // This comes after the test for added files, which takes a missing new copy as proof that
        // it was swapped in.
        if (present(fresh)) {
            ::unlink(native(fresh).constData());
            step();
        }
    }
    // Going backwards removes a folder listed after its parent before the parent itself. rmdir
    // refuses a folder that still holds something, which makes the result false.
    for (int i = m_folders.size() - 1; i >= 0; --i) {
        const QString dir = target(m_folders.at(i).path);
        if (!present(dir))
            continue;
        if (::rmdir(native(dir).constData()) != 0) {
            log(QStringLiteral("Cannot remove folder '%1': %2").arg(dir, errnoText()), 'x');
            ok = false;
        } else {
            step();
        }
    }
    return ok;
}

// The prefix also matches the journal itself, so this may run only when no journal is needed any
// more. Folders with such a name are kept.
bool CUpgradeJournal::removeLeftovers(const QString& appDir, const LogFn& log)
{
    // Paths are gathered first, so nothing is deleted while the iterator is still walking the
    // tree.
    QStringList found;
    QDirIterator it(appDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (it.fileName().startsWith(Prefix) && ::lstat(native(path).constData(), &st) == 0 &&
            !S_ISDIR(st.st_mode))
            found << path;
    }
    bool ok = true;
    for (const QString& path : qAsConst(found)) {
        if (::unlink(native(path).constData()) == 0) {
            log(QStringLiteral("Removed the leftover '%1'").arg(path), '!');
        } else {
            log(QStringLiteral("Cannot remove the leftover '%1': %2").arg(path, errnoText()), 'x');
            ok = false;
        }
    }
    return ok;
}

bool CUpgradeJournal::recover(const QString& appDir, const QString& workDir, const LogFn& log)
{
    if (!QFileInfo(appDir).isDir())
        return true;
    // An updater without the lock installs nothing, so "Unavailable" leaves no one to race with.
    const CUpgradeLock lock(workDir);
    if (lock.state() == CUpgradeLock::Busy) {
        log(QStringLiteral("An update is running; '%1' is left to it").arg(appDir), '!');
        // Leaving the folder to a running update is not a failure.
        return true;
    }
    return recoverLocked(appDir, log);
}

// Takes no lock itself: the caller must see to it that no other update works on the folder. With a
// damaged journal nothing is touched, not even leftovers, since they may be the only copies.
bool CUpgradeJournal::recoverLocked(const QString& appDir, const LogFn& log)
{
    // Every target is built below the real, link-free path.
    const QString dir = QFileInfo(appDir).canonicalFilePath();
    if (dir.isEmpty())
        return true;
    CUpgradeJournal journal(dir);
    QString error;
    if (!journal.load(&error)) {
        if (!error.isEmpty()) {
            log(error, 'x');
            return false;
        }
        return removeLeftovers(journal.m_appDir, log);
    }
    // Staging counts like Rollback: until the commit line is on disk, the old version is the one
    // to return to.
    const bool forward = journal.state() == Commit;
    log(QStringLiteral("An install into '%1' was cut short; %2")
            .arg(journal.m_appDir, forward ? QStringLiteral("finishing it") : QStringLiteral("undoing it")),
        '!');
    if (!(forward ? journal.rollForward(log) : journal.rollBack(log))) {
        log(QStringLiteral("Could not bring '%1' back to one version; the journal stays for another try")
                .arg(journal.m_appDir),
            'x');
        // Returning before removeLeftovers keeps the new copies and backups that another try
        // needs.
        return false;
    }
    // The journal goes before the leftovers: if a run ends in between, the next one finds no
    // journal and just cleans up.
    if (!journal.remove(&error)) {
        log(error, 'x');
        return false;
    }
    const bool clean = removeLeftovers(journal.m_appDir, log);
    log(QStringLiteral("'%1' holds the %2 version")
            .arg(journal.m_appDir, forward ? QStringLiteral("new") : QStringLiteral("old")),
        '!');
    // False here means only that a leftover stayed behind; the version itself is complete.
    return clean;
}
