/*
 * Drives C7zHelp first through a shell script that records its arguments and replays a prepared
 * answer, then through a real 7z. A test of the first kind prepares the answer, calls one command
 * and compares the recorded arguments, the returned value or the parsed names. The script reads
 * its answer from files in a folder that lives as long as the test object, so an answer stays in
 * force until fakeOutput() replaces it. The tests with the real program move the current folder
 * into a temporary one of their own, cleanup() moves it back, and they skip themselves when no
 * executable is found.
 */
#include "support/7zhelp.h"
#include "support/processrunner.h"
#include "tests/testkit/fakeprogram.h"
#include "tests/testkit/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

using TestKit::writeScript;
using Names = std::vector<std::string>;
using Command = std::function<bool(C7zHelp&)>;
// QtTest keeps table cells by meta type, so a callable or a list of names can be a column only
// once its type is declared here.
Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(Names)

// The fake 7z records its arguments one a line into "<dir>/args", prints the file "<dir>/out"
// and exits with the number in "<dir>/code".
class Test7zHelp : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase() once, but init() and cleanup() around each data row. State set
    // by one row therefore has to be undone there, not at the end of the whole test function.
    void initTestCase();
    void init();
    void cleanup();
    void commandLines_data();
    void commandLines();
    void success_data();
    void success();
    void refusedWithoutRunning_data();
    void refusedWithoutRunning();
    void listing_data();
    void listing();
    void outputDecodedOnce();
    void listFilePlace_data();
    void listFilePlace();
    void listFileContent();
    void missingProgram();
    void concurrentCommandsJudgeTheirOwnOutput();

    // From here on the tests need the program that enterReal() looks for.
    void realRoundTrip_data();
    void realRoundTrip();
    void realListCommands();
    void realFailures_data();
    void realFailures();

private:
    // Sets what the script prints and returns for all later runs, until the next call or the next
    // init().
    void fakeOutput(const QByteArray& out, int code = 0);
    QStringList recordedArgs() const;
    // The caller owns the work folder, so the folder outlives this call and is deleted when the
    // test function returns.
    QByteArray enterReal(QTemporaryDir& work) const;

    QTemporaryDir m_dir;
    QString m_fake;
    QByteArray m_fakePath;
};

void Test7zHelp::initTestCase()
{
    // All paths below are built on this folder; without it the script and its answer files would
    // have no place.
    QVERIFY(m_dir.isValid());
    // Commands without a list file of their own write "tmp" into the current folder.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    const QString d = m_dir.path();
    // The blanks in the folder name show that the program path is started as one word. In the
    // script, the quoted "$@" keeps each argument whole: the single argument "a b" gives one line,
    // the two arguments a and b give two.
    m_fake = writeScript(d + QStringLiteral("/fake 7z dir"), QStringLiteral("7z"),
                         "d='" + d.toUtf8() +
                             "'\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"\n"
                             "cat \"$d/out\"\n"
                             "exit $(cat \"$d/code\")");
    QVERIFY(!m_fake.isEmpty());
    m_fakePath = m_fake.toLocal8Bit();
}

void Test7zHelp::init()
{
    // The args file is the proof that the script ran. Left over from the row before, it would make
    // a refused command look as if it had been started.
    QFile::remove(m_dir.filePath(QStringLiteral("args")));
    // Success is the default answer, so a test that cares only about arguments need not prepare
    // one.
    fakeOutput("Everything is Ok\n");
}

void Test7zHelp::cleanup()
{
    // A test with the real 7z leaves the process inside a temporary folder that is deleted when
    // the test returns. Later tests read the current folder or write into it, so it has to exist
    // again before they start.
    QDir::setCurrent(m_dir.path());
}

