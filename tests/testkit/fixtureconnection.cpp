/*
 * Drives one HTTP exchange as a small state machine on socket and timer signals. Incoming bytes
 * gather until header and body are complete, then handle() picks a route or a file and respond()
 * starts the answer. pump() sends the body in steps and returns whenever the socket queue is full
 * or a timer is due; onBytesWritten() and onStepTimer() call it again. Progress lives in m_sent
 * and the flags, so pump() can be entered at any point.
 */
#include "tests/testkit/fixtureconnection.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int MaxHeaderBytes = 64 * 1024;
constexpr qint64 MaxBodyBytes = 16 * 1024 * 1024;
// Bounds memory for a slow client: pump() stops adding blocks once this much is queued and goes on
// when bytesWritten reports progress.
constexpr qint64 WriteWindow = 512 * 1024; // bytes queued in the socket before we wait
constexpr qint64 BlockSize = 256 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Compares whole trimmed "name=value" pairs, so "a=1; session=x" matches "session=x" but
// "session=xy" does not.
bool hasCookie(const QByteArray& cookieHeader, const QByteArray& cookie)
{
    const QList<QByteArray> parts = cookieHeader.split(';');
    for (const QByteArray& part : parts)
        if (part.trimmed() == cookie)
            return true;
    return false;
}

} // namespace

CFixtureConnection::CFixtureConnection(CHttpFixture* fixture, qintptr socketDescriptor, QObject* parent)
    : QObject(parent), m_fixture(fixture), m_socket(new QTcpSocket(this)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &CFixtureConnection::onStepTimer);
    connect(m_socket, &QTcpSocket::readyRead, this, &CFixtureConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &CFixtureConnection::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // A socket that never connected will not emit disconnected, so the object has to schedule its
    // own deletion here.
    if (!m_socket->setSocketDescriptor(socketDescriptor))
        deleteLater();
}

void CFixtureConnection::onReadyRead()
{
    if (m_answered) {
        m_socket->readAll(); // one request per connection
        return;
    }
    m_in += m_socket->readAll();
    if (!m_headerDone) {
        if (!parseHeader())
            return;
    }
    // parseHeader() has cut the header off m_in, so its size now counts body bytes only; a body
    // split over several reads waits here.
    if (m_in.size() < m_expectBody)
        return;
    m_request.body = m_in.left(m_expectBody);
    m_answered = true;
    handle();
}

bool CFixtureConnection::parseHeader()
{
    const int end = m_in.indexOf("\r\n\r\n");
    if (end < 0) {
        // The limit applies only while the blank line is still missing; it stops a header that
        // never ends from growing m_in.
        if (m_in.size() > MaxHeaderBytes) {
            m_answered = true;
            respond(FixtureRoute::text("header too large", 400));
        }
        return false;
    }
    const QList<QByteArray> lines = m_in.left(end).split('\n');
    m_in.remove(0, end + 4);
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 3) {
        m_answered = true;
        respond(FixtureRoute::text("bad request line", 400));
        return false;
    }
    m_request.method = requestLine.at(0);
    m_request.target = requestLine.at(1);
    QByteArray path = m_request.target;
    const int query = path.indexOf('?');
    // The query is cut before decoding, so an encoded "%3F" stays part of the path instead of
    // starting a query.
    if (query >= 0)
        path.truncate(query);
    m_request.path = QByteArray::fromPercentEncoding(path);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        m_request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    m_headerDone = true;
    bool ok = true;
    const QByteArray length = m_request.header("Content-Length");
    // Without a Content-Length the body counts as empty and the request is complete at once, as
    // for a plain GET.
    m_expectBody = length.isEmpty() ? 0 : length.toLongLong(&ok);
    if (!ok || m_expectBody < 0 || m_expectBody > MaxBodyBytes) {
        m_answered = true;
        respond(FixtureRoute::text("bad body length", 413));
        return false;
    }
    return true;
}

void CFixtureConnection::handle()
{
    // Logged before any lookup or check, so requests answered with 403 or 404 show up in the log
    // too.
    m_fixture->record(m_request);
    FixtureRoute route;
    if (!m_fixture->findRoute(m_request.path, &route)) {
        bool needsCookie = false;
        const QString root = m_fixture->folder(&needsCookie);
        const QString relative = QString::fromUtf8(m_request.path);
        const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + relative);
        const QFileInfo info(candidate);
        const QString canonical = info.canonicalFilePath();
        // The canonical path has links and ".." resolved, so the prefix test sees the real
        // location. The added slash keeps a sibling such as "/tmp/rootB" from passing for
        // "/tmp/root". Root must itself be canonical for the prefix to match.
        if (root.isEmpty() || !info.isFile() || !canonical.startsWith(root + QLatin1Char('/'))) {
            respond(FixtureRoute::text("not found", 404));
            return;
        }
        route.filePath = canonical;
        route.requireCookie = needsCookie;
        if (canonical.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
            route.contentType = "application/xml";
    }
    if (route.requireCookie && !hasCookie(m_request.header("Cookie"), m_fixture->loginCookie())) {
        respond(FixtureRoute::text("login first", 403));
        return;
    }
    QList<QByteArray> extra;
    if (route.checkLogin) {
        if (!m_fixture->loginMatches(m_request.form())) {
            FixtureRoute refused = FixtureRoute::text("<html>wrong account</html>", 403);
            // A refused login waits as long as an accepted one would on this route.
            refused.delayMs = route.delayMs;
            respond(refused);
            return;
        }
        extra.append("Set-Cookie: " + m_fixture->loginSetCookie());
    }
    respond(route, extra);
}

