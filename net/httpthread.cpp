#include "net/httpthread.h"

#include "core/apppaths.h"
#include "net/httphelp.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The call that this thread's run serves and its client; sender() cannot tell the slots, which
// run on this thread while the object lives on another.
thread_local quint64 t_runCall = 0;
thread_local CHttpHelp* t_client = nullptr;

} // namespace

CHttpThread::CHttpThread(QObject* parent) : CNetWorkThread(parent)
{
    // Started once and only read afterwards, so both threads can take elapsed() from it without a
    // lock; a restart just stores a new m_lastProgressMs.
    m_clock.start();
}

CHttpThread::~CHttpThread()
{
    // The base destructor waits too, but by then this class's members are gone while run() may
    // still use them.
    if (isRunning()) {
        quit();
        wait();
    }
}

QString CHttpThread::loginFilePath()
{
    return QDir::cleanPath(CAppPaths::getPath(PATH_TEMP_DIR) + QStringLiteral("/login.html"));
}

int CHttpThread::request(QString url, QString savePath, const AArray& param, int inactivityMs,
                         QString& response, const DownloadLimits& limits)
{
    if (isRunning())
        return HTTP_ERR_BUSY;
    beginCall();
    m_url = url;
    m_params = param;
    m_savePath = savePath;
    m_maxBytes = limits.maxBytes;
    m_login = false;
    const int code = exchange(inactivityMs, limits.totalCountsPausesOnly);
    std::lock_guard<std::mutex> guard(m_resultLock);
    response = m_response;
    return code;
}

int CHttpThread::download(QString url, QString savePath, const AArray& param, int inactivityMs,
                          const DownloadLimits& limits)
{
    QString ignored;
    return request(url, savePath, param, inactivityMs, ignored, limits);
}

int CHttpThread::doLogin(QString url, QString user, QString password)
{
    if (isRunning())
        return HTTP_ERR_BUSY;
    beginCall();
    m_url = url;
    m_params.clear();
    m_params["username"] = AArray::Value(user);
    m_params["password"] = AArray::Value(password);
    m_savePath.clear();
    m_maxBytes = 0;
    m_login = true;
    const int code = exchange(m_loginInactivityMs, false);
    QString text;
    {
        std::lock_guard<std::mutex> guard(m_resultLock);
        text = m_response;
    }
    writeLoginFile(text);
    return code;
}

void CHttpThread::beginCall()
{
    std::lock_guard<std::mutex> guard(m_resultLock);
    ++m_call; // an answer still on its way from the previous call is dropped
    m_result = 0;
    m_response.clear();
    m_answered = false;
    m_writtenFile.clear();
}

int CHttpThread::exchange(int inactivityMs, bool totalCountsPausesOnly)
{
    setSavedFile(QString());
    if (stopRequested()) {
        std::lock_guard<std::mutex> guard(m_resultLock);
        m_result = int(QNetworkReply::OperationCanceledError);
        return m_result;
    }
    start(QThread::InheritPriority);
    QElapsedTimer call;
    call.start();
    restartProgressClock();
    bool gaveUp = false;
    bool stopped = false;
    qint64 lastPoll = m_clock.elapsed();
    qint64 pausedMs = 0; // time in pauses longer than DataGapMs
    while (isRunning()) {
        // A stop must not wait for the server: quitting is all that ends a stalled reply.
        if (stopRequested()) {
            stopped = true;
            break;
        }
        const qint64 now = m_clock.elapsed();
        const qint64 lastProgress = m_lastProgressMs.load();
        pausedMs += qMax<qint64>(0, now - qMax(lastPoll, lastProgress + DataGapMs));
        lastPoll = now;
        const qint64 counted = totalCountsPausesOnly ? pausedMs : call.elapsed();
        if (counted >= m_totalTimeoutMs || now - lastProgress > inactivityMs) {
            gaveUp = true;
            break;
        }
        QThread::msleep(10);
    }
    bool abandoned = false;
    {
        std::lock_guard<std::mutex> guard(m_resultLock);
        if (!m_answered) {
            ++m_call; // a late answer of this call is dropped
            m_result = stopped ? int(QNetworkReply::OperationCanceledError) : HTTP_ERR_TIMEOUT;
            m_response.clear();
            m_writtenFile.clear();
            abandoned = gaveUp || stopped;
        }
    }
    if (abandoned)
        quit(); // the client goes on this thread, aborting its reply and removing its partial file
    // A stopped call returns once that is done, so its caller finds no partial file.
    if (stopped)
        wait(StopWaitMs);
    std::lock_guard<std::mutex> guard(m_resultLock);
    if (!m_savePath.isEmpty())
        setSavedFile(m_writtenFile);
    return m_result;
}

void CHttpThread::restartProgressClock()
{
    m_lastProgressMs = m_clock.elapsed();
}

void CHttpThread::run()
{
    {
        std::lock_guard<std::mutex> guard(m_resultLock);
        t_runCall = m_call;
    }
    CHttpHelp* client = new CHttpHelp;
    t_client = client;
    connect(client, SIGNAL(setProgress(float, qint64, qint64)), this,
            SLOT(onHttpProgress(float, qint64, qint64)), Qt::DirectConnection);
    connect(client, SIGNAL(setResponse(int, QString)), this, SLOT(onHttpResponse(int, QString)),
            Qt::DirectConnection);
    client->setDefaults(m_clientSettings);
    client->setMaxDownloadSize(m_maxBytes);
    if (!m_savePath.isEmpty())
        client->download(m_url, m_savePath, AArray());
    else if (m_login)
        client->login(m_url, m_params.get("username").toQString(), m_params.get("password").toQString());
    else
        client->post(m_url, m_params);
    exec();
    disconnect(client, nullptr, this, nullptr);
    t_client = nullptr;
    delete client; // aborts a reply that still runs and removes its partial file
}

void CHttpThread::onHttpProgress(float pro, qint64 revSize, qint64 totalSize)
{
    Q_UNUSED(revSize);
    Q_UNUSED(totalSize);
    restartProgressClock();
    emit progressChanged(pro);
}

void CHttpThread::onHttpResponse(int errCode, QString response)
{
    const CHttpHelp* client = t_client;
    {
        std::lock_guard<std::mutex> guard(m_resultLock);
        // Only the first answer of the current call is stored; the file is noted only if the
        // exchange succeeded and the file exists.
        if (t_runCall == m_call && !m_answered) {
            m_result = errCode;
            m_response = response;
            m_answered = true;
            if (client && errCode == 0 && QFileInfo(client->downloadPath()).isFile())
                m_writtenFile = client->downloadPath();
        }
    }
    quit();
}

bool CHttpThread::writeLoginFile(const QString& text)
{
    // The work folder must be the private one; the reply may carry session data.
    if (!CAppPaths::ensureWorkDir())
        return false;
    const QString path = loginFilePath();
    const QByteArray bytes = text.toLatin1();
#ifdef Q_OS_UNIX
    // O_NOFOLLOW makes the open fail when the path is a link. The mode given here applies only to
    // a newly created file, so fchmod below narrows one that already existed.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    QFile file;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
#else
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    const bool ok = file.write(bytes) == bytes.size();
    file.close();
    return ok;
}