// A failing QVERIFY in here records the failure but returns from this helper alone; the calling
// test goes on.
void Test7zHelp::fakeOutput(const QByteArray& out, int code)
{
    QFile o(m_dir.filePath(QStringLiteral("out")));
    // Truncate matters because the answers differ in length: a short one written over a long one
    // would otherwise keep the old tail.
    QVERIFY(o.open(QIODevice::WriteOnly | QIODevice::Truncate));
    o.write(out);
    QFile c(m_dir.filePath(QStringLiteral("code")));
    QVERIFY(c.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Both files are closed, and so flushed, when the function returns, which is before any caller
    // starts the script.
    c.write(QByteArray::number(code));
}

QStringList Test7zHelp::recordedArgs() const
{
    QFile f(m_dir.filePath(QStringLiteral("args")));
    // A run without arguments would give an empty list, so a missing file needs an answer of its
    // own that differs from it.
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<not run>")};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // Each argument ends in a line feed, so the split leaves one empty piece at the end: "x\n-y\n"
    // gives x, -y and "". Dropping just that piece keeps a truly empty last argument, as in
    // "--\n\n", which becomes -- and "".
    lines.removeLast();
    return lines;
}

// Each row holds two forms of one command: the text for display, with quotes around names, and the
// list the program receives. The orders differ: in the list the switches come first, then "--",
// then the archive and any plain path. LIST stands for the list file, whose path is known only at
// run time.
void Test7zHelp::commandLines_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("arguments");

    const Names names{"a.txt", "dir/b c.txt"};
    // An absent output folder leaves its blank behind in the text, while the argument list has no
    // empty entry for it: x, -y, -r, -- and the archive make five.
    QTest::newRow("extract archive only: two blanks after x")
        << Command([](C7zHelp& z) { return z.extract("a.7z", nullptr, nullptr, nullptr); })
        << QStringLiteral("x  -y -r \"a.7z\"") << QString("x|-y|-r|--|a.7z").split('|');
    QTest::newRow("extract everything")
        << Command([](C7zHelp& z) { return z.extract("a b.7z", "pw", "/out dir", "*.txt"); })
        << QStringLiteral("x -o\"/out dir\" -i!*.txt -ppw -y -r \"a b.7z\"")
        << QString("x|-o/out dir|-i!*.txt|-ppw|-y|-r|--|a b.7z").split('|');
    // The text shows the quotes unescaped and could be read as several words. The list shows what
    // counts: everything after "--" is one entry.
    QTest::newRow("extract: a quote, blank and dash in the archive stay one name")
        << Command([](C7zHelp& z) { return z.extract("-x\" -pY \".7z", nullptr, "o", nullptr); })
        << QStringLiteral("x -o\"o\" -y -r \"-x\" -pY \".7z\"")
        << QString("x|-oo|-y|-r|--|-x\" -pY \".7z").split('|');
    QTest::newRow("add a path") << Command([](C7zHelp& z) {
        return z.add("a.7z", "some dir", nullptr, false);
    }) << QStringLiteral("a -t7z \"a.7z\" \"some dir\" -ms=off")
                                << QString("a|-t7z|-ms=off|--|a.7z|some dir").split('|');
    // With the recursive flag the path turns into an -ir! switch and moves before "--", so the
    // archive is the last entry. Without the flag, as in the row above, the path follows the
    // archive.
    QTest::newRow("add recursively with password")
        << Command([](C7zHelp& z) { return z.add("@a.7z", "*.txt", "p w", true); })
        << QStringLiteral("a -t7z \"@a.7z\" -ir!*.txt -pp w -ms=off")
        << QString("a|-t7z|-ir!*.txt|-pp w|-ms=off|--|@a.7z").split('|');
    // The recursive flag has no effect here, because there is no path to put into a switch.
    QTest::newRow("add without path")
        << Command([](C7zHelp& z) { return z.add("a.7z", nullptr, nullptr, true); })
        << QStringLiteral("a -t7z \"a.7z\" -ms=off") << QString("a|-t7z|-ms=off|--|a.7z").split('|');
    // The call to empty() merely turns the names into the bool that Command asks for;
    // commandLines() ignores the result.
    QTest::newRow("list with filter")
        << Command([](C7zHelp& z) { return z.list("-a.7z", "*.c").empty(); })
        << QStringLiteral("l  \"-a.7z\" -ir!*.c") << QString("l|-ir!*.c|--|-a.7z").split('|');
    // Extraction passes the list file with -i@, while adding and removing pass it with -ir@.
    QTest::newRow("extract list") << Command([names](C7zHelp& z) {
        return z.extractList("a.7z", nullptr, "out", names);
    }) << QStringLiteral("x -o\"out\" -i@\"LIST\" -y -r \"a.7z\"")
                                  << QString("x|-oout|-i@LIST|-y|-r|--|a.7z").split('|');
    // The trailing bar is needed: splitting there yields an empty seventh entry, which stands for
    // the empty archive name. Extraction runs without an archive, unlike addList() and
    // removeList(), which refuse it.
    QTest::newRow("extract list without archive: empty quotes")
        << Command([names](C7zHelp& z) { return z.extractList(nullptr, "pw", nullptr, names); })
        << QStringLiteral("x  -i@\"LIST\" -ppw -y -r \"\"") << QString("x|-i@LIST|-ppw|-y|-r|--|").split('|');
    QTest::newRow("add list") << Command([names](C7zHelp& z) { return z.addList("a.7z", names, "pw"); })
                              << QStringLiteral("a -t7z \"a.7z\" -ir@\"LIST\" -ppw -ms=off")
                              << QString("a|-t7z|-ir@LIST|-ppw|-ms=off|--|a.7z").split('|');
    QTest::newRow("remove list") << Command([names](C7zHelp& z) {
        return z.removeList("a.7z", names, nullptr);
    }) << QStringLiteral("d -t7z \"a.7z\" -ir@\"LIST\"")
                                 << QString("d|-t7z|-ir@LIST|--|a.7z").split('|');
}

