#include "core/workthread.h"

#include "core/apppaths.h"
#include "core/messagetype.h"
#include "core/pathguard.h"
#include "support/7zhelp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtDebug>

#include <cstdio>
#include <mutex>

namespace {
// Length of one wait in stopAndWaitFor; between waits the loop checks the time limit and delivers
// posted calls.
constexpr int WaitStepMs = 5;
constexpr qint64 WaitLimitMs = 2000;
constexpr unsigned long WindDownMs = 250;
} // namespace

CWorkThread::CWorkThread(QObject* parent) : QThread(parent)
{
    registerMetaTypes();
}

CWorkThread::~CWorkThread()
{
    // By now the members of a derived class are already destroyed. A derived class whose task uses
    // them has to call stopAndWait in its own destructor.
    stopAndWait();
}

void CWorkThread::registerMetaTypes()
{
    qRegisterMetaType<ENUM_RUN_TYPE>("ENUM_RUN_TYPE");
}

bool CWorkThread::setTask(int runType, const AArray& param)
{
    // The acquire orders the finished task's accesses before the writes below.
    const int state = m_runState.load(std::memory_order_acquire);
    if (isRunning()) {
        // Once the body has ended the thread only sends finish and winds down: give it that
        // moment. The bound keeps the caller from waiting for a task started again without a new
        // setTask.
        if (state != RunDone || !wait(WindDownMs))
            return false;
    }
    // These fields are plain members that run reads without a lock, so they may be written only
    // once the thread has ended or before it starts.
    m_taskType = runType;
    m_param = param;
    m_lastProgress = 0.0f;
    // Clears an earlier stop request; without this, the new task would finish with ok false.
    m_stop.store(false);
    m_runState.store(RunIdle, std::memory_order_relaxed);
    return true;
}

// Turns false as soon as a stop is requested, while the thread may still be running. It does not
// show that the task has ended.
bool CWorkThread::isWorking() const
{
    if (m_stop.load())
        return false;
    return isRunning();
}

bool CWorkThread::requestStop()
{
    // Raises the flag and returns at once; it stays up until the next setTask.
    m_stop.store(true);
    return true;
}

void CWorkThread::run()
{
    m_runState.store(RunBusy, std::memory_order_relaxed);
    const auto type = static_cast<ENUM_RUN_TYPE>(m_taskType);
    const bool body = runBody(type, m_param);
    // A task that was asked to stop counts as failed even when its body returned true.
    const bool ok = body && !m_stop.load();
    // Done before the signal: a receiver on this thread may hand over the next task at once.
    m_runState.store(RunDone, std::memory_order_release);
    emit finish(type, ok);
}

bool CWorkThread::runBody(ENUM_RUN_TYPE type, AArray& param)
{
    Q_UNUSED(param)
    setMessage(QStringLiteral("Unimplement 'runBody(%1,param)'!").arg(static_cast<int>(type)),
               MessageType::Error);
    return false;
}

void CWorkThread::setMessage(const QString& message, QChar type)
{
    // The count is above zero for as long as the emit lasts. stopAndWaitFor reads it to know that
    // the worker may be waiting for the stopping thread's event queue.
    m_inMessage.fetch_add(1);
    emit setMessageSignal(message, type);
    m_inMessage.fetch_sub(1);
}

void CWorkThread::setProgress(float value)
{
    // Maps value into the sub range, then that into the main range. With sub range 0 to 0.5 and
    // main range 0.5 to 1, a value of 0.5 becomes 0.25 and then 0.625.
    const double mapped =
        m_rangeStart + (m_rangeEnd - m_rangeStart) * (m_subStart + (m_subEnd - m_subStart) * double(value));
    const float v = static_cast<float>(mapped);
    // Limits the number of signals. The step is measured from the last value sent, so small steps
    // add up: after 0.5, 0.5005 is dropped but 0.501 goes out. A step back is dropped too, unless
    // it lands at either end of the scale.
    const bool pass = v < 0.00001f || v > 0.99999f || double(v) - double(m_lastProgress) >= 0.0009;
    if (!pass)
        return;
    m_lastProgress = v;
    emit setProgressSignal(v);
}