void CFixtureConnection::respond(const FixtureRoute& route, const QList<QByteArray>& extraHeaders)
{
    m_route = route;
    m_extraHeaders = extraHeaders;
    if (!m_route.filePath.isEmpty()) {
        m_file.setFileName(m_route.filePath);
        if (!m_file.open(QIODevice::ReadOnly)) {
            m_route = FixtureRoute::text("cannot read", 500);
        }
    }
    // An open m_file marks a body streamed from disk; otherwise the bytes come from the route. The
    // size is fixed here and bounds all later steps.
    m_bodySize = m_file.isOpen() ? m_file.size() : m_route.body.size();
    if (m_route.delayMs > 0) {
        // Not even the status line is sent yet; onStepTimer() sends the head when the delay is
        // over.
        m_waiting = true;
        m_timer->start(m_route.delayMs);
        return;
    }
    sendHead();
    pump();
}

void CFixtureConnection::sendHead()
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(m_route.status) + ' ' + reasonPhrase(m_route.status) + "\r\n";
    head += "Server: tessaro-fixture\r\nConnection: close\r\n";
    head += "Content-Type: " + m_route.contentType + "\r\n";
    if (m_route.lengthMode == FixtureRoute::LengthExact)
        head += "Content-Length: " + QByteArray::number(m_bodySize) + "\r\n";
    else if (m_route.lengthMode == FixtureRoute::LengthWrong)
        head += "Content-Length: " + QByteArray::number(m_route.wrongLength) + "\r\n";
    if (m_route.acceptLength >= 0)
        head += "Accept-Length: " + QByteArray::number(m_route.acceptLength) + "\r\n";
    if (!m_route.contentDisposition.isEmpty())
        head += "Content-Disposition: " + m_route.contentDisposition + "\r\n";
    if (!m_route.location.isEmpty())
        head += "Location: " + m_route.location + "\r\n";
    for (const auto& h : m_route.headers)
        head += h.first + ": " + h.second + "\r\n";
    for (const QByteArray& line : m_extraHeaders)
        head += line + "\r\n";
    head += "\r\n";
    m_socket->write(head);
    m_headSent = true;
}

QByteArray CFixtureConnection::nextChunk(qint64 maxBytes)
{
    if (m_file.isOpen())
        return m_file.read(maxBytes);
    const QByteArray chunk = m_route.body.mid(int(m_sent), int(maxBytes));
    return chunk;
}

void CFixtureConnection::pump()
{
    while (!m_done && !m_waiting && m_socket->bytesToWrite() < WriteWindow) {
        if (m_sent >= m_bodySize) {
            finishBody();
            return;
        }
        // Checked before the pause, so with equal closeAfter and pauseAfter the connection closes
        // without stalling.
        if (m_route.closeAfter >= 0 && m_sent >= m_route.closeAfter) {
            finishBody();
            return;
        }
        if (!m_paused && m_route.pauseAfter >= 0 && m_sent >= m_route.pauseAfter) {
            // After the stall m_sent still equals pauseAfter, so without this flag the same pause
            // would start again.
            m_paused = true;
            // Set before flush(), which may emit bytesWritten and so re-enter pump(); the flag
            // makes that inner call return without sending.
            m_waiting = true;
            m_socket->flush();
            if (m_route.pauseMs >= 0)
                m_timer->start(m_route.pauseMs);
            return; // a negative pause stalls until the client closes the connection
        }
        qint64 step = m_route.chunkSize > 0 ? m_route.chunkSize : BlockSize;
        // The step is trimmed so that m_sent lands exactly on the next limit. With a body of
        // 1000000 bytes and pauseAfter 300000, the steps are 262144 and 37856, and the stall comes
        // at 300000.
        step = qMin(step, m_bodySize - m_sent);
        if (m_route.closeAfter >= 0)
            step = qMin(step, m_route.closeAfter - m_sent);
        if (!m_paused && m_route.pauseAfter >= 0)
            step = qMin(step, m_route.pauseAfter - m_sent);
        const QByteArray chunk = nextChunk(step);
        // A file that yields less than its size at the start ends the body early rather than
        // looping forever.
        if (chunk.isEmpty()) {
            finishBody();
            return;
        }
        m_socket->write(chunk);
        m_sent += chunk.size();
        m_fixture->countBodyBytes(chunk.size());
        // No wait follows the last piece: 250 bytes with chunkSize 100 go out as 100, 100 and 50
        // with two pauses.
        if (m_route.chunkSize > 0 && m_route.chunkIntervalMs > 0 && m_sent < m_bodySize) {
            m_waiting = true;
            m_socket->flush();
            m_timer->start(m_route.chunkIntervalMs);
            return;
        }
    }
}

void CFixtureConnection::finishBody()
{
    m_done = true;
    m_file.close();
    // Qt still writes out the queued bytes before closing; the disconnected signal then deletes
    // this object.
    m_socket->disconnectFromHost();
}

void CFixtureConnection::onBytesWritten()
{
    if (m_headSent)
        pump();
}

// One timer serves the initial delay, the stall and the trickle, since pump() never starts a
// second wait during one; m_headSent tells the delay from the others.
void CFixtureConnection::onStepTimer()
{
    m_waiting = false;
    if (!m_headSent)
        sendHead();
    pump();
}
