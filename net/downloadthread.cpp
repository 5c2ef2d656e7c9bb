/*
 * Runs two update tasks on a worker thread: fetching app.xml, and fetching, checking and unpacking
 * a package. runBody() picks the task by run type; both log in first when an account is set and
 * share the HTTP object that httpThread() makes on demand. noteMessage() catches the error lines
 * sent on the way, and noteFailure() turns the first of them into a key that other threads can
 * read. downloadFile() judges the offer by the version and path held in the local model, so the
 * model must be loaded before it runs.
 */
#include "net/downloadthread.h"

#include "core/apppaths.h"
#include "core/localmodel.h"
#include "core/messagetype.h"
#include "core/pathguard.h"
#include "net/httpthread.h"
#include "net/packagecheck.h"
#include "support/versionrule.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {

QString codeText(int code)
{
    return QString::number(qint32(code));
}

} // namespace

CDownloadThread::CDownloadThread(QObject* parent) : CWorkThread(parent)
{
    // Direct: runs on the worker's thread as each line is sent, whatever else listens.
    connect(this, &CWorkThread::setMessageSignal, this, &CDownloadThread::noteMessage, Qt::DirectConnection);
}

CDownloadThread::~CDownloadThread()
{
    // The order matters: the stop request and the cancel come before the wait, so the worker is
    // not left sitting in a transfer, and the HTTP object is deleted only once the worker that
    // uses it has ended.
    requestStop();
    if (m_http)
        m_http->cancel(); // a download in progress must not hold up the shutdown
    stopAndWait();
    if (m_http) {
        m_http->wait();
        delete m_http;
        m_http = nullptr;
    }
}

CNetWorkThread* CDownloadThread::httpThread()
{
    // Made on first use and kept for later tasks; the destructor waits for it and deletes it. It
    // holds a pointer to m_stop, so it must not outlive this object.
    if (!m_http) {
        m_http = CNetWorkThread::factory(0, nullptr);
        // Created on whichever thread asked first; it belongs with this object.
        if (m_http->thread() != thread())
            m_http->moveToThread(thread());
        // Queued, so onProgressChanged() runs on the thread this object lives in and not on the
        // one doing the transfer.
        connect(m_http, SIGNAL(progressChanged(float)), this, SLOT(onProgressChanged(float)),
                Qt::QueuedConnection);
        // A stop request ends a transfer under way, so quitting never waits for the server.
        m_http->setStopFlag(&m_stop);
    }
    return m_http;
}

QString CDownloadThread::packageFile() const
{
    std::lock_guard<std::mutex> guard(m_packageLock);
    return m_packageFile;
}

QString CDownloadThread::failureKey() const
{
    // Copied under the lock, so it can be asked for while a task runs. The key is empty after a
    // success, because runBody() clears it at the start and only a failure sets it.
    std::lock_guard<std::mutex> guard(m_failureLock);
    return m_failureKey;
}

QString CDownloadThread::failureMessage() const
{
    std::lock_guard<std::mutex> guard(m_failureLock);
    return m_failureMessage;
}

void CDownloadThread::noteFailure(ENUM_RUN_TYPE type, bool ok)
{
    // A success also drops an error line noted on the way. A failure without any line still gets a
    // key: the last fallback for its run type.
    std::lock_guard<std::mutex> guard(m_failureLock);
    if (ok)
        m_failureMessage.clear();
    else
        m_failureKey = failureKeyOf(type, m_failureMessage);
}

void CDownloadThread::noteMessage(const QString& message, QChar type)
{
    // A direct connection runs on whichever thread sends the line, so this test keeps lines sent
    // from other threads out of the task's failure.
    if (type != MessageType::Error || QThread::currentThread() != this)
        return;
    // This mutex is not recursive and the slot runs inside the sender's call, so no error line may
    // be sent by the worker while it holds m_failureLock.
    std::lock_guard<std::mutex> guard(m_failureLock);
    // The first line names the cause; later ones ("Fail to decopress ...") follow from it.
    if (m_failureMessage.isEmpty())
        m_failureMessage = message;
}

