// Runs the built program: single instance, recovery of a stale channel, crash.log on a crash.

#include "tests/testkit/testappfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QtTest>

#include <csignal>
#include <vector>

#include <sys/stat.h>

namespace {

// Upper bound for waits on a program, not a delay: the polling checks end as soon as their
// condition holds, so the full 30 seconds pass only when a test is failing.
const int kStartMs = 30000;

// True once a connection is made; nothing is sent or read. Whoever listens on the name satisfies
// it, so it can't tell the program from another listener. Each call opens a connection of its own,
// dropped on return.
bool answers(const QString& channel)
{
    QLocalSocket socket;
    socket.connectToServer(channel);
    return socket.waitForConnected(200);
}

// Log lines the program printed ("[source][type]message"), in order.
QStringList logLinesIn(const QByteArray& output)
{
    // Anchored at the line start, with exactly one character as the type: "[Main][!]text" counts,
    // a Qt warning without the prefix does not.
    static const QRegularExpression logLine(QStringLiteral("^\\[(Main|Download|Install|Device)\\]\\[.\\]"));
    QStringList lines;
    const QStringList all = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
    for (const QString& line : all) {
        if (logLine.match(line).hasMatch())
            lines << line;
    }
    return lines;
}

// Ends its process when the scope is left. A failing QVERIFY or QCOMPARE returns from the test at
// once, so cleanup written at the end of a test would be skipped.
struct Running
{
    QScopedPointer<QProcess> process;
    ~Running()
    {
        // The pointer is still null if a test fails before its reset() call, and
        // startedTogetherLeaveOne creates all its elements before any process.
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

} // namespace

// Each test makes its own CTestAppFolder and takes the channel's path from that folder's
// runtimeDir(), then judges the program from outside: by exit code, stderr, the channel and files
// on disk.
class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void secondStartExits_data();
    void secondStartExits();
    void staleChannelRecovered();
    void startedTogetherLeaveOne();
    void foreignListenerDoesNotBlock();
    void crashWritesLog();
    void startsWithBadResources_data();
    void startsWithBadResources();
};

void TestProgram::secondStartExits_data()
{
    QTest::addColumn<QStringList>("secondArguments");
    QTest::newRow("plain") << QStringList();
    QTest::newRow("tray flag") << QStringList{"--systemTray"};
}

void TestProgram::secondStartExits()
{
    QFETCH(QStringList, secondArguments);
    CTestAppFolder folder;
    QVERIFY(folder.isValid());
    const QString channel = folder.runtimeDir() + "/Tessaro";

    Running first;
    first.process.reset(folder.start());
    QVERIFY(first.process->waitForStarted(kStartMs));
    // The second start has to wait until the first answers; otherwise the two would race and
    // either could be the one that stays.
    QTRY_VERIFY_WITH_TIMEOUT(answers(channel), kStartMs);

    QScopedPointer<QProcess> second(folder.start(secondArguments));
    QVERIFY(second->waitForFinished(kStartMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    // The second start made nothing of its own: no style sheet, no log.
    const QByteArray secondOutput = second->readAllStandardError();
    QCOMPARE(logLinesIn(secondOutput), QStringList());
    // Checked apart from the log lines, as logLinesIn drops output that has no log prefix.
    QVERIFY(!secondOutput.contains("refreashStyleSheet"));
    QCOMPARE(first.process->state(), QProcess::Running);
}

void TestProgram::staleChannelRecovered()
{
    CTestAppFolder folder;
    QVERIFY(folder.isValid());
    const QString channel = folder.runtimeDir() + "/Tessaro";

    {
        Running killed;
        killed.process.reset(folder.start());
        QTRY_VERIFY_WITH_TIMEOUT(answers(channel), kStartMs);
        // kill() sends SIGKILL, which a process can't handle, so the program gets no chance to
        // remove its channel.
        killed.process->kill();
        QVERIFY(killed.process->waitForFinished(kStartMs));
    }
    // The killed instance left its channel behind, and nobody answers on it.
    QVERIFY(QFileInfo::exists(channel));
    // On Unix the channel is a socket file, which outlives its listener: the name exists while a
    // connect to it is refused.
    QVERIFY(!answers(channel));

    Running first;
    first.process.reset(folder.start());
    QTRY_VERIFY_WITH_TIMEOUT(answers(channel), kStartMs);
    QScopedPointer<QProcess> second(folder.start());
    QVERIFY(second->waitForFinished(kStartMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first.process->state(), QProcess::Running);
}

// A double-click, or autostart and a click: one program, whichever start wins.
void TestProgram::startedTogetherLeaveOne()
{
    CTestAppFolder folder;
    QVERIFY(folder.isValid());
    const QString channel = folder.runtimeDir() + "/Tessaro";
    const int count = 20;
    // Sized up front because Running can't be copied or moved: its QScopedPointer forbids copying,
    // so the vector could not grow later.
    std::vector<Running> programs(count);
    for (Running& program : programs)
        program.process.reset(folder.start());

    // QProcess updates its state while events are handled. The polling macro below runs the event
    // loop between calls, so the count can rise from one call to the next.
    auto ended = [&] {
        int n = 0;
        for (const Running& program : programs)
            n += program.process->state() == QProcess::NotRunning ? 1 : 0;
        return n;
    };
    // Of 20 starts exactly 19 must end. Fewer means two instances live side by side; 20 means that
    // none stayed.
    QTRY_COMPARE_WITH_TIMEOUT(ended(), count - 1, kStartMs);
    for (const Running& program : programs) {
        if (program.process->state() != QProcess::NotRunning)
            continue;
        QCOMPARE(program.process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process->exitCode(), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(answers(channel), kStartMs);
    // Counted again after the channel answers, to catch a survivor that ended, or was already
    // ending, in the meantime.
    QCOMPARE(ended(), count - 1);
    // The instance holds the lock beside the channel, which only this user may open.
    struct stat st;
    // lstat looks at the entry itself, so a link at the lock's name would show the link's own mode
    // and not that of its target.
    QCOMPARE(::lstat(QFile::encodeName(channel + ".lock").constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

// A process that accepts on the channel's name and never answers is no instance.
void TestProgram::foreignListenerDoesNotBlock()
{
    CTestAppFolder folder;
    QVERIFY(folder.isValid());
    const QString channel = folder.runtimeDir() + "/Tessaro";
    QLocalServer foreign;
    // Listens before the program starts, so the name is already taken when the program comes to
    // it.
    QVERIFY(foreign.listen(channel));

    Running first;
    first.process.reset(folder.start());
    QByteArray output;
    // A log line serves as the sign of life here: answers() would succeed on the foreign listener
    // and leave a connection that the last check counts. Each poll first appends what is new,
    // since reading drains the pipe, then tests everything so far.
    QTRY_VERIFY_WITH_TIMEOUT((output += first.process->readAllStandardError(), !logLinesIn(output).isEmpty()),
                             kStartMs);
    QCOMPARE(first.process->state(), QProcess::Running);
    // Later starts reach the program, not the listener.
    QScopedPointer<QProcess> second(folder.start());
    QVERIFY(second->waitForFinished(kStartMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first.process->state(), QProcess::Running);
    // Nothing here takes connections off the listener, so one it had accepted would still be
    // pending.
    QVERIFY(!foreign.hasPendingConnections());
}

void TestProgram::crashWritesLog()
{
    CTestAppFolder folder;
    QVERIFY(folder.isValid());
    // A missing local app.xml makes the start log a line.
    QVERIFY(QFile::remove(folder.appDir() + "/Resources/configs/app.xml"));
    const QString channel = folder.runtimeDir() + "/Tessaro";

    Running program;
    program.process.reset(folder.start());
    QByteArray output;
    // Both conditions are needed: the program is up, and at least one line is logged, so the
    // comparison with crash.log is not between empty logs.
    QTRY_VERIFY_WITH_TIMEOUT((output += program.process->readAllStandardError(),
                              answers(channel) && !logLinesIn(output).isEmpty()),
                             kStartMs);

    ::kill(pid_t(program.process->processId()), SIGSEGV);
    QVERIFY(program.process->waitForFinished(kStartMs));
    QCOMPARE(program.process->exitStatus(), QProcess::CrashExit);
    // For a crashed process on Unix, QProcess gives the signal's number as the exit code. The
    // program must therefore still die of SIGSEGV after writing its log, not exit normally.
    QCOMPARE(program.process->exitCode(), int(SIGSEGV));
    // Every line logged up to the crash, also those of workers still starting up.
    output += program.process->readAllStandardError();
    // Parsed only now, from all the bytes together, so a line split between two reads is whole
    // again.
    const QStringList logged = logLinesIn(output);

    QFile crashLog(folder.workDir() + "/crash.log");
    QVERIFY(crashLog.open(QIODevice::ReadOnly));
    // Byte for byte: the same lines in the same order, each ended by a line break, so lines a and
    // b give "a\nb\n".
    QCOMPARE(crashLog.readAll(), (logged.join('\n') + '\n').toLatin1());
}

void TestProgram::startsWithBadResources_data()
{
    QTest::addColumn<QString>("file"); // below Resources/
    QTest::addColumn<QByteArray>("content");

    // The length is explicit because the data starts with a zero byte, where the constructor
    // without a length would stop. The 12 bytes are the 11 written ones and the literal's closing
    // zero.
    QTest::newRow("app.xml not XML") << "configs/app.xml" << QByteArray("\x00\xff<<not xml", 12);
    QTest::newRow("app.xml wrong root") << "configs/app.xml" << QByteArray("<other><file/></other>");
    QTest::newRow("app.xml huge") << "configs/app.xml" << QByteArray(8 * 1024 * 1024, '<');
    QTest::newRow("language file empty") << "languages/English.xml" << QByteArray();
    QTest::newRow("language file huge") << "languages/English.xml"
                                        << "<language>" + QByteArray(8 * 1024 * 1024, 'x') + "</language>";
    QTest::newRow("language.ini garbage") << "ini/language.ini" << QByteArray("[Global\n=\n\xff\xfe[[x]]\nk");
    QTest::newRow("language.ini names a missing language")
        << "ini/language.ini" << QByteArray("[Global]\nlanguage=../../etc/passwd\n");
}

void TestProgram::startsWithBadResources()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    CTestAppFolder folder;
    QVERIFY(folder.isValid());
    {
        // The block closes the file, and so flushes it, before the program starts; otherwise the
        // program could read it empty or cut short.
        QFile target(folder.appDir() + "/Resources/" + file);
        QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        target.write(content);
    }
    const QString channel = folder.runtimeDir() + "/Tessaro";
    Running program;
    program.process.reset(folder.start());
    QTRY_VERIFY_WITH_TIMEOUT(answers(channel), kStartMs);
    QCOMPARE(program.process->state(), QProcess::Running);
}

// The test itself needs no display, only the event loop of a QCoreApplication for its processes
// and sockets.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
