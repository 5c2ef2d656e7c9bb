/*
 * Runs trayer as a child process on the display of a CXServer and judges readiness through that
 * server's xcb connection, not through anything trayer prints. The server must be started before
 * start() is called, because its display name goes into the child's environment, and it must
 * outlive this object, which holds only a reference to it. A failed start() leaves the reason in
 * m_error.
 */
#include "tests/testkit/trayhost.h"

#include "tests/testkit/xserver.h"

#include <QElapsedTimer>
#include <QThread>

namespace {
// Limits the launch and the wait for the selection separately, so start() can take about twice
// this long.
constexpr int StartMs = 15000;
}

CTrayHost::CTrayHost(CXServer& server) : m_server(server) {}

CTrayHost::~CTrayHost()
{
    stop();
}

bool CTrayHost::start()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_server.display());
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    CXServer::startTied(m_process, QStringLiteral("trayer"),
                        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                         QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                         QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"),
                         QStringLiteral("false"), QStringLiteral("--SetPartialStrut"),
                         QStringLiteral("false")});
    // The process launched here is setpriv, so a missing trayer passes this check and shows up as
    // an early exit in the loop below.
    if (!m_process.waitForStarted(StartMs)) {
        m_error = QStringLiteral("trayer does not start: %1").arg(m_process.errorString());
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < StartMs) {
        if (m_server.selectionOwned("_NET_SYSTEM_TRAY_S0"))
            return true;
        if (m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("trayer ended with %1").arg(m_process.exitCode());
            return false;
        }
        QThread::msleep(20);
    }
    m_error = QStringLiteral("trayer did not take the tray selection");
    return false;
}

void CTrayHost::stop()
{
    // Lets the destructor follow an explicit stop() without doing anything more.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
