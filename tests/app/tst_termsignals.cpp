/*
 * Raises termination signals in this very process and checks that an installed CTermSignals turns
 * them into terminationRequested, and that only one object can be installed at a time.
 */
#include "app/termsignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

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
};

QTEST_MAIN(TestTermSignals)
#include "tst_termsignals.moc"