// Works on fragments of the message text, so a message and its fragment here must change together.
// The first match wins: "[/w/2.0/a.7z]file http failed!errCode: 5" gives Update_Download_Failed,
// and a line that matches nothing gives Update_Failed.
QString CDownloadThread::failureKeyOf(ENUM_RUN_TYPE type, const QString& line)
{
    const auto has = [&line](const char* part) { return line.contains(QLatin1String(part)); };
    // At start-up a refused login, like a failed fetch, leaves the server's version unknown.
    if (type == RUN_TYPE_APP_XML)
        return has("app http failed") || has("Fail to login server")
                   ? QStringLiteral("Update_Server_Unreachable")
                   : QStringLiteral("Update_Check_Failed");
    // Reached only for other run types: the same login line gives Update_Server_Unreachable during
    // the version check.
    if (has("Fail to login server"))
        return QStringLiteral("Update_Login_Failed");
    if (has("is not newer than the local version"))
        return QStringLiteral("Update_Not_Newer");
    if (has("signature is invalid"))
        return QStringLiteral("Update_Signature_Invalid");
    if (has("signature is missing"))
        return QStringLiteral("Update_Signature_Missing");
    if (has("SHA-256"))
        return QStringLiteral("Update_Package_Damaged");
    if (has("file http failed"))
        return QStringLiteral("Update_Download_Failed");
    if (has("must stay free"))
        return QStringLiteral("Update_No_Space");
    if (has("Refused the package path") || has("Update package entry"))
        return QStringLiteral("Update_Package_Refused");
    if (has("Fail to decopress") || has("Fail to list update package"))
        return QStringLiteral("Update_Unpack_Failed");
    return QStringLiteral("Update_Failed");
}

void CDownloadThread::onProgressChanged(float progress)
{
    emit setProgressSignal(progress);
}

bool CDownloadThread::runBody(ENUM_RUN_TYPE type, AArray& param)
{
    // Raised again only after noteFailure() on both ways out, so the failure key is settled before
    // the task counts as done.
    m_taskDone = false;
    {
        std::lock_guard<std::mutex> guard(m_failureLock);
        m_failureKey.clear();
        m_failureMessage.clear();
    }
    if (hasKey("prepare-tmp", param) && param.get("prepare-tmp").toBool()) {
        const QString work = getPath(PATH_TEMP_DIR);
        // The work folder must be the private one (created 0700, owned by this user, no link).
        if (!makeDir(work) || !CAppPaths::ensureWorkDir()) {
            setMessage(QStringLiteral("make dir of %1 fail").arg(work), MessageType::Error);
            noteFailure(type, false);
            m_taskDone = true;
            return false;
        }
    }
    // A missing key becomes an empty string; an empty file path is later refused by
    // packagePathProblem().
    const QString url = hasKey("url", param) ? param.get("url").toQString() : QString();
    const QString file = hasKey("file", param) ? param.get("file").toQString() : QString();
    // A run type other than the two below does nothing more and counts as a success.
    bool result = true;
    if (type == RUN_TYPE_APP_XML)
        result = updateAppXml();
    else if (type == RUN_TYPE_DOWNLOAD)
        result = downloadFile(url, file);
    noteFailure(type, result);
    m_taskDone = true;
    return result;
}

bool CDownloadThread::loginIfNeeded()
{
    // Having no account is not an error: the transfer then goes ahead without a login.
    const AArray account = localModel()->account(false);
    if (account.isEmpty())
        return true;
    const int code = httpThread()->login(account.get("url").toQString(), account.get("usr").toQString(),
                                         account.get("pw").toQString());
    if (code != 0) {
        setMessage(QStringLiteral("Fail to login server(Err: %1)!").arg(codeText(code)), MessageType::Error);
        return false;
    }
    return true;
}

