// Quitting while the update server stalls: a termination signal during the start-up app.xml
// fetch or during the package download ends the program within moments, whatever the server
// does, with its run log written and no partial file left.

#include "tests/testkit/e2eapp.h"
#include "tests/testkit/httpfixture.h"
#include "tests/testkit/testfiles.h"
#include "tests/testkit/xserver.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

const QString NewVersion = QStringLiteral("1.2.0");
const QString PackageName = QStringLiteral("Tessaro-1.2.0.7z");
const QByteArray PackageRoute = "/Tessaro-1.2.0.7z";

} // namespace

class TestStall : public QObject
{
    Q_OBJECT

private:
    CXServer m_x;
    CHttpFixture m_server;

    // The user opens the Settings page and clicks Update.
    static void clickUpdate(CE2eApp& app)
    {
        // The Settings tab is the fourth.
        QVERIFY(app.chooseTab("tvwMain", 3));
        QVERIFY(app.clickWidget("btnUpdate"));
    }

    // Files below the work folder whose name starts with prefix.
    static QStringList filesNamed(const QString& dir, const QString& prefix)
    {
        QStringList found;
        QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (it.fileName().startsWith(prefix))
                found.append(it.filePath());
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_x.start(), qPrintable(m_x.errorString()));
        QVERIFY(m_server.start());
    }

    void quitWhileServerStalls_data()
    {
        QTest::addColumn<bool>("package"); // else the start-up app.xml fetch stalls
        QTest::addColumn<bool>("drip");    // a byte every 2 s, else headers and then nothing
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("app.xml, headers then nothing, SIGTERM") << false << false << int(SIGTERM);
        QTest::newRow("app.xml, a byte every 2 s, SIGINT") << false << true << int(SIGINT);
        QTest::newRow("package, headers then nothing, SIGTERM") << true << false << int(SIGTERM);
        QTest::newRow("package, a byte every 2 s, SIGINT") << true << true << int(SIGINT);
    }

    void quitWhileServerStalls()
    {
        QFETCH(bool, package);
        QFETCH(bool, drip);
        QFETCH(int, signalNumber);
        // Bounded: the server goes on by itself after a minute.
        FixtureRoute stalled;
        stalled.body = QByteArray(30, 'd');
        if (drip) {
            stalled.chunkSize = 1;
            stalled.chunkIntervalMs = 2000;
        } else {
            stalled.pauseAfter = 0;
            stalled.pauseMs = 60000;
        }
        const QByteArray route = package ? PackageRoute : QByteArray("/app.xml");
        if (package) {
            m_server.setRoute("/app.xml", FixtureRoute::text(CE2eApp::serverAppXml(
                                              NewVersion, PackageName, m_server.url(PackageRoute))));
            m_server.setRoute(PackageRoute, stalled);
        } else {
            m_server.setRoute("/app.xml", stalled);
        }
        m_server.clearRequests();
        const qint64 sentBefore = m_server.bodyBytesSent();

        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        QVERIFY(app.writeLocalAppXml(m_server.url("/app.xml")));
        app.start();
        const qint64 pid = app.waitForProbe();
        QVERIFY(pid);
        if (package) {
            QVERIFY(app.waitForLine("Task finish(type: '1', ret: '1')!"));
            clickUpdate(app);
        }
        E2E_COMPARE(m_server.requests(route).size(), 1);
        if (drip)
            E2E_VERIFY(m_server.bodyBytesSent() > sentBefore);

        QElapsedTimer clock;
        clock.start();
        QVERIFY(::kill(pid_t(pid), signalNumber) == 0);
        QVERIFY(app.waitForExit());
        // The bound is 3 s; the margin is for a sanitizer build on a loaded machine.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(app.process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process()->exitCode(), 0);
        QCOMPARE(app.countLines(QStringLiteral("[Main][!]Signal %1 received; closing").arg(signalNumber)), 1);
        QVERIFY(app.countLines("Try Stop Thread and Close Main Wnd...!!") < 30);

        const QStringList runLogs = app.runLogs();
        QCOMPARE(runLogs.size(), 1);
        const QByteArray runLog = CTestFiles::read(app.workDir() + "/" + runLogs.first());
        QCOMPARE(runLog, (app.logLines().join('\n') + '\n').toLatin1());
        QVERIFY(runLog.contains("[Main][!]Trigger Main Wnd Close Timer!!\n"));
        QVERIFY(filesNamed(app.workDir(), package ? PackageName : QStringLiteral("app.xml")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStall)
#include "tst_stall.moc"
