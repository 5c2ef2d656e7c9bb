/*
 * Starts small shell scripts through runProcess and CCmdLine and checks what comes back: output,
 * exit code, arguments and start failures. Each script is written to a temporary folder first, and
 * its output reaches the test through a callback whose return value says whether to go on reading.
 * Where the script's own view matters, it prints its arguments or leaves files that the test reads
 * afterwards. The result of starting a program and the program's exit code are separate values
 * throughout.
 */
#include "support/cmdline.h"
#include "support/processrunner.h"
#include "tests/testkit/fakeprogram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <signal.h>

using TestKit::writeScript;

class TestProcessRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsEverything_data();
    void readsEverything();
    void argumentsArriveUnchanged_data();
    void argumentsArriveUnchanged();
    void earlyStopLeavesTheChild_data();
    void earlyStopLeavesTheChild();
    void cannotStart_data();
    void cannotStart();
    void commandTextForTheLog();
    void cmdLineBuilds_data();
    void cmdLineBuilds();

private:
    QTemporaryDir m_dir;
};

void TestProcessRunner::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Sums up the chunks of one run. terminated starts true and stays false once a single chunk lacks
// its closing NUL.
struct Collected
{
    QByteArray bytes;
    int chunks = 0;
    int largest = 0;
    bool terminated = true;
};

// The callback keeps a reference to c, so c must outlive the run. It returns true each time to
// keep the reading going.
static OutputCallback collector(Collected& c)
{
    return [&c](const QByteArray& chunk) {
        c.bytes += chunk;
        ++c.chunks;
        c.largest = qMax(c.largest, chunk.size());
        // Reads the byte just past the chunk, which has to be a NUL so that a callback may treat
        // the data as a C string.
        c.terminated = c.terminated && chunk.constData()[chunk.size()] == '\0';
        return true;
    };
}

void TestProcessRunner::readsEverything_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("exitCode");

    QByteArray big;
    // The numbers 0 to 19999 with their newlines make 108,890 bytes: 20 + 270 + 3,600 + 45,000 +
    // 60,000 for one to five digits.
    for (int i = 0; i < 20000; ++i)
        big += QByteArray::number(i) + '\n';
    QTest::newRow("long output in chunks")
        << QByteArray("i=0; while [ $i -lt 20000 ]; do echo $i; i=$((i+1)); done") << big << 0;
    QTest::newRow("stdout and stderr on one stream")
        << QByteArray("echo out; echo err >&2; echo out2") << QByteArray("out\nerr\nout2\n") << 0;
    // cat returns at once only if it meets end of file. With an open, silent input the script
    // would hang before "done".
    QTest::newRow("standard input is empty") << QByteArray("cat; echo done") << QByteArray("done\n") << 0;
    QTest::newRow("exit code") << QByteArray("printf x; exit 7") << QByteArray("x") << 7;
    QTest::newRow("no output") << QByteArray("exit 0") << QByteArray() << 0;
    // The script's printf turns \000 into a NUL byte. The length 3 keeps the expected value from
    // ending there.
    QTest::newRow("NUL bytes kept") << QByteArray("printf 'a\\000b'") << QByteArray("a\0b", 3) << 0;
    // The output ends about 0.2 s before the process does, so the end of output must not be taken
    // for the exit: the code still has to be 0.
    QTest::newRow("child closes its output before it exits")
        << QByteArray("echo first; exec >&- 2>&-; sleep 0.2") << QByteArray("first\n") << 0;
}

void TestProcessRunner::readsEverything()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    QFETCH(int, exitCode);

    const QString program = writeScript(m_dir.path(), QStringLiteral("prog"), body);
    QVERIFY(!program.isEmpty());
    Collected c;
    // No row expects -2, so a code that was never set cannot pass.
    int code = -2;
    QCOMPARE(runProcess(program, {}, collector(c), &code), int(RUN_OK));
    QCOMPARE(c.bytes, expected);
    QCOMPARE(code, exitCode);
    QVERIFY(c.largest <= RunChunkSize);
    QVERIFY(c.terminated);
    if (expected.size() > 10 * RunChunkSize)
        QVERIFY(c.chunks >= expected.size() / RunChunkSize);
}