// Stretches a quick task to the minimum duration. The argument is the time already spent, not a
// point in time: with a minimum of 1000 ms and 300 spent, about 700 remain. A task that already
// took longer does not wait at all. Sleeping in steps of 100 ms lets the loop notice soon that the
// work was stopped.
void CDownloadThread::holdMinimum(qint64 startedMs)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 remaining = m_minimumTaskMs - startedMs;
    while (clock.elapsed() < remaining && isWorking())
        QThread::msleep(100);
}

bool CDownloadThread::updateAppXml()
{
    // Neither folder is created here: runBody() makes the work folder when "prepare-tmp" is set,
    // and the configuration folder must already exist.
    const QString work = getPath(PATH_TEMP_DIR);
    if (!QFileInfo(work).isDir()) {
        setMessage(QStringLiteral("%1 not exist!").arg(work), MessageType::Error);
        return false;
    }
    const QString configs = getPath(PATH_CONFIGS_DIR);
    if (!QFileInfo(configs).isDir()) {
        setMessage(QStringLiteral("%1 not exist!").arg(configs), MessageType::Error);
        return false;
    }
    // Started before the login, so login time counts towards the minimum duration. Failures return
    // at once; only a successful fetch is held.
    QElapsedTimer task;
    task.start();
    if (!loginIfNeeded())
        return false;
    const QString target = QStringLiteral("%1/%2").arg(work, QStringLiteral("app.xml"));
    // Stopped during the transfer: the model would refuse a larger file anyway.
    DownloadLimits limits;
    limits.maxBytes = CLocalModel::MaxXmlFileSize;
    const int code =
        httpThread()->download(localModel()->localUrl(), target, AArray(), m_downloadInactivityMs, limits);
    if (code != 0) {
        QString line = QStringLiteral("[%1]app http failed!errCode: %2").arg(target, codeText(code));
        if (code == HTTP_ERR_TOO_LARGE)
            line += QStringLiteral(" (larger than %1 bytes)").arg(CLocalModel::MaxXmlFileSize);
        setMessage(line, MessageType::Error);
        return false;
    }
    localModel()->loadAppXml(false);
    holdMinimum(task.elapsed());
    return true;
}