// Both ranges stay until they are set again; setTask resets only the last progress value.
void CWorkThread::setProgressRange(double start, double end)
{
    m_rangeStart = start;
    m_rangeEnd = end;
}

void CWorkThread::setSubProgressRange(double start, double end)
{
    m_subStart = start;
    m_subEnd = end;
}

namespace {
std::atomic<CLocalModel*> s_localModel{nullptr};
} // namespace

CLocalModel* CWorkThread::localModel()
{
    // Pairs with the release in setLocalModel: a worker that sees the pointer also sees the
    // finished object behind it. The result is null until a model is set, and the pointer carries
    // no ownership.
    return s_localModel.load(std::memory_order_acquire);
}

void CWorkThread::setLocalModel(CLocalModel* model)
{
    s_localModel.store(model, std::memory_order_release);
}

QString CWorkThread::getPath(int kind)
{
    return CAppPaths::getPath(kind);
}

// Finds the worker from the current thread, so static helpers need no object. On a thread that is
// not a CWorkThread the message is dropped, and only the helper's return value tells of the
// failure.
void CWorkThread::postMessage(const QString& message, QChar type)
{
    if (auto* worker = qobject_cast<CWorkThread*>(QThread::currentThread()))
        worker->setMessage(message, type);
}

void CWorkThread::stopAndWait()
{
    stopAndWaitFor(-1);
}

// A negative timeout waits without limit; 0 only asks for the stop and tells whether the task had
// already ended. After false the stop request remains in force.
bool CWorkThread::stopAndWaitFor(int timeoutMs)
{
    m_stop.store(true);
    QElapsedTimer clock;
    clock.start();
    bool warned = false;
    const bool onOwnThread = QThread::currentThread() == this;
    // A thread waiting for its own end would never return, so here only the flag is set.
    if (onOwnThread)
        return false;
    while (isRunning() || m_runState.load(std::memory_order_acquire) == RunBusy) {
        if (timeoutMs >= 0 && clock.elapsed() >= timeoutMs)
            return false;
        // A worker blocked in its blocking message call waits for this thread's event queue.
        if (m_inMessage.load() > 0)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        // Kept short because a worker may enter its message call during this wait and can go on
        // only after the next round delivers it.
        wait(WaitStepMs);
        if (!warned && timeoutMs < 0 && clock.elapsed() >= WaitLimitMs && isRunning()) {
            warned = true;
            qWarning("CWorkThread: task %d still runs %lld ms after the stop request; waiting for it",
                     m_taskType, static_cast<long long>(clock.elapsed()));
        }
    }
    wait();
    return true;
}

// ---------------------------------------------------------------------------------------------
// File and archive helpers

