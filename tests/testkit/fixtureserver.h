#pragma once

// The listening side of CHttpFixture; lives on the fixture's own thread.

#include <QTcpServer>

class CHttpFixture;

class CFixtureServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit CFixtureServer(CHttpFixture* fixture);

public slots:
    // Called through a blocking queued connection from the thread that starts the fixture.
    bool listenLocal(quint16 port);
    void closeAll();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    CHttpFixture* m_fixture;
};