void TestProcessRunner::argumentsArriveUnchanged_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("plain") << QStringLiteral("bin") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("folder with a blank")
        << QStringLiteral("my programs/7z dir") << QStringList{QStringLiteral("x y")};
    // A shell on the way would run touch, expand the star or drop the empty argument. Each entry
    // must arrive as one argument, byte for byte.
    QTest::newRow("quotes, blanks, switches and shell syntax stay one argument each")
        << QStringLiteral("q \"it's\"")
        << QStringList{QStringLiteral("\" -p"),
                       QStringLiteral("it's"),
                       QStringLiteral("-ofoo"),
                       QStringLiteral("$(touch pwned)"),
                       QStringLiteral("; touch pwned"),
                       QStringLiteral("*"),
                       QString(),
                       QStringLiteral("\\\" a")};
    QTest::newRow("non-ASCII") << QStringLiteral("ordner ü") << QStringList{QStringLiteral("größe.7z")};
}

void TestProcessRunner::argumentsArriveUnchanged()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, arguments);

    // The brackets make blanks at the ends and empty arguments visible: an empty one prints as
    // "[]".
    const QString program = writeScript(m_dir.filePath(folder), QStringLiteral("echo args"),
                                        "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    QVERIFY(!program.isEmpty());
    Collected c;
    int code = -2;
    QCOMPARE(runProcess(program, arguments, collector(c), &code), int(RUN_OK));
    QCOMPARE(code, 0);
    QByteArray expected;
    for (const QString& a : arguments)
        expected += '[' + a.toUtf8() + "]\n";
    QCOMPARE(c.bytes, expected);
    // A command that a shell had run would leave "pwned" in its working folder, so both the test's
    // current folder and the program's folder are checked.
    QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    QVERIFY(!QFile::exists(m_dir.filePath(folder + QStringLiteral("/pwned"))));
}

void TestProcessRunner::earlyStopLeavesTheChild_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("runsOn"); // the child goes on after the stop and leaves "done"

    // Waits (at most 10 s) for the test's go-ahead, so it is still running when runProcess is back.
    QTest::newRow("quiet child runs on")
        << QByteArray(
               "echo ready; i=0; while [ ! -e go ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
               "echo $$ > done")
        << true;
    // The loop has no end of its own. It stops when a write fails because nobody reads the other
    // end any more.
    QTest::newRow("writer ends at its next write") << QByteArray("while true; do echo line; done") << false;
}

void TestProcessRunner::earlyStopLeavesTheChild()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, runsOn);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The script changes folder first, so pid, go and done are made in dir. The pid is written
    // before the body prints anything, so the file is complete when the first chunk arrives.
    const QString program = writeScript(dir.path(), QStringLiteral("child"),
                                        "cd '" + dir.path().toUtf8() + "'; echo $$ > pid; " + body);
    QVERIFY(!program.isEmpty());
    int calls = 0;
    int code = -2;
    const int result = runProcess(
        program, {},
        [&calls](const QByteArray&) {
            ++calls;
            // Returning false asks to stop after the first chunk, so there is exactly one call.
            // The child's end is not awaited and no exit code is known.
            return false;
        },
        &code);
    QCOMPARE(result, int(RUN_OK));
    QCOMPARE(calls, 1);
    QCOMPARE(code, int(RunNoExitCode));
    QFile pidFile(dir.filePath(QStringLiteral("pid")));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
    // toInt() gives 0 for unreadable text, and kill() with 0 would address the test's own process
    // group instead of the child.
    QVERIFY(pid > 0);

    if (runsOn) {
        // Signal 0 delivers nothing and only tells whether the process exists. This has to come
        // before the go file is made, as the child may end right after that.
        QCOMPARE(::kill(pid, 0), 0); // not ended by the stop
        QFile go(dir.filePath(QStringLiteral("go")));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("done"))), 10000);
    }
    // Once it has ended it is reaped: no zombie is left behind.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) == -1 && errno == ESRCH, 10000);
}

