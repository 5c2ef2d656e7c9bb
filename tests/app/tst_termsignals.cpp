#include "app/termsignals.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <ctime>
#include <unistd.h>

// A termination signal reaches the GUI thread as a Qt signal instead of killing the process.
class TestTermSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalBecomesRequest_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalBecomesRequest()
    {
        QFETCH(int, sig);
        CTermSignals bridge;
        QVERIFY(bridge.install());
        QSignalSpy requested(&bridge, &CTermSignals::terminationRequested);
        ::raise(sig);
        ::raise(sig);
        QVERIFY(requested.wait(2000));
        // Two raises must give two requests, not one merged request; wait() returns at the first,
        // so the second is polled for.
        QTRY_COMPARE(requested.count(), 2);
        QCOMPARE(requested.at(0).at(0).toInt(), sig);
    }

    void oneOwnerAtATime()
    {
        CTermSignals first;
        QVERIFY(first.install());
        CTermSignals second;
        // The first object is still alive here, so install() must refuse.
        QVERIFY(!second.install());
    }

    // Before the program has anything to save, a signal ends it at once, and cleanly.
    void earlySignalEndsAtOnce_data() { signalBecomesRequest_data(); }

    void earlySignalEndsAtOnce()
    {
        QFETCH(int, sig);
        // A fresh process of this test (see main): the early handling is for the whole process.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TST_TERMSIGNALS_RAISE"), QString::number(sig));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    // Once the controller exists, signals wait for it, however early they came. Runs last: the
    // early handling stays for the rest of the process.
    void heldSignalsWaitForOwner()
    {
        QVERIFY(CTermSignals::installEarly());
        QVERIFY(!CTermSignals::installEarly());
        CTermSignals::holdRequests();
        ::raise(SIGTERM);
        ::raise(SIGHUP);
        CTermSignals bridge;
        QSignalSpy requested(&bridge, &CTermSignals::terminationRequested);
        QVERIFY(bridge.install());
        QVERIFY(requested.wait(2000));
        QTRY_COMPARE(requested.count(), 2);
        QCOMPARE(requested.at(0).at(0).toInt(), int(SIGTERM));
        QCOMPARE(requested.at(1).at(0).toInt(), int(SIGHUP));
    }
};

// With TST_TERMSIGNALS_RAISE set, the process only installs the early handling and raises that
// signal: it must end with 0 right there.
int main(int argc, char** argv)
{
    const int sig = qEnvironmentVariableIntValue("TST_TERMSIGNALS_RAISE");
    if (sig) {
        if (!CTermSignals::installEarly())
            return 2;
        ::raise(sig);
        // ThreadSanitizer runs the handler at the next blocking call, not inside raise.
        const timespec bound{5, 0};
        ::nanosleep(&bound, nullptr);
        return 3;
    }
    QCoreApplication app(argc, argv);
    TestTermSignals test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_termsignals.moc"