void Test7zHelp::commandLines()
{
    QFETCH(Command, command);
    QFETCH(QString, text);
    QFETCH(QStringList, arguments);

    C7zHelp z(m_fakePath.constData());
    // The blank in this name checks that the list file switch reaches the program as one argument.
    const QString list = m_dir.filePath(QStringLiteral("list file"));
    z.setListFile(list);
    command(z);
    text.replace(QLatin1String("LIST"), list);
    // Both expected forms must get the real path before the comparisons, since C7zHelp puts the
    // path set above into each of them.
    arguments.replaceInStrings(QLatin1String("LIST"), list);
    QCOMPARE(z.args(), text);
    // The log form never shows the password.
    QString logged = text;
    // The two replacements match the two passwords used in the table, pw and "p w". The -pY inside
    // an archive name is left as it is, so the log form has to mask the password itself and not
    // everything that looks like the switch.
    logged.replace(QLatin1String(" -ppw"), QLatin1String(" -p***"))
        .replace(QLatin1String(" -pp w"), QLatin1String(" -p***"));
    QCOMPARE(z.commandText(), QLatin1Char('"') + m_fake + QLatin1String("\" ") + logged);
    QCOMPARE(z.arguments(), arguments);
    // arguments() is what the object says it passed, recordedArgs() what the process received.
    // Comparing both with the table also catches an argument split or lost while starting the
    // program.
    QCOMPARE(recordedArgs(), arguments);
}