void TestProcessRunner::cannotStart_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("missing") << QStringLiteral("no such folder/7z");
    QTest::newRow("empty") << QString();
    QTest::newRow("a folder") << QStringLiteral(".");
    QTest::newRow("not executable") << QStringLiteral("plain.txt");
}

void TestProcessRunner::cannotStart()
{
    QFETCH(QString, program);
    // Made without execute permission, for the "not executable" row.
    QFile plain(m_dir.filePath(QStringLiteral("plain.txt")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("echo hi\n");
    plain.close();

    // An empty name is passed on as it is, since filePath() would turn it into the path of the
    // temporary folder.
    const QString path = program.isEmpty() ? program : m_dir.filePath(program);
    int calls = 0;
    int code = -2;
    QCOMPARE(runProcess(
                 path, {},
                 [&calls](const QByteArray&) {
                     ++calls;
                     return true;
                 },
                 &code),
             int(RUN_START_FAILED));
    QCOMPARE(calls, 0);
    QCOMPARE(code, int(RunNoExitCode));
}

void TestProcessRunner::commandTextForTheLog()
{
    // Only the program is put in quotes. The argument text follows unchanged, including its two
    // blanks.
    QCOMPARE(commandText(QStringLiteral("/opt/my app/7z"), QStringLiteral("x  -y -r \"a.7z\"")),
             QStringLiteral("\"/opt/my app/7z\" x  -y -r \"a.7z\""));
}

using Step = std::function<void(CCmdLine&)>;
Q_DECLARE_METATYPE(Step)

void TestProcessRunner::cmdLineBuilds_data()
{
    QTest::addColumn<Step>("build");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("arguments");

    // The text form starts with a blank and quotes the value, while the argument list holds name
    // and value as two bare entries.
    QTest::newRow("option") << Step([](CCmdLine& c) { c.addOption("level", "3"); })
                            << QStringLiteral(" --level \"3\"")
                            << QStringList{QStringLiteral("--level"), QStringLiteral("3")};
    QTest::newRow("switch with value")
        << Step([](CCmdLine& c) { c.addSwitch('o', "out dir"); }) << QStringLiteral(" -o \"out dir\"")
        << QStringList{QStringLiteral("-o"), QStringLiteral("out dir")};
    // The quote inside the value is not escaped in the text, which reads "a" -b", but the list
    // still holds it as one argument.
    QTest::newRow("argument and bare switch") << Step([](CCmdLine& c) {
        c.addArgument("a\" -b");
        c.addSwitch('y');
    }) << QStringLiteral(" \"a\" -b\" -y") << QStringList{QStringLiteral("a\" -b"), QStringLiteral("-y")};
    QTest::newRow("clear keeps nothing of before") << Step([](CCmdLine& c) {
        c.addSwitch('y');
        c.clear();
        c.addArgument("größe");
    }) << QStringLiteral(" \"größe\"") << QStringList{QStringLiteral("größe")};
}

void TestProcessRunner::cmdLineBuilds()
{
    QFETCH(Step, build);
    QFETCH(QString, text);
    QFETCH(QStringList, arguments);

    const QString marker = m_dir.filePath(QStringLiteral("cmdline-args"));
    // The blank in the folder name and the exit code 4 are there to be checked: the program must
    // still start, and its code must come through.
    const QString program =
        writeScript(m_dir.filePath(QStringLiteral("cmd line")), QStringLiteral("prog"),
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + marker.toUtf8() + "'; exit 4");
    CCmdLine cmd;
    cmd.setProgram(program.toStdString());
    build(cmd);
    QCOMPARE(cmd.cmdArgs(), text);
    QCOMPARE(cmd.arguments(), arguments);
    QCOMPARE(cmd.program(), program);
    // RUN_OK says that the program was started and ran. Its own exit code, 4 here, does not change
    // that result.
    QCOMPARE(cmd.run(), int(RUN_OK));
    QCOMPARE(cmd.exitCode(), 4);
    QFile f(marker);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray expected;
    for (const QString& a : arguments)
        expected += a.toUtf8() + '\n';
    // The script wrote one argument per line to the marker file, so this compares what the process
    // received, not only what cmd lists.
    QCOMPARE(f.readAll(), expected);
}

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_processrunner.moc"
