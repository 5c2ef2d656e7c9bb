/*
 * Runs a small HTTP server on its own thread and holds what it shares with the test: routes,
 * folder, login account and recorded requests. The test changes or reads these from its thread
 * while connections use them on the server's thread, so each access takes m_lock and hands out
 * copies. start and stop talk to the server through blocking calls into its thread, and therefore
 * must not be called from that thread. The request helpers at the top work on a single request and
 * need no lock.
 */
#include "tests/testkit/httpfixture.h"

#include "tests/testkit/fixtureserver.h"

#include <QDir>
#include <QMetaObject>
#include <QThread>
#include <QUrl>

FixtureRoute FixtureRoute::text(const QByteArray& body, int status)
{
    FixtureRoute route;
    route.status = status;
    route.body = body;
    route.contentType = "text/plain; charset=utf-8";
    return route;
}

FixtureRoute FixtureRoute::redirect(const QByteArray& location, int status)
{
    FixtureRoute route;
    route.status = status;
    route.location = location;
    route.contentType = "text/plain";
    return route;
}

QByteArray FixtureRequest::header(const QByteArray& name) const
{
    // Header names compare without regard to case, and the first of several equal names wins.
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool FixtureRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

namespace {

QString decodeFormPart(QByteArray part)
{
    // Plus signs become spaces before the percent-decoding, so an encoded plus survives: "a+b%2Bc"
    // gives "a b+c".
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

} // namespace

QMap<QString, QString> FixtureRequest::form() const
{
    QMap<QString, QString> fields;
    const QList<QByteArray> pairs = body.split('&');
    for (const QByteArray& pair : pairs) {
        if (pair.isEmpty())
            continue;
        // A pair without "=" is a field with an empty value; just the first "=" separates, so
        // "a=b=c" gives "b=c" for a. A repeated name keeps its last value.
        const int eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        fields.insert(decodeFormPart(key), decodeFormPart(value));
    }
    return fields;
}

CHttpFixture::CHttpFixture() : m_cookie("session=f1xture-7a3c"), m_cookiePath("/") {}

CHttpFixture::~CHttpFixture()
{
    stop();
}

bool CHttpFixture::start(quint16 port)
{
    // A second start keeps the running server and ignores the port given.
    if (m_thread)
        return true;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("http-fixture"));
    m_server = new CFixtureServer(this);
    // Moved before the thread starts, so that the listening socket and the connections are created
    // on the thread whose event loop serves them.
    m_server->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_server, &QObject::deleteLater);
    m_thread->start();
    bool ok = false;
    // Waits for the result, so when start returns true a client can connect at once.
    QMetaObject::invokeMethod(m_server, "listenLocal", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, ok),
                              Q_ARG(quint16, port));
    // stop also undoes a half-finished start, ending the thread and resetting the pointers, so
    // start can be tried again.
    if (!ok) {
        stop();
        return false;
    }
    // Asks for the real port, since listening on port 0 lets the system choose one.
    QMetaObject::invokeMethod(
        m_server, [this] { return m_server->serverPort(); }, Qt::BlockingQueuedConnection, &m_port);
    return true;
}

void CHttpFixture::stop()
{
    if (!m_thread)
        return;
    // The connections must be deleted on their own thread while its event loop still runs, so this
    // comes before quit.
    QMetaObject::invokeMethod(m_server, "closeAll", Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread; // the server went with the thread's last deferred delete
    m_thread = nullptr;
    m_server = nullptr;
    m_port = 0;
}

quint16 CHttpFixture::port() const
{
    return m_port;
}

QString CHttpFixture::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void CHttpFixture::setRoute(const QString& path, const FixtureRoute& route)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Keys are compared with the decoded request path without its query: a route for "/a b"
    // answers "/a%20b?x=1".
    m_routes.insert(path.toUtf8(), route);
}

void CHttpFixture::removeRoute(const QString& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_routes.remove(path.toUtf8());
}

void CHttpFixture::serveFolder(const QString& dir, bool requireCookie)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Stored in canonical form because connections compare canonical file paths against it. A
    // folder that does not exist gives an empty string, which serves no files.
    m_folder = dir.isEmpty() ? QString() : QDir(dir).canonicalPath();
    m_folderNeedsCookie = requireCookie;
}

void CHttpFixture::setLoginAccount(const QString& user, const QString& password, const QByteArray& cookie,
                                   const QByteArray& cookiePath)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The account and cookie change under one lock, but a connection reads them in separate calls,
    // so set them before the client logs in.
    m_user = user;
    m_password = password;
    m_cookie = cookie;
    m_cookiePath = cookiePath;
}

QByteArray CHttpFixture::loginCookie() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cookie;
}

QList<FixtureRequest> CHttpFixture::requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

QList<FixtureRequest> CHttpFixture::requests(const QByteArray& path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    QList<FixtureRequest> found;
    for (const FixtureRequest& request : m_requests)
        if (request.path == path)
            found.append(request);
    return found;
}

void CHttpFixture::clearRequests()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
}

bool CHttpFixture::findRoute(const QByteArray& path, FixtureRoute* route) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The route is copied out, so an answer in progress is not affected when the test replaces or
    // removes it.
    const auto it = m_routes.constFind(path);
    if (it == m_routes.constEnd())
        return false;
    *route = it.value();
    return true;
}

QString CHttpFixture::folder(bool* requireCookie) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (requireCookie)
        *requireCookie = m_folderNeedsCookie;
    return m_folder;
}

bool CHttpFixture::loginMatches(const QMap<QString, QString>& form) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The contains checks matter for an empty user or password: a missing field also reads as
    // empty and would otherwise match.
    return form.contains(QStringLiteral("username")) && form.contains(QStringLiteral("password")) &&
           form.value(QStringLiteral("username")) == m_user &&
           form.value(QStringLiteral("password")) == m_password;
}

QByteArray CHttpFixture::loginSetCookie() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cookie + "; Path=" + m_cookiePath + "; HttpOnly";
}

void CHttpFixture::record(const FixtureRequest& request)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.append(request);
}