void Test7zHelp::success_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("ok");

    // The commands carry the fewest arguments that let them run, because these rows vary only the
    // program's answer.
    const Command extract = [](C7zHelp& z) { return z.extract("a.7z", nullptr, "o", nullptr); };
    const Command add = [](C7zHelp& z) { return z.add("a.7z", "p", nullptr, false); };
    const Command extractList = [](C7zHelp& z) { return z.extractList("a.7z", nullptr, "o", {"x"}); };
    const Command addList = [](C7zHelp& z) { return z.addList("a.7z", {"x"}, nullptr); };
    const Command removeList = [](C7zHelp& z) { return z.removeList("a.7z", {"x"}, nullptr); };

    // Extracting and adding succeed when the exit code is 0 and the phrase appears, in any letter
    // case. Each condition is also broken alone: exit 0 without the phrase and the phrase with
    // exit 2 both fail.
    QTest::newRow("extract ok") << extract << QByteArray("...\nEverything is Ok\n") << 0 << true;
    QTest::newRow("extract phrase in other case") << extract << QByteArray("EVERYTHING IS OK") << 0 << true;
    QTest::newRow("extract without phrase") << extract << QByteArray("Done\n") << 0 << false;
    QTest::newRow("extract phrase but exit 2") << extract << QByteArray("Everything is Ok\n") << 2 << false;
    QTest::newRow("add ok") << add << QByteArray("Everything is Ok") << 0 << true;
    QTest::newRow("add warning exit 1") << add << QByteArray("Everything is Ok") << 1 << false;
    QTest::newRow("add without phrase") << add << QByteArray("ERROR: no space") << 0 << false;
    QTest::newRow("extract list ok") << extractList << QByteArray("everything is ok") << 0 << true;
    QTest::newRow("extract list without phrase") << extractList << QByteArray("") << 0 << false;
    QTest::newRow("add list ok") << addList << QByteArray("Everything is Ok") << 0 << true;
    QTest::newRow("add list exit 2") << addList << QByteArray("Everything is Ok") << 2 << false;
    // Removing is judged by the exit code alone, so "anything" with exit 0 passes and the phrase
    // with exit 2 fails.
    QTest::newRow("remove: whatever it printed") << removeList << QByteArray("anything") << 0 << true;
    QTest::newRow("remove: exit 2 fails") << removeList << QByteArray("Everything is Ok") << 2 << false;
}

void Test7zHelp::success()
{
    QFETCH(Command, command);
    QFETCH(QByteArray, out);
    QFETCH(int, code);
    QFETCH(bool, ok);

    fakeOutput(out, code);
    C7zHelp z(m_fakePath.constData());
    z.setListFile(m_dir.filePath(QStringLiteral("list")));
    QCOMPARE(command(z), ok);
    QCOMPARE(z.exitCode(), code);
    QCOMPARE(C7zHelp::output(), QString::fromUtf8(out));
    // isOk() looks at the phrase and not at the exit code. In the row with the phrase and exit 2
    // the command returns false while isOk() returns true, so the two can't stand in for each
    // other.
    QCOMPARE(C7zHelp::isOk(), out.toLower().contains("everything is ok"));
}

// The text column is what args() holds after the refusal: just the beginning of the command,
// without archive or switches.
void Test7zHelp::refusedWithoutRunning_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("text");

    QTest::newRow("add without archive")
        << Command([](C7zHelp& z) { return z.add(nullptr, "p", nullptr, false); })
        << QStringLiteral("a -t7z");
    QTest::newRow("add list without archive")
        << Command([](C7zHelp& z) { return z.addList(nullptr, {"x"}, nullptr); }) << QStringLiteral("a -t7z");
    QTest::newRow("remove list without archive")
        << Command([](C7zHelp& z) { return z.removeList(nullptr, {"x"}, nullptr); })
        << QStringLiteral("d -t7z");
    // The test expects false from each row, so this one is turned round: no names found becomes
    // false.
    QTest::newRow("list without archive")
        << Command([](C7zHelp& z) { return !z.list(nullptr, nullptr).empty(); }) << QStringLiteral("l ");
    // The list file holds one name a line, so "a\n-b" would be read back as the names a and -b.
    QTest::newRow("a name with a line break would be two names")
        << Command([](C7zHelp& z) { return z.extractList("a.7z", nullptr, nullptr, {"a\n-b"}); })
        << QStringLiteral("x ");
    // This row replaces the list file set by the test with one in a folder that doesn't exist, so
    // opening it fails before anything is started.
    QTest::newRow("list file cannot be written") << Command([this](C7zHelp& z) {
        z.setListFile(m_dir.filePath(QStringLiteral("no such dir/list")));
        return z.addList("a.7z", {"x"}, nullptr);
    }) << QStringLiteral("a -t7z");
}

