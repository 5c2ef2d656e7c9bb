/*
 * Turns each accepted socket into a CFixtureConnection that is its child, which is how closeAll
 * finds those still open.
 */
#include "tests/testkit/fixtureserver.h"

#include "tests/testkit/fixtureconnection.h"

#include <QHostAddress>

CFixtureServer::CFixtureServer(CHttpFixture* fixture) : m_fixture(fixture) {}

bool CFixtureServer::listenLocal(quint16 port)
{
    return listen(QHostAddress::LocalHost, port);
}

void CFixtureServer::closeAll()
{
    // Listening ends first, so no new connection is accepted while the open ones are deleted.
    close();
    const auto connections = findChildren<CFixtureConnection*>();
    for (CFixtureConnection* connection : connections)
        delete connection;
}

void CFixtureServer::incomingConnection(qintptr socketDescriptor)
{
    new CFixtureConnection(m_fixture, socketDescriptor, this);
}