namespace {

void report(const QString& message, QChar type)
{
    CWorkThread::postMessage(message, type);
}

// Two spellings of one existing entry (relative or absolute, through links) are the same path.
bool samePath(const QString& a, const QString& b)
{
    const QFileInfo ia(a), ib(b);
    const QString ca = ia.canonicalFilePath(), cb = ib.canonicalFilePath();
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca.compare(cb, CPathGuard::PathCase) == 0;
    return QDir::cleanPath(ia.absoluteFilePath())
               .compare(QDir::cleanPath(ib.absoluteFilePath()), CPathGuard::PathCase) == 0;
}

bool pathExists(const QString& path);

// Copies one regular file to target through a temporary file beside it and renames that over
// the target, so that the target is either the complete copy or what it was before. A link at
// the target is replaced itself, never followed. When something already there could not be
// replaced, that is reported as its removal failing.
bool replaceFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QFileInfo targetInfo(target);
    // Taken before anything changes, so cannotRemove blames the target only if one was there from
    // the start.
    const bool existed = pathExists(target);
    auto cannotRemove = [&] {
        if (existed)
            report(QStringLiteral("Fail to rm %1").arg(target), MessageType::Error);
        return false;
    };
    // Shortened so that a name near the file system's limit still leaves room for the suffix.
    QTemporaryFile out(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName().left(64) +
                       QStringLiteral(".XXXXXX"));
    if (!out.open())
        return cannotRemove();
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n)
            return false;
    }
    // The "user" flags describe this process's access, not the file's mode: leave them out.
    const QFileDevice::Permissions mode =
        in.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    if (!out.flush() || !out.setPermissions(mode))
        return false;
    out.close();
    // rename cannot put a file over a folder, so a real folder has to go first. A link to a folder
    // is left alone, since rename replaces the link itself.
    if (targetInfo.isDir() && !targetInfo.isSymLink() && !CWorkThread::removePath(target))
        return cannotRemove();
    // Works as one step because the temporary file lies in the target's folder and so on the same
    // file system.
    if (::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return cannotRemove();
    // Until here auto-removal stays on, so a failed copy deletes its temporary file when out goes
    // away.
    out.setAutoRemove(false);
    return true;
}

// A link, even a dangling one, is an entry of its own: it is never followed.
bool pathExists(const QString& path)
{
    // exists() follows links and is false for a dangling one, hence the separate link test.
    const QFileInfo info(path);
    return info.isSymLink() || info.exists();
}

} // namespace

// Creates missing parents as well and counts an existing folder as success. It reports nothing, so
// the message is up to the caller.
bool CWorkThread::makeDir(QString dir)
{
    if (QDir(dir).exists())
        return true;
    return QDir().mkpath(dir);
}

bool CWorkThread::removePath(QString path)
{
    if (path.isEmpty()) {
        report(QStringLiteral("%1 is invalid address").arg(path), MessageType::Error);
        return false;
    }
    const QFileInfo info(path);
    if (!pathExists(path)) {
        report(QStringLiteral("OOPs~ '%1' doesn't exist").arg(path), MessageType::Notice);
        // Nothing to remove counts as success.
        return true;
    }
    if (info.isSymLink() || !info.isDir()) {
        // A link to a folder is removed as a link; the folder it points at stays untouched.
        QFile file(path);
        if (file.remove())
            return true;
        // Gives a passing hindrance time to clear; the calling thread is blocked for these two
        // seconds.
        QThread::msleep(2000);
        if (file.remove())
            return true;
        report(QStringLiteral("OOPs~ Fail to remove file %1!--%2").arg(path, file.errorString()),
               MessageType::Error);
        return false;
    }
    QDir dir(path);
    // removeRecursively goes on past entries it cannot delete, so the second call only faces what
    // was left. After a failure the folder may be partly emptied.
    if (dir.removeRecursively() || dir.removeRecursively())
        return true;
    report(QStringLiteral("OOPs~ Fail to remove directory %1!").arg(path), MessageType::Error);
    return false;
}