void Test7zHelp::refusedWithoutRunning()
{
    QFETCH(Command, command);
    QFETCH(QString, text);

    C7zHelp z(m_fakePath.constData());
    // A writable place for the list file makes sure that the other rows are refused for their own
    // reason.
    z.setListFile(m_dir.filePath(QStringLiteral("list")));
    QVERIFY(!command(z));
    QCOMPARE(z.args(), text);
    QCOMPARE(recordedArgs(), QStringList{QStringLiteral("<not run>")});
}

static const QByteArray Ruler =
    "------------------- ----- ------------ ------------  ------------------------";

// The text before the name is 53 characters long, which is also where the last column of the ruler
// begins. The listing takes the name from that position, so a change of width here breaks the rows
// below.
static QByteArray row(const QByteArray& name)
{
    return "2026-12-21 19:14:35 ....A            3            7  " + name;
}

void Test7zHelp::listing_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("code");
    QTest::addColumn<Names>("names");

    const QByteArray head = "Path = a.7z\n   Date      Time    Attr         Size   Compressed  Name\n";
    // The heading before the first ruler and the total after the second are long enough to be
    // taken for entries; their place outside the rulers keeps them out.
    QTest::newRow("between the rulers only")
        << head + Ruler + '\n' + row("a.txt") + '\n' + row("dir/b c.txt") + '\n' + Ruler + '\n' +
               row("2 files") + '\n'
        << 0 << Names{"a.txt", "dir/b c.txt"};
    // The line of 53 blanks ends just where a name would start. The carriage return has to be
    // dropped before the length is checked, or that line would count 54 characters and give a name
    // of one control character.
    QTest::newRow("CRLF lines, short lines ignored")
        << Ruler + "\r\n" + row("a.txt") + "\r\n" + QByteArray(53, ' ') + "\r\nshort\r\n" + Ruler + "\r\n"
        << 0 << Names{"a.txt"};
    // Each ruler switches reading on or off: on at the first, off at the second, which skips
    // "out", and on again at the third.
    QTest::newRow("a third ruler starts a new table")
        << Ruler + '\n' + row("one") + '\n' + Ruler + '\n' + row("out") + '\n' + Ruler + '\n' + row("two") +
               '\n'
        << 0 << Names{"one", "two"};
    QTest::newRow("last line without line feed is not read")
        << Ruler + '\n' + row("one") + '\n' + row("two") << 0 << Names{"one"};
    QTest::newRow("non-ASCII name") << Ruler + '\n' + row("größe.txt") + '\n' + Ruler + '\n'
                                    << 0 << Names{"größe.txt"};
    // A listing is taken from whatever table was printed, unlike the other commands, which fail on
    // exit 2.
    QTest::newRow("exit code does not matter") << Ruler + '\n' + row("a") + '\n' + Ruler + '\n'
                                               << 2 << Names{"a"};
    QTest::newRow("no table") << QByteArray("ERROR: a.7z\nCan not open the file as archive\n") << 2
                              << Names{};
}

void Test7zHelp::listing()
{
    QFETCH(QByteArray, out);
    QFETCH(int, code);
    QFETCH(Names, names);

    fakeOutput(out, code);
    C7zHelp z(m_fakePath.constData());
    QCOMPARE(z.list("a.7z", nullptr), names);
    // The next listing starts afresh.
    fakeOutput(QByteArray());
    QVERIFY(z.list("a.7z", nullptr).empty());
}

void Test7zHelp::outputDecodedOnce()
{
    // "é" is two bytes; the first chunk ends between them.
    fakeOutput(QByteArray(RunChunkSize - 1, 'a') + "\xc3\xa9\nEverything is Ok\n");
    C7zHelp z(m_fakePath.constData());
    QVERIFY(z.extract("a.7z", nullptr, nullptr, nullptr));
    const QString out = C7zHelp::output();
    // The letters before it are one byte and one character each, so the position in the text
    // equals the byte position. Decoding each chunk alone would leave two broken halves here in
    // place of one letter.
    QCOMPARE(out.mid(RunChunkSize - 1, 2), QStringLiteral("é\n"));
    QVERIFY(!out.contains(QChar::ReplacementCharacter));
}

