/*
 * Fills the log with numbered lines and checks which of them survive. Each data row gives the
 * lines appended, the lines dropped and the marker text; from these the test builds its own
 * expected list and compares it with the lines in memory and with both written files. CLog's state
 * belongs to the whole process, so it has to be emptied between runs.
 */
#include "core/log.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The in-memory log keeps its start and its most recent lines; the run log and crash.log show
// how many were dropped in between.
class TestLog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before every data row too, so each row counts from zero.
    void init() { CLog::clear(); }
    void cleanupTestCase() { CLog::clear(); }

    void keepsStartAndEnd_data();
    void keepsStartAndEnd();
    void clearStartsAgain();
};

void TestLog::keepsStartAndEnd_data()
{
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<QString>("droppedLine"); // empty: none

    QTest::newRow("a few") << 10 << 0 << QString();
    QTest::newRow("the head exactly") << CLog::HeadLines << 0 << QString();
    QTest::newRow("the limit exactly") << CLog::LineLimit << 0 << QString();
    QTest::newRow("one over") << CLog::LineLimit + 1 << 1 << "[Main][!]1 log lines dropped here";
    QTest::newRow("a long run") << CLog::LineLimit + 123456 << 123456
                                << "[Main][!]123456 log lines dropped here";
}

void TestLog::keepsStartAndEnd()
{
    QFETCH(int, appended);
    QFETCH(int, dropped);
    QFETCH(QString, droppedLine);
    for (int i = 0; i < appended; ++i)
        CLog::append(QString::number(i));

    QStringList expected;
    for (int i = 0; i < qMin(appended, CLog::HeadLines); ++i)
        expected << QString::number(i);
    if (!droppedLine.isEmpty())
        expected << droppedLine;
    // The tail resumes after the gap. With one line too many, number HeadLines is missing and the
    // tail starts at HeadLines + 1; with nothing dropped it follows the head directly.
    for (int i = qMax(CLog::HeadLines, CLog::HeadLines + dropped); i < appended; ++i)
        expected << QString::number(i);

    const QStringList lines = CLog::lines();
    QCOMPARE(lines.size(), expected.size());
    QCOMPARE(lines, expected);
    QCOMPARE(CLog::droppedLines(), qint64(dropped));
    // The extra one is the marker, which comes on top of the LineLimit lines kept.
    QVERIFY(lines.size() <= CLog::LineLimit + 1);
    if (appended > 0)
        QCOMPARE(lines.first(), QString("0"));
    QCOMPARE(lines.last(), QString::number(appended - 1));

    // The run log and crash.log hold the same lines.
    const QByteArray bytes = (expected.join('\n') + '\n').toLatin1();
    QTemporaryDir dir;
    QVERIFY(CLog::writeFile(dir.path() + "/run.log"));
    QFile runLog(dir.path() + "/run.log");
    QVERIFY(runLog.open(QIODevice::ReadOnly));
    QCOMPARE(runLog.readAll(), bytes);
    QFile crashLog(dir.path() + "/crash.log");
    QVERIFY(crashLog.open(QIODevice::WriteOnly));
    // Takes a bare descriptor, so the QFile must stay open until the call returns.
    CLog::writeToDescriptor(crashLog.handle());
    crashLog.close();
    QVERIFY(crashLog.open(QIODevice::ReadOnly));
    QCOMPARE(crashLog.readAll(), bytes);
}

void TestLog::clearStartsAgain()
{
    for (int i = 0; i < CLog::LineLimit + 5; ++i)
        CLog::append(QStringLiteral("old"));
    // Cleared after an overflow, so a leftover drop count or marker would show up below.
    CLog::clear();
    CLog::append(QStringLiteral("new"));
    QCOMPARE(CLog::lines(), QStringList{"new"});
    QCOMPARE(CLog::droppedLines(), qint64(0));
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