// A folder goes into target under its own name: "/a/src" to "/b" gives "/b/src". A file goes into
// an existing folder in the same way, but a missing target is taken as the new file's name: "/a/f"
// to "/b/g" creates "/b/g". Without overwrite, existing files stay as they are and still count as
// success.
bool CWorkThread::copyPath(QString source, QString target, bool overwrite)
{
    const QFileInfo src(source);
    // Tested before exists(), which would judge the link's destination instead.
    if (src.isSymLink()) {
        report(QStringLiteral("%1 is a link, not copied").arg(source), MessageType::Error);
        return false;
    }
    if (!src.exists()) {
        report(QStringLiteral("%1 doesn't exist").arg(source), MessageType::Error);
        return false;
    }
    if (!src.isDir() && !src.isFile()) {
        report(QStringLiteral("%1 is not a file or folder, not copied").arg(source), MessageType::Error);
        return false;
    }
    const QFileInfo dst(target);
    const bool targetExists = pathExists(target);
    // A link at the target counts as a file: it is replaced, never followed.
    const bool targetIsLink = dst.isSymLink();
    // For a missing target the source decides: a file source makes it a file name, a folder source
    // a folder.
    const bool targetIsFile = targetExists ? targetIsLink || !dst.isDir() : !src.isDir();

    if (src.isDir()) {
        if (targetIsLink) {
            report(QStringLiteral("%1 is a link, not followed").arg(target), MessageType::Error);
            return false;
        }
        if (targetIsFile) {
            report(QStringLiteral("%1 is not the dir address").arg(target), MessageType::Error);
            return false;
        }
        const QString newTarget = QDir(target).filePath(src.fileName());
        if (QFileInfo(newTarget).isSymLink()) {
            report(QStringLiteral("%1 is a link, not followed").arg(newTarget), MessageType::Error);
            return false;
        }
        // Without this the copy would keep finding its own output: "/a" into "/a/b" would fill
        // "/a/b/a". It also refuses copying "/a/x" into "/a", where the new place is the source
        // itself.
        if (CPathGuard::isInside(newTarget, source)) {
            report(QStringLiteral("Fail to copy %1 into itself: %2").arg(source, newTarget),
                   MessageType::Error);
            return false;
        }
        if (!QDir(newTarget).exists() && !QDir().mkpath(newTarget)) {
            report(QStringLiteral("Fail to make dir %1").arg(newTarget), MessageType::Error);
            return false;
        }
        // Hidden and System bring dot files, dangling links and special files into the list, so
        // that whatever cannot be copied is reported and not silently left out.
        const QFileInfoList entries = QDir(source).entryInfoList(
            QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        bool skipped = false;
        for (const QFileInfo& entry : entries) {
            const QString path = entry.filePath();
            QString why;
            if (entry.isSymLink())
                why = QStringLiteral("a link");
            else if (!entry.isDir() && !entry.isFile())
                why = QStringLiteral("not a file or folder");
            else if (!entry.isReadable() || (entry.isDir() && !entry.isExecutable()))
                why = QStringLiteral("not readable");
            if (!why.isEmpty()) {
                report(QStringLiteral("Skip %1: %2").arg(path, why), MessageType::Error);
                skipped = true;
                continue;
            }
            // The entry lands inside newTarget, which exists by now. A failure ends the whole
            // copy, whereas a skipped entry lets the rest go on.
            if (!copyPath(path, newTarget, overwrite)) {
                report(QStringLiteral("Fail to copy %1 to %2").arg(path, newTarget), MessageType::Error);
                return false;
            }
        }
        // A skipped entry makes the result false, which keeps movePath from deleting a source that
        // was not fully copied.
        return !skipped;
    }

    if (targetIsFile) {
        if (!targetExists) {
            const QString folder = dst.path();
            if (!QDir(folder).exists())
                makeDir(folder);
            return replaceFile(source, target);
        }
        if (!overwrite)
            return true;
        return replaceFile(source, target);
    }

    // The target is a folder: the file goes inside it under its own name.
    if (!QDir(target).exists() && !QDir().mkpath(target)) {
        report(QStringLiteral("Fail to make dir %1").arg(target), MessageType::Error);
        return false;
    }
    const QString place = QDir(target).filePath(src.fileName());
    // pathExists also counts a dangling link as taken, so it is kept unless overwrite is set.
    if (pathExists(place) && !overwrite)
        return true;
    return replaceFile(source, place);
}

bool CWorkThread::movePath(QString source, QString target)
{
    if (!pathExists(source)) {
        report(QStringLiteral("%1 doesn't exist").arg(source), MessageType::Error);
        return false;
    }
    const QFileInfo dst(target);
    if (dst.exists()) {
        // Source and target are the same file, so there is nothing to do; going on would copy it
        // onto itself and then delete it.
        if (dst.isFile() && samePath(target, source))
            return true;
        // The source already lies directly in the target folder, as with "/a/f" moved to "/a".
        if (dst.isDir() && samePath(target, QFileInfo(source).path()))
            return true;
    }
    // Overwriting is required: without it copyPath would keep an existing target file, return
    // true, and the source would be deleted uncopied.
    if (!copyPath(source, target, true))
        return false;
    return removePath(source);
}

namespace {
// The 7z wrapper keeps the last command's output in one process-wide buffer.
std::mutex s_7zLock;
} // namespace

bool CWorkThread::decompress(QString archive, QString outDir, QString subDir, QString password)
{
    if (!QFileInfo::exists(archive)) {
        report(QStringLiteral("Fail to decompress!Can't find %1").arg(archive), MessageType::Error);
        return false;
    }
    QString dir = outDir;
    if (!subDir.trimmed().isEmpty())
        dir += QStringLiteral("/") + subDir;
    // The byte arrays are named variables because the wrapper gets bare pointers into them, which
    // must stay valid through the call.
    const QByteArray exe = getPath(PATH_7Z_EXE).toLocal8Bit();
    const QByteArray archive8 = archive.toLocal8Bit();
    const QByteArray password8 = password.toLocal8Bit();
    const QByteArray dir8 = dir.toLocal8Bit();
    std::lock_guard<std::mutex> lock(s_7zLock);
    C7zHelp zip(exe.constData());
    // A password of blanks only counts as none; any other is passed untrimmed.
    return zip.extract(archive8.constData(), password.trimmed().isEmpty() ? nullptr : password8.constData(),
                       dir8.constData(), nullptr);
}

bool CWorkThread::compress(QString archive, QString source, QString newName, QString password)
{
    if (!QFileInfo::exists(source)) {
        report(QStringLiteral("Fail to compress!Can't find %1").arg(source), MessageType::Error);
        return false;
    }
    // The ending is added, not exchanged: "pack.zip" becomes "pack.zip.7z", while "pack.7Z" stays.
    if (QFileInfo(archive).suffix().compare(QLatin1String("7z"), Qt::CaseInsensitive) != 0)
        archive += QStringLiteral(".7z");
    if (pathExists(archive) && !removePath(archive)) {
        report(QStringLiteral("Fail to compress!Can't remove original %1").arg(archive), MessageType::Error);
        return false;
    }
    QString item = source;
    if (!newName.trimmed().isEmpty()) {
        const QFileInfo info(source);
        const QString renamed = info.path() + QStringLiteral("/") + newName;
        // Renames the source on disk within its own folder: "/a/b" with newName "c" becomes
        // "/a/c". The new name stays afterwards, even when compressing fails, so the caller's old
        // path is no longer valid.
        if (!QDir(info.path()).rename(info.fileName(), newName)) {
            report(QStringLiteral("Fail to compress!Can't rename %1 to %2").arg(source, renamed),
                   MessageType::Error);
            return false;
        }
        item = renamed;
    }
    const QByteArray exe = getPath(PATH_7Z_EXE).toLocal8Bit();
    const QByteArray archive8 = archive.toLocal8Bit();
    const QByteArray item8 = item.toLocal8Bit();
    const QByteArray password8 = password.toLocal8Bit();
    // Never wait for the GUI thread while holding the 7z lock.
    report(QStringLiteral("Start to compress..."), MessageType::Info);
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(s_7zLock);
        C7zHelp zip(exe.constData());
        ok = zip.add(archive8.constData(), item8.constData(),
                     password.trimmed().isEmpty() ? nullptr : password8.constData(), false);
    }
    // Reported after the block above has released the 7z lock, for the same reason as the start
    // message.
    if (ok)
        report(QStringLiteral("Success to compress!"), MessageType::Packed);
    else
        report(QStringLiteral("Fail to compress!"), MessageType::Error);
    return ok;
}