void Test7zHelp::listFilePlace_data()
{
    QTest::addColumn<QByteArray>("exe");
    QTest::addColumn<QString>("listFile");
    // With backslashes the list file is placed beside the program. A path with forward slashes
    // gives plain "tmp", which is relative to the current folder.
    QTest::newRow("backslashes") << QByteArray("C:\\App\\Frameworks\\7z.exe")
                                 << QStringLiteral("C:\\App\\Frameworks\\tmp");
    QTest::newRow("forward slashes") << QByteArray("/app/Frameworks/7z") << QStringLiteral("tmp");
}

void Test7zHelp::listFilePlace()
{
    QFETCH(QByteArray, exe);
    QFETCH(QString, listFile);
    // Nothing is run in this test, so the program paths need not exist.
    C7zHelp z(exe.constData());
    QCOMPARE(z.exePath(), QString::fromLocal8Bit(exe));
    QCOMPARE(z.listFile(), listFile);
    C7zHelp byDefault;
    // The comparison is textual: the two steps up stay in the path and are not resolved.
    QCOMPARE(byDefault.exePath(), QDir::currentPath() + QStringLiteral("/../../external/tools/7z/7z"));
}

void Test7zHelp::listFileContent()
{
    C7zHelp z(m_fakePath.constData());
    const QString list = m_dir.filePath(QStringLiteral("names"));
    z.setListFile(list);
    QVERIFY(z.addList("a.7z", {"a.txt", "dir/größe c.txt", ""}, nullptr));
    QFile f(list);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Every name ends in a line feed and the names are written as UTF-8. An empty name is kept as
    // an empty line, hence the two line feeds at the end.
    QCOMPARE(f.readAll(), QByteArray("a.txt\ndir/größe c.txt\n\n"));
}

void Test7zHelp::missingProgram()
{
    // A successful run comes first so that there is an old output with the phrase in it, which the
    // failing object must not inherit.
    fakeOutput("Everything is Ok");
    QVERIFY(C7zHelp(m_fakePath.constData()).extract("a.7z", nullptr, nullptr, nullptr));
    C7zHelp z(m_dir.filePath(QStringLiteral("no 7z here/7z")).toLocal8Bit().constData());
    // Output is shared by all objects, and constructing one resets it to null, not merely to an
    // empty text.
    QVERIFY(C7zHelp::output().isNull());
    z.setListFile(m_dir.filePath(QStringLiteral("list")));
    QVERIFY(!z.extract("a.7z", nullptr, nullptr, nullptr));
    QCOMPARE(z.runResult(), int(RUN_START_FAILED));
    QVERIFY(!z.add("a.7z", "p", nullptr, false));
    QVERIFY(!z.removeList("a.7z", {"x"}, nullptr));
    QVERIFY(z.list("a.7z", nullptr).empty());
    // After four failed starts the phrase of the earlier run must not have come back.
    QVERIFY(!C7zHelp::isOk());
}

void Test7zHelp::concurrentCommandsJudgeTheirOwnOutput()
{
    // Each thread gets a script with a fixed answer in its own folder. The usual script would not
    // do, because all its runs share the same answer and argument files.
    const QByteArray good = writeScript(m_dir.filePath(QStringLiteral("good")), QStringLiteral("7z"),
                                        "printf 'Everything is Ok\\n'")
                                .toLocal8Bit();
    const QByteArray bad =
        writeScript(m_dir.filePath(QStringLiteral("bad")), QStringLiteral("7z"), "printf 'Nothing\\n'")
            .toLocal8Bit();
    std::atomic<int> wrong{0};
    // The workers count wrong results and leave the check to the main thread, since a failing
    // QVERIFY in here would merely leave the lambda.
    auto worker = [&wrong](const QByteArray& exe, bool expected) {
        for (int i = 0; i < 25; ++i) {
            C7zHelp z(exe.constData());
            if (z.extract("a.7z", nullptr, nullptr, nullptr) != expected)
                ++wrong;
            // These calls read the shared output while the other thread may be replacing it. Their
            // results are dropped, because the latest output can belong to either thread.
            C7zHelp::isOk();
            C7zHelp::output();
        }
    };
    std::thread a(worker, good, true);
    std::thread b(worker, bad, false);
    a.join();
    b.join();
    QCOMPARE(wrong.load(), 0);
}

