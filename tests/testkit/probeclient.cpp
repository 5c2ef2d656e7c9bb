/*
 * Sends one line of text over a local socket and reads one line of JSON back, blocking throughout.
 * The connection opens on demand and is kept for later requests; a failed write or a time-out
 * drops it. The other queries go through request() and pick fields from its object, so a failure
 * reaches them as an empty object.
 */
#include "tests/testkit/probeclient.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>

CProbeClient::CProbeClient(const QString& socketPath) : m_path(socketPath) {}

CProbeClient::~CProbeClient() = default;

bool CProbeClient::connectSocket(int timeoutMs)
{
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    // Replaces a socket that never connected or has lost its peer.
    m_socket = std::make_unique<QLocalSocket>();
    m_socket->connectToServer(m_path);
    return m_socket->waitForConnected(timeoutMs);
}

QJsonObject CProbeClient::request(const QString& line, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    if (!connectSocket(timeoutMs))
        return QJsonObject();
    m_socket->write(line.toUtf8() + '\n');
    if (!m_socket->waitForBytesWritten(timeoutMs)) {
        m_socket.reset();
        return QJsonObject();
    }
    while (!m_socket->canReadLine()) {
        // The clock started before connecting: with a limit of 5000 ms and 1200 ms gone, this wait
        // gets at most 3800 ms.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !m_socket->waitForReadyRead(int(left))) {
            // A late answer must not be taken for the next request's.
            m_socket.reset();
            return QJsonObject();
        }
    }
    // A line that is not a JSON object gives an empty object, just like a time-out.
    return QJsonDocument::fromJson(m_socket->readLine()).object();
}

qint64 CProbeClient::ping(int timeoutMs)
{
    // JSON numbers are doubles; a missing "pid" reads as 0.
    return qint64(request(QStringLiteral("ping"), timeoutMs).value(QStringLiteral("pid")).toDouble());
}

QJsonObject CProbeClient::find(const QString& path)
{
    return request(QStringLiteral("find ") + path);
}

QList<QJsonObject> CProbeClient::windows()
{
    QList<QJsonObject> list;
    const QJsonArray all = request(QStringLiteral("windows")).value(QStringLiteral("windows")).toArray();
    for (const QJsonValue& w : all)
        list << w.toObject();
    return list;
}

QRect CProbeClient::rectOf(const QJsonObject& widget)
{
    return QRect(widget.value(QStringLiteral("x")).toInt(), widget.value(QStringLiteral("y")).toInt(),
                 widget.value(QStringLiteral("width")).toInt(),
                 widget.value(QStringLiteral("height")).toInt());
}
