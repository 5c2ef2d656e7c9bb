// The program beside the desktop: a second start brings back the hidden window, the tray flag
// with and without a tray, the tray menu's Exit and the termination signals, each ending with
// the run log written.

#include "tests/testkit/e2eapp.h"
#include "tests/testkit/testfiles.h"
#include "tests/testkit/trayhost.h"
#include "tests/testkit/xserver.h"

#include <QJsonArray>
#include <QProcess>
#include <QScopedPointer>
#include <QtTest>

#include <csignal>

class TestShell : public QObject
{
    Q_OBJECT

private:
    CXServer m_x;

    // Started, its start-up done and its tray icon shown where there is a tray.
    static qint64 startAndSettle(CE2eApp& app, const QStringList& arguments = {})
    {
        app.start(arguments);
        const qint64 pid = app.waitForProbe();
        if (pid && !app.waitForLine("Task finish(type: '1'"))
            return 0;
        return pid;
    }

    // The run log holds every line logged, the last ones the close sequence's.
    static void checkRunLog(CE2eApp& app)
    {
        const QStringList runLogs = app.runLogs();
        QCOMPARE(runLogs.size(), 1);
        const QByteArray runLog = CTestFiles::read(app.workDir() + "/" + runLogs.first());
        QCOMPARE(runLog, (app.logLines().join('\n') + '\n').toLatin1());
        QVERIFY(runLog.contains("[Main][!]Trigger Main Wnd Close Timer!!\n"));
        QVERIFY(runLog.contains("[Main][!]Try Stop Thread and Close Main Wnd...!!\n"));
        // The settings were saved on the way out.
        QVERIFY(CTestFiles::read(app.appDir() + "/Resources/ini/language.ini").contains("language=English"));
    }

private slots:
    void initTestCase() { QVERIFY2(m_x.start(), qPrintable(m_x.errorString())); }

    void secondStartRaisesHiddenWindow()
    {
        // With a tray to bring it back, the title bar's close button hides the window.
        CTrayHost tray(m_x);
        QVERIFY2(tray.start(), qPrintable(tray.errorString()));
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        const qint64 pid = startAndSettle(app);
        QVERIFY(pid);
        E2E_VERIFY(app.mainWindow().mapped);

        QVERIFY(app.waitForTrayIcon().isValid());
        QVERIFY(app.clickWidget(".btn-title-close"));
        E2E_VERIFY(!app.mainWindow().mapped);
        QVERIFY(!app.probe().find("CWindow").value("visible").toBool());
        app.screenshot("hidden");

        QProcess second;
        QProcessEnvironment env = app.process()->processEnvironment();
        second.setProcessEnvironment(env);
        second.start(app.appDir() + "/Tessaro", QStringList());
        QVERIFY(second.waitForFinished(CE2eApp::WaitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        E2E_VERIFY(app.mainWindow().mapped);
        const QJsonObject window = app.probe().find("CWindow");
        QVERIFY(window.value("visible").toBool());
        QVERIFY(!window.value("minimized").toBool());
        QCOMPARE(app.probe().ping(), pid);
        app.screenshot("raised");
    }

    void systemTrayWithTray()
    {
        CTrayHost tray(m_x);
        QVERIFY2(tray.start(), qPrintable(tray.errorString()));
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        const qint64 pid = startAndSettle(app, {"--SYSTEMTRAY"});
        QVERIFY(pid);
        const QRect icon = app.waitForTrayIcon();
        QVERIFY(icon.isValid());
        QVERIFY(!app.probe().find("CWindow").value("visible").toBool());
        QVERIFY(!app.mainWindow().mapped);
        app.screenshot("tray-only");

        // One click on the tray icon shows the window, the next hides it again. The two are apart
        // by more than the double-click distance, so they are never taken for a double click.
        const QPoint offset(0, icon.height() / 4);
        QVERIFY(app.input().click(icon.center() - offset));
        E2E_VERIFY(app.mainWindow().mapped);
        QVERIFY(app.probe().find("CWindow").value("visible").toBool());
        app.screenshot("shown-from-tray");
        QVERIFY(app.input().click(icon.center() + offset));
        E2E_VERIFY(!app.mainWindow().mapped);
        QCOMPARE(app.countLines("No system tray is available"), 0);
    }

    void systemTrayWithoutTray()
    {
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        const qint64 pid = startAndSettle(app, {"--systemTray"});
        QVERIFY(pid);
        // Reachable all the same: on the screen, minimised.
        QVERIFY(app.waitForLine("[Main][!]No system tray is available; the window starts minimised"));
        E2E_VERIFY(app.mainWindow().id != 0);
        QVERIFY(app.mainWindow().iconic);
        const QJsonObject window = app.probe().find("CWindow");
        QVERIFY(window.value("visible").toBool());
        QVERIFY(window.value("minimized").toBool());
    }

    void exitFromTrayMenu()
    {
        CTrayHost tray(m_x);
        QVERIFY2(tray.start(), qPrintable(tray.errorString()));
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        const qint64 pid = startAndSettle(app);
        QVERIFY(pid);
        const QRect icon = app.waitForTrayIcon();
        QVERIFY(icon.isValid());

        QVERIFY(app.input().click(icon, 3));
        const QJsonObject menu = app.waitForWidget("QMenu");
        const QJsonArray actions = menu.value("actions").toArray();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.at(0).toObject().value("text").toString(), QStringLiteral("Exit"));
        app.screenshot("tray-menu");
        // Readable: the text stands out from the menu's background (the icon left of it is not
        // measured).
        const QRect exit = CProbeClient::rectOf(actions.at(0).toObject());
        const QRect text = exit.adjusted(exit.width() / 3, 0, 0, 0);
        QVERIFY2(m_x.contrastIn(text) >= 4.5, qPrintable(QString::number(m_x.contrastIn(text))));
        QVERIFY(app.input().click(CProbeClient::rectOf(actions.at(0).toObject())));

        QVERIFY(app.waitForExit());
        QCOMPARE(app.process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process()->exitCode(), 0);
        checkRunLog(app);
    }

    void terminationSignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void terminationSignal()
    {
        QFETCH(int, signalNumber);
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        const qint64 pid = startAndSettle(app);
        QVERIFY(pid);
        QVERIFY(::kill(pid_t(pid), signalNumber) == 0);
        QVERIFY(app.waitForExit());
        QCOMPARE(app.process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process()->exitCode(), 0);
        QCOMPARE(app.countLines(QStringLiteral("[Main][!]Signal %1 received; closing").arg(signalNumber)), 1);
        checkRunLog(app);
    }

    // A signal before the event loop runs: while Qt loads, nothing is there yet and the program
    // just ends; once the window shows, the signal waits for the close sequence.
    void terminationSignalEarly_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("controller");
        QTest::newRow("while Qt loads") << "load" << false;
        QTest::newRow("as the window shows") << "show" << true;
    }

    void terminationSignalEarly()
    {
        QFETCH(QString, when);
        QFETCH(bool, controller);
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        qputenv("TESSARO_PROBE_RAISE", QStringLiteral("%1@%2").arg(SIGTERM).arg(when).toLatin1());
        app.start();
        qunsetenv("TESSARO_PROBE_RAISE");
        QVERIFY(app.waitForExit());
        QCOMPARE(app.process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process()->exitCode(), 0);
        if (controller) {
            QCOMPARE(app.countLines(QStringLiteral("[Main][!]Signal %1 received; closing").arg(SIGTERM)), 1);
            checkRunLog(app);
        } else {
            QCOMPARE(app.logLines(), QStringList());
            QCOMPARE(app.runLogs(), QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(TestShell)
#include "tst_shell.moc"