// ---- against the real 7z of the application folder ----

// The application folder's 7z, with a fresh work folder as the current folder; empty when
// there is no 7z to test against.
QByteArray Test7zHelp::enterReal(QTemporaryDir& work) const
{
    const QString exe = qEnvironmentVariable("TESSARO_BUILD_APP_DIR") + QStringLiteral("/Frameworks/7z");
    // The current folder is changed by the last condition, so a missing program or work folder
    // leaves it untouched.
    if (!QFileInfo(exe).isExecutable() || !work.isValid() || !QDir::setCurrent(work.path()))
        return QByteArray();
    return exe.toLocal8Bit();
}

// The names are ones that a shell or the program's own argument parser could take apart or read as
// a switch.
void Test7zHelp::realRoundTrip_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("plain") << QStringLiteral("plain.7z") << QByteArray();
    QTest::newRow("blank in the path") << QStringLiteral("with blank/pack age.7z") << QByteArray();
    QTest::newRow("quotes") << QStringLiteral("q/it's \"x\" -pY.7z") << QByteArray();
    QTest::newRow("leading dash") << QStringLiteral("-t.7z") << QByteArray();
    QTest::newRow("leading at sign") << QStringLiteral("@list.7z") << QByteArray();
    QTest::newRow("non-ASCII, with password") << QStringLiteral("größe.7z") << QByteArray("s3cret pass");
}

void Test7zHelp::realRoundTrip()
{
    QFETCH(QString, archive);
    QFETCH(QByteArray, password);
    QTemporaryDir work;
    const QByteArray exe = enterReal(work);
    if (exe.isEmpty())
        QSKIP("the application folder has no Frameworks/7z");
    QVERIFY(CTestFiles::write(QStringLiteral("src/a.txt"), "alpha\n"));
    QVERIFY(CTestFiles::write(QStringLiteral("src/sub/b c.txt"), "beta \xc3\xa9\n"));
    // A name without a folder gives ".", which exists already, so the call does no harm in those
    // rows.
    QDir().mkpath(QFileInfo(archive).path());

    const QByteArray arc = archive.toLocal8Bit();
    // A null pointer means no password. The pointer refers into the fetched array, which lives to
    // the end of the test.
    const char* pw = password.isEmpty() ? nullptr : password.constData();
    C7zHelp z(exe.constData());
    QVERIFY2(z.add(arc.constData(), "src", pw, false), qPrintable(C7zHelp::output()));
    QVERIFY(QFile::exists(archive));
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));

    // list() takes no password, so the contents are compared for unprotected archives alone.
    if (!pw) {
        Names names = z.list(arc.constData(), nullptr);
        // The order of entries is up to the archive, so both sides are put in byte order. Folders
        // count as entries of their own, which makes four names from two files.
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (Names{"src", "src/a.txt", "src/sub", "src/sub/b c.txt"}));
    }

    const QString out = work.filePath(QStringLiteral("out dir"));
    QVERIFY2(z.extract(arc.constData(), pw, out.toLocal8Bit().constData(), nullptr),
             qPrintable(C7zHelp::output()));
    // The folder src was added by name, so it comes back as a level below the output folder.
    QCOMPARE(CTestFiles::read(out + QStringLiteral("/src/a.txt")), QByteArray("alpha\n"));
    QCOMPARE(CTestFiles::read(out + QStringLiteral("/src/sub/b c.txt")), QByteArray("beta \xc3\xa9\n"));
}