// Returns an empty string for an acceptable path, otherwise the reason for refusing it. With the
// work folder /w, "/w/a.7z" is refused, while "/w/2.0/a.7z" and "/w/2.0/" pass.
QString CDownloadThread::packagePathProblem(const QString& file, const QString& workDir)
{
    if (file.trimmed().isEmpty())
        return QStringLiteral("the package path is empty");
    const QString problem = CPathGuard::belowProblem(file, workDir);
    if (!problem.isEmpty())
        return problem;
    const QString root = QDir::cleanPath(QFileInfo(workDir).absoluteFilePath());
    const QString path = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    if (path == root)
        return QStringLiteral("it is the work folder itself");
    // Cuts off the root and its slash, which relies on belowProblem() having turned down paths
    // outside the root: "/w/2.0/a.7z" leaves two parts. Cleaning removed a trailing slash, so the
    // folder test below has to look at the path as it was given.
    const QStringList below = path.mid(root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A file below a version folder, or a version folder itself ("2.0/") that takes the
    // server's file name.
    const bool folderTarget = QDir::fromNativeSeparators(file).endsWith(QLatin1Char('/'));
    if (below.size() < (folderTarget ? 1 : 2))
        return QStringLiteral("it names no version folder in the work folder");
    return QString();
}

QString CDownloadThread::serverEntryProblem() const
{
    // The version is checked first, and when both values are bad only its problem is reported.
    const QString version = localModel()->serverVersion();
    const QString path = localModel()->serverPath();
    QString problem = CPathGuard::partProblem(version);
    if (!problem.isEmpty())
        return QStringLiteral("the server's version '%1': %2").arg(CPathGuard::printable(version), problem);
    problem = CPathGuard::partProblem(path);
    if (!problem.isEmpty())
        return QStringLiteral("the server's path '%1': %2").arg(CPathGuard::printable(path), problem);
    return QString();
}

bool CDownloadThread::downloadFile(QString url, QString file)
{
    {
        // Emptied before any check, so a refused or failed run cannot leave the path of an earlier
        // package behind. It is filled again only after the checks and any unpacking have
        // succeeded.
        std::lock_guard<std::mutex> guard(m_packageLock);
        m_packageFile.clear();
    }
    const QString work = getPath(PATH_TEMP_DIR);
    QString problem = serverEntryProblem();
    if (problem.isEmpty())
        problem = packagePathProblem(file, work);
    if (!problem.isEmpty()) {
        setMessage(
            QStringLiteral("Refused the package path '%1': %2").arg(CPathGuard::printable(file), problem),
            MessageType::Error);
        return false;
    }
    // An older or equal version, even one signed for its own version, is no update.
    const QString offered = localModel()->serverVersion();
    const QString installed = localModel()->localVersion();
    if (!CVersionRule::isNewer(offered, installed)) {
        setMessage(
            QStringLiteral("Server version '%1' is not newer than the local version '%2'; the update is "
                           "refused!")
                .arg(offered, installed),
            MessageType::Error);
        return false;
    }
    // Both "/w/2.0/a.7z" and "/w/2.0/" give "/w/2.0", which is also where the archive is unpacked.
    const QString folder = QFileInfo(file).absolutePath();
    if (!makeDir(folder)) {
        setMessage(QStringLiteral("make dir of %1 fail").arg(folder), MessageType::Error);
        return false;
    }
    QElapsedTimer task;
    task.start();
    if (!loginIfNeeded())
        return false;
    // A slow link may take longer than the total limit, as long as the data keeps coming.
    DownloadLimits limits;
    limits.totalCountsPausesOnly = true;
    const int code = httpThread()->download(url, file, AArray(), m_downloadInactivityMs, limits);
    if (code != 0) {
        setMessage(QStringLiteral("[%1]file http failed!errCode: %2").arg(file, codeText(code)),
                   MessageType::Error);
        return false;
    }
    // The server may have named the file (Content-Disposition); go on with what was written.
    QString written = httpThread()->savedFile();
    if (written.isEmpty())
        written = file;
    holdMinimum(task.elapsed());

    // A true result with packageFile() still empty means there was no regular file to check, so
    // callers need to look at both.
    if (!QFileInfo(written).isFile())
        return true;
    CPackageCheck check;
    check.loadAppXml(*localModel());
    // Verification comes before unpacking, so nothing is extracted from a package that fails it,
    // and the rejected file is removed. A package that only fails to unpack stays on disk.
    if (!check.verify(written)) {
        setMessage(check.errorString(), MessageType::Error);
        QFile::remove(written);
        return false;
    }
    if (!check.notice().isEmpty())
        setMessage(check.notice(), MessageType::Notice);
    // The suffix is compared without regard to case, so "A.7Z" is unpacked too; a file of another
    // type is kept as it is.
    if (QFileInfo(written).suffix().compare(QLatin1String("7z"), Qt::CaseInsensitive) == 0) {
        if (!check.unpack(written, folder)) {
            const QString failed = QStringLiteral("Fail to decopress '%1' to '%2'!").arg(written, folder);
            // The cause is sent before the general line because noteMessage() keeps only the
            // first: a cause containing "must stay free" gives Update_No_Space instead of
            // Update_Unpack_Failed. When both texts are equal, the line is sent once.
            if (check.errorString() != failed)
                setMessage(check.errorString(), MessageType::Error);
            setMessage(failed, MessageType::Error);
            return false;
        }
    }
    std::lock_guard<std::mutex> guard(m_packageLock);
    m_packageFile = written;
    return true;
}
