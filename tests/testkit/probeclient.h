#pragma once

// The test's side of the widget probe (tests/e2e/probe/widgetprobe.h): asks the running program
// about its widgets over the probe's local socket.
//
// Threading: use from one thread; each request blocks until the answer or the time-out.

#include <QJsonObject>
#include <QRect>
#include <QString>

#include <memory>

class QLocalSocket;

class CProbeClient
{
public:
    explicit CProbeClient(const QString& socketPath);
    ~CProbeClient();

    // The answer to one request line; empty when the program does not answer within timeoutMs
    // (it is not running, not yet listening, or its GUI thread does not get back to its event loop).
    QJsonObject request(const QString& line, int timeoutMs = 5000);
    // The program's process id when it answers, else 0.
    qint64 ping(int timeoutMs = 5000);
    // The widget at that path (see the probe's "find"); {"found": false} when there is none.
    QJsonObject find(const QString& path);
    // Every top-level widget.
    QList<QJsonObject> windows();

    static QRect rectOf(const QJsonObject& widget);

private:
    bool connectSocket(int timeoutMs);

    QString m_path;
    std::unique_ptr<QLocalSocket> m_socket;
};