void Test7zHelp::realListCommands()
{
    QTemporaryDir work;
    const QByteArray exe = enterReal(work);
    if (exe.isEmpty())
        QSKIP("the application folder has no Frameworks/7z");
    QVERIFY(CTestFiles::write(QStringLiteral("a.txt"), "a"));
    QVERIFY(CTestFiles::write(QStringLiteral("größe b.txt"), "b"));
    QVERIFY(CTestFiles::write(QStringLiteral("c.txt"), "c"));

    C7zHelp z(exe.constData());
    // Setting the path writes nothing yet; the folder has to exist only when the first list
    // command runs.
    z.setListFile(work.filePath(QStringLiteral("work/names list")));
    QVERIFY(QDir().mkpath(QStringLiteral("work")));
    QVERIFY2(z.addList("-set.7z", {"a.txt", "größe b.txt", "c.txt"}, nullptr), qPrintable(C7zHelp::output()));
    Names names = z.list("-set.7z", nullptr);
    std::sort(names.begin(), names.end());
    QCOMPARE(names, (Names{"a.txt", "c.txt", "größe b.txt"}));
    // All three names match the filter, so this shows that a filter drops no matching entry.
    QCOMPARE(z.list("-set.7z", "*.txt").size(), size_t(3));

    QVERIFY2(z.removeList("-set.7z", {"c.txt"}, nullptr), qPrintable(C7zHelp::output()));
    names = z.list("-set.7z", nullptr);
    std::sort(names.begin(), names.end());
    QCOMPARE(names, (Names{"a.txt", "größe b.txt"}));

    QVERIFY2(z.extractList("-set.7z", nullptr, "out", {"größe b.txt"}), qPrintable(C7zHelp::output()));
    QCOMPARE(CTestFiles::read(QStringLiteral("out/größe b.txt")), QByteArray("b"));
    // The file that was not named must stay away, or the list would not have limited the
    // extraction.
    QVERIFY(!QFile::exists(QStringLiteral("out/a.txt")));
}

void Test7zHelp::realFailures_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("missing archive") << QStringLiteral("missing.7z") << QByteArray() << QByteArray();
    QTest::newRow("not an archive") << QStringLiteral("junk.7z") << QByteArray("not an archive at all")
                                    << QByteArray();
    // The content "make" is a mark for the test, which then builds a real archive with the
    // password "right" instead of writing these bytes.
    QTest::newRow("wrong password") << QStringLiteral("locked.7z") << QByteArray("make")
                                    << QByteArray("wrong");
    // With no password the program could wait for one to be typed, so this row would show up as a
    // hang and not just as a wrong result.
    QTest::newRow("password missing: no prompt, no hang")
        << QStringLiteral("locked.7z") << QByteArray("make") << QByteArray();
}

void Test7zHelp::realFailures()
{
    QFETCH(QString, archive);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, password);
    QTemporaryDir work;
    const QByteArray exe = enterReal(work);
    if (exe.isEmpty())
        QSKIP("the application folder has no Frameworks/7z");
    const QByteArray arc = archive.toLocal8Bit();
    C7zHelp z(exe.constData());
    if (content == "make") {
        QVERIFY(CTestFiles::write(QStringLiteral("secret.txt"), "s"));
        QVERIFY2(z.add(arc.constData(), "secret.txt", "right", false), qPrintable(C7zHelp::output()));
    } else if (!content.isEmpty()) {
        QVERIFY(CTestFiles::write(archive, content));
    }
    QVERIFY(!z.extract(arc.constData(), password.isEmpty() ? nullptr : password.constData(), "out", nullptr));
    // isOk() ignores the exit code, so the phrase may appear as long as the exit code reports the
    // failure.
    QVERIFY(!C7zHelp::isOk() || z.exitCode() != 0);
    // A failed extraction may leave a file of that name behind. What matters is that it doesn't
    // hold the plain text.
    QVERIFY(!QFile::exists(QStringLiteral("out/secret.txt")) ||
            CTestFiles::read(QStringLiteral("out/secret.txt")) != "s");
}

// Gives the tests an application object without a window system. The class is declared in a source
// file, so the generated meta-object code has to be included after it.
QTEST_GUILESS_MAIN(Test7zHelp)
#include "tst_7zhelp.moc"
