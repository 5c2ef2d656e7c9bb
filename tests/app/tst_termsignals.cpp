#include "app/termsignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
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
        QTRY_COMPARE(requested.count(), 2);
        QCOMPARE(requested.at(0).at(0).toInt(), sig);
    }

    void oneOwnerAtATime()
    {
        CTermSignals first;
        QVERIFY(first.install());
        CTermSignals second;
        QVERIFY(!second.install());
    }

    // Before the program has anything to save, a signal ends it at once, and cleanly.
    void earlySignalEndsAtOnce_data() { signalBecomesRequest_data(); }

    void earlySignalEndsAtOnce()
    {
        QFETCH(int, sig);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (!CTermSignals::installEarly())
                ::_exit(2);
            ::raise(sig);
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status), qPrintable(QString("ended by signal %1").arg(WTERMSIG(status))));
        QCOMPARE(WEXITSTATUS(status), 0);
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

QTEST_MAIN(TestTermSignals)
#include "tst_termsignals.moc"
