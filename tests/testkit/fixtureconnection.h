#pragma once

// One client connection of the HTTP fixture: reads one request, answers it as its route says
// and closes. Lives on the fixture's thread; deletes itself when the socket is gone.

#include "tests/testkit/httpfixture.h"

#include <QFile>
#include <QObject>

class QTcpSocket;
class QTimer;

class CFixtureConnection : public QObject
{
    Q_OBJECT

public:
    CFixtureConnection(CHttpFixture* fixture, qintptr socketDescriptor, QObject* parent);

private slots:
    void onReadyRead();
    void onBytesWritten();
    void onStepTimer();

private:
    bool parseHeader();
    void handle();
    void respond(const FixtureRoute& route, const QList<QByteArray>& extraHeaders = {});
    void sendHead();
    void pump();
    QByteArray nextChunk(qint64 maxBytes);
    void finishBody();

    CHttpFixture* m_fixture;
    QTcpSocket* m_socket;
    QTimer* m_timer;
    QByteArray m_in;
    FixtureRequest m_request;
    bool m_headerDone = false;
    qint64 m_expectBody = 0;
    bool m_answered = false;

    FixtureRoute m_route;
    QList<QByteArray> m_extraHeaders;
    QFile m_file;
    qint64 m_bodySize = 0;
    qint64 m_sent = 0;
    bool m_headSent = false;
    bool m_paused = false;  // stall reached (once)
    bool m_waiting = false; // a timer step is due
    bool m_done = false;
};
