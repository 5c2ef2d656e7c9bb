/*
 * Tests CLocalModel, which loads app.xml and language files and hands out versions, accounts,
 * translations, download paths and device trees. Before each test row init() makes two new
 * temporary folders, one used as the application folder and one as TMPDIR, so rows share no files.
 * The tests write XML there, load it through the model, then compare getters and setMessage
 * signals with expected values. Local files go under the application's Resources, while
 * serverAppXml() puts the downloaded copy into the work folder. The last test sets threads against
 * reloads on the main thread.
 */
#include "app/controller.h"
#include "core/localmodel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// A failed open marks the test as failed, but QVERIFY2 returns only from this helper, so the
// caller carries on. The file is closed when f goes out of scope, so the content is on disk before
// the model reads it.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(content);
}

// "%OS%" in an app.xml text stands for this system's product type.
QByteArray forThisSystem(QByteArray xml)
{
    return xml.replace("%OS%", QSysInfo::productType().toUtf8());
}

// Each recorded signal becomes one string with the type character first: the text "app xml missed"
// sent with 'x' gives "x|app xml missed". The free text is filled in last, so a percent sign in it
// is not taken for a placeholder.
QStringList messagesOf(const QSignalSpy& spy)
{
    QStringList out;
    for (const auto& args : spy)
        out << QStringLiteral("%1|%2").arg(args.at(1).toChar()).arg(args.at(0).toString());
    return out;
}

} // namespace

// QtTest runs the private slots in the order of their declaration. A slot ending in _data fills a
// table, and its namesake then runs once per row, each time between init() and cleanup(). The
// helpers below the slots must stay plain private methods, or QtTest would treat them as tests.
class TestLocalModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileEntry_data();
    void fileEntry();
    void account_data();
    void account();
    void localUrl();
    void translate_data();
    void translate();
    void languageFileProblems_data();
    void languageFileProblems();
    void loadAppXmlLocal_data();
    void loadAppXmlLocal();
    void loadAppXmlDownloadedCreatesWorkFolder();
    void downloadTarget_data();
    void downloadTarget();
    void treesAreCopies();
    void threadsHammerTheModel();

private:
    // The folders are worked out on each call because init() replaces m_app for every row; a path
    // kept from an earlier row would point to a deleted folder.
    QString configs() const { return m_app->path() + QStringLiteral("/Resources/configs"); }
    QString languages() const { return m_app->path() + QStringLiteral("/Resources/languages"); }
    QString workDir() const { return CController::getPath(PATH_TEMP_DIR); }
    void serverAppXml(CLocalModel& model, const QByteArray& xml);

    std::unique_ptr<QTemporaryDir> m_app;
    std::unique_ptr<QTemporaryDir> m_tmp;
};

void TestLocalModel::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("tst_localmodel"));
}

// The new folders are created while TMPDIR is unset, and only then does TMPDIR point to one of
// them. Assigning the pointers deletes the previous row's folders.
void TestLocalModel::init()
{
    m_app = std::make_unique<QTemporaryDir>();
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_app->isValid() && m_tmp->isValid());
    CController::setAppDirForTests(m_app->path());
    qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
}

void TestLocalModel::cleanup()
{
    CController::setAppDirForTests(QString());
    // Needed before the next init(): with TMPDIR still set, the new folders would be created
    // inside the old m_tmp and vanish when that is deleted. A TMPDIR set by the caller's
    // environment is not restored.
    qunsetenv("TMPDIR");
}

// Plays the part of a finished download: it writes app.xml into the work folder and loads it as
// the server's copy. The folder is made by ensureWorkDir() first, since writeFile() would
// otherwise create it with default permissions.
void TestLocalModel::serverAppXml(CLocalModel& model, const QByteArray& xml)
{
    QVERIFY(CController::ensureWorkDir());
    writeFile(workDir() + QStringLiteral("/app.xml"), forThisSystem(xml));
    QVERIFY(model.loadAppXml(false));
}

void TestLocalModel::fileEntry_data()
{
    // A bare string literal in a row is stored as QString, so values for this column need an
    // explicit QByteArray; a type that doesn't match its column aborts the run.
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");

    QTest::newRow("two entries for this system: the first counts")
        << QByteArray(
               "<app><file><os>%OS%</os><version>1.2</version><path>p/a.7z</path><url>http://h/a</url></file>"
               "<file><os>%OS%</os><version>9.9</version><path>q</path><url>u</url></file></app>")
        << "1.2"
        << "p/a.7z"
        << "http://h/a";
    // The placeholder is replaced here by the upper-case name, so forThisSystem() finds nothing
    // left to replace in the test body. Tag names are in mixed case too, which must not matter
    // either.
    QTest::newRow("os in other letter case matches")
        << QByteArray("<app><FILE><OS>%OS%</OS><Version>2.0</Version></FILE></app>")
               .replace("%OS%", QSysInfo::productType().toUpper().toUtf8())
        << "2.0"
        << ""
        << "";
    // The os text is compared untrimmed, so " ubuntu" is not "ubuntu" and no entry is chosen.
    QTest::newRow("os with a leading blank does not")
        << QByteArray("<app><file><os> %OS%</os><version>2.0</version></file></app>") << ""
        << ""
        << "";
    // The os alone picks the entry. The first one matches and has no version, so the version is
    // empty and not the 3.0 of the second.
    QTest::newRow("entry without version does not fall through")
        << QByteArray("<app><file><os>%OS%</os><path>x</path></file>"
                      "<file><os>%OS%</os><version>3.0</version></file></app>")
        << ""
        << "x"
        << "";
    // The matching entry has its version before its os, so the order of the children must not
    // matter. The url directly under the root is not taken for the entry's url.
    QTest::newRow("other systems and empty entries are skipped")
        << QByteArray("<app><file/><file><os>plan9</os><version>0.1</version></file><url>u</url>"
                      "<file><version>4.0</version><os>%OS%</os></file></app>")
        << "4.0"
        << ""
        << "";
    // Repeated children follow the opposite rule to repeated file entries: of "1" and " 2 " the
    // later one counts, with its blanks kept.
    QTest::newRow("the last of a repeated child counts, texts untrimmed")
        << QByteArray("<app><file><os>%OS%</os><version>1</version><version> 2 </version></file></app>")
        << " 2 "
        << ""
        << "";
    QTest::newRow("wrong root name is read alike")
        << QByteArray("<whatever a=\"1\"><file><os>%OS%</os><version>5</version></file></whatever>") << "5"
        << ""
        << "";
}

void TestLocalModel::fileEntry()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, version);
    QFETCH(QString, path);
    QFETCH(QString, url);

    // The same text serves first as the local copy and then as the downloaded one, so both must be
    // read by the same rules. Loading the local copy must leave the server version empty.
    writeFile(configs() + QStringLiteral("/app.xml"), forThisSystem(xml));
    CLocalModel model;
    QVERIFY(model.loadAppXml(true));
    QCOMPARE(model.localVersion(), version);
    QCOMPARE(model.serverVersion(), QString()); // nothing downloaded yet

    serverAppXml(model, xml);
    QCOMPARE(model.serverVersion(), version);
    QCOMPARE(model.serverPath(), path);
    QCOMPARE(model.serverUrl(), url);
}

// The rows fix three rules: usr and pw are trimmed, the url keeps its blanks, and a pw that is
// missing or blank takes the value of usr.
void TestLocalModel::account_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("usr");
    QTest::addColumn<QString>("pw");

    QTest::newRow("usr trimmed, no pw")
        << QByteArray("<app><account usr=\"  bob \"> http://h/login </account></app>") << true
        << " http://h/login "
        << "bob"
        << "bob";
    QTest::newRow("pw of blanks only")
        << QByteArray("<app><account usr=\"bob\" pw=\"   \">u</account></app>") << true << "u"
        << "bob"
        << "bob";
    QTest::newRow("pw trimmed") << QByteArray("<app><Account usr=\"bob\" pw=\" pass \">u</Account></app>")
                                << true << "u"
                                << "bob"
                                << "pass";
    QTest::newRow("the first account counts")
        << QByteArray("<app><account usr=\"a\">1</account><account usr=\"b\">2</account></app>") << true
        << "1"
        << "a"
        << "a";
    QTest::newRow("no account") << QByteArray("<app><url>u</url></app>") << false << ""
                                << ""
                                << "";
}

void TestLocalModel::account()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, present);
    QFETCH(QString, url);
    QFETCH(QString, usr);
    QFETCH(QString, pw);

    writeFile(configs() + QStringLiteral("/app.xml"), xml);
    CLocalModel model;
    QVERIFY(model.loadAppXml(true));
    // The flags have opposite senses: loadAppXml(true) loads the local copy, while account(false)
    // reads from it.
    const AArray account = model.account(false);
    QVERIFY(model.account(true).isEmpty()); // the downloaded copy is not the local one
    if (!present) {
        QCOMPARE(account.size(), 0);
        return;
    }
    // All three keys must be there even where the XML has no pw attribute.
    QCOMPARE(account.keyCount(), 3);
    QCOMPARE(account.get("url").toQString(), url);
    QCOMPARE(account.get("usr").toQString(), usr);
    QCOMPARE(account.get("pw").toQString(), pw);
}

void TestLocalModel::localUrl()
{
    // Only a direct child of the root counts, in either letter case, and the first one wins. So
    // the url inside the file entry and the later "second" are both passed over.
    writeFile(configs() + QStringLiteral("/app.xml"),
              "<app><file><url>not this</url></file><URL>http://h/app.xml</URL><url>second</url></app>");
    CLocalModel model;
    QCOMPARE(model.localUrl(), QString());
    QVERIFY(model.loadAppXml(true));
    QCOMPARE(model.localUrl(), QStringLiteral("http://h/app.xml"));
}

void TestLocalModel::translate_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("exact") << "Notice"
                           << "Hinweis";
    QTest::newRow("other letter case") << "NOTICE"
                                       << "Hinweis";
    // An element without text must translate to the empty string; only a key that isn't in the
    // file comes back as itself.
    QTest::newRow("empty text is a text") << "exit"
                                          << "";
    QTest::newRow("first of duplicates") << "Twice"
                                         << "first";
    QTest::newRow("unknown key is itself") << "No such key"
                                           << "No such key";
    QTest::newRow("non-ASCII key") << QStringLiteral("Größe") << QStringLiteral("Size");
}

void TestLocalModel::translate()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    // The elements twice and TWICE differ only in case, so they are one key and the first is kept.
    // GRÖSSE and Größe stay two keys, since ignoring case doesn't make "SS" equal to "ß"; the
    // lookup must therefore skip "no" and find "Size".
    writeFile(languages() + QStringLiteral("/Test.xml"),
              QStringLiteral("<lang><Notice>Hinweis</Notice><Exit/><twice>first</twice><TWICE>second</TWICE>"
                             "<GRÖSSE>no</GRÖSSE><Größe>Size</Größe></lang>")
                  .toUtf8());
    CLocalModel model;
    model.loadLanguage(QStringLiteral("Test"));
    QCOMPARE(model.translate(key), text);
}

// Files that are missing, empty or not XML are passed over silently. Only a file over the size
// limit, here by one byte, or something that isn't a regular file brings a message.
void TestLocalModel::languageFileProblems_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file
    QTest::addColumn<QString>("message");    // part of the one message, or empty for none
    QTest::newRow("missing") << QByteArray("<none>") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("not XML") << QByteArray("Notice=Hinweis\n") << QString();
    QTest::newRow("root only") << QByteArray("<lang>Notice</lang>") << QString();
    QTest::newRow("huge") << QByteArray(int(CLocalModel::MaxXmlFileSize) + 1, ' ') << "too large";
    QTest::newRow("a folder") << QByteArray("<dir>") << "not a regular file";
}

void TestLocalModel::languageFileProblems()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    writeFile(languages() + QStringLiteral("/Good.xml"), "<lang><Notice>Hinweis</Notice></lang>");
    if (content == "<dir>")
        QDir().mkpath(languages() + QStringLiteral("/Bad.xml"));
    else if (content != "<none>")
        writeFile(languages() + QStringLiteral("/Bad.xml"), content);

    CLocalModel model;
    QSignalSpy spy(&model, &CLocalModel::setMessage);
    // The good file is loaded first so that the table has something to lose. The spy is already
    // listening, so this load must be silent as well.
    model.loadLanguage(QStringLiteral("Good"));
    QCOMPARE(model.translate(QStringLiteral("Notice")), QStringLiteral("Hinweis"));
    model.loadLanguage(QStringLiteral("Bad")); // a bad file empties the table: keys stand for themselves
    QCOMPARE(model.translate(QStringLiteral("Notice")), QStringLiteral("Notice"));
    QCOMPARE(spy.count(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QVERIFY(messagesOf(spy).first().contains(message));
}

// A true result doesn't mean that the tree holds anything: empty or unparsable text gives true and
// an empty version. A missing file gives false and keeps version 1.0, while a refused file gives
// false and drops the old tree. The messages use %CONFIGS% because this function runs before
// init() has made the row's folder.
void TestLocalModel::loadAppXmlLocal_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("version"); // after a good file was loaded first
    QTest::addColumn<QString>("message");

    QTest::newRow("missing keeps the previous tree") << QByteArray("<none>") << false << "1.0"
                                                     << "x|app xml of %CONFIGS% missed";
    QTest::newRow("empty") << QByteArray() << true << ""
                           << "";
    QTest::newRow("not XML") << QByteArray("version=2") << true << ""
                             << "";
    QTest::newRow("no children") << QByteArray("<app version=\"2\"/>") << true << ""
                                 << "";
    QTest::newRow("huge is refused") << QByteArray(int(CLocalModel::MaxXmlFileSize) + 10, ' ') << false << ""
                                     << "x|app xml %CONFIGS%/app.xml is too large";
    QTest::newRow("a named pipe is refused") << QByteArray("<fifo>") << false << ""
                                             << "x|app xml %CONFIGS%/app.xml is not a regular file";
}

void TestLocalModel::loadAppXmlLocal()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, result);
    QFETCH(QString, version);
    QFETCH(QString, message);

    const QString file = configs() + QStringLiteral("/app.xml");
    writeFile(file, forThisSystem("<app><file><os>%OS%</os><version>1.0</version></file></app>"));
    CLocalModel model;
    QVERIFY(model.loadAppXml(true));
    QCOMPARE(model.localVersion(), QStringLiteral("1.0"));

    if (content == "<none>" || content == "<fifo>")
        QVERIFY(QFile::remove(file));
    if (content == "<fifo>")
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0); // reading it would block
    else if (content != "<none>")
        writeFile(file, content);
    // The spy starts after the good load, so it records only the messages of the second one.
    QSignalSpy spy(&model, &CLocalModel::setMessage);
    QCOMPARE(model.loadAppXml(true), result);
    QCOMPARE(model.localVersion(), version);
    const QStringList got = messagesOf(spy);
    if (message.isEmpty()) {
        QCOMPARE(got, QStringList());
    } else {
        QCOMPARE(got.size(), 1);
        QVERIFY2(got.first().startsWith(message.replace(QStringLiteral("%CONFIGS%"), configs())),
                 qPrintable(got.first()));
    }
}

// Loading the downloaded copy fails here because there is no app.xml, yet it must create the work
// folder on the way.
void TestLocalModel::loadAppXmlDownloadedCreatesWorkFolder()
{
    CLocalModel model;
    QSignalSpy spy(&model, &CLocalModel::setMessage);
    QVERIFY(!QFileInfo::exists(workDir()));
    QVERIFY(!model.loadAppXml(false));
    QVERIFY(QFileInfo(workDir()).isDir());
    // The mask is hexadecimal, as Qt's permission flags are: 0x0070 covers the group and 0x0007
    // all others. A folder with mode 0700 has none of these bits, so the result is zero.
    QCOMPARE(QFile::permissions(workDir()) & 0x0077, QFileDevice::Permissions());
    QCOMPARE(messagesOf(spy), QStringList{QStringLiteral("x|app xml of %1 missed").arg(workDir())});
}

// The target is the work folder, then version, then path, with "." parts and double slashes
// removed: "1.2" and "./a//b.7z" give "1.2/a/b.7z".
void TestLocalModel::downloadTarget_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("target"); // relative to the work folder; "<refused>" for none

    QTest::newRow("plain") << "1.2"
                           << "pkg/Tessaro.7z"
                           << "1.2/pkg/Tessaro.7z";
    QTest::newRow("dot components cleaned") << "1.2"
                                            << "./a//b.7z"
                                            << "1.2/a/b.7z";
    // Only a whole component ".." is refused, not two dots within a name.
    QTest::newRow("dots inside names are fine") << "1..2"
                                                << "a..b.7z"
                                                << "1..2/a..b.7z";
    QTest::newRow("parent in version") << "../1.2"
                                       << "a.7z"
                                       << "<refused>";
    // With the version in front this would resolve to "../etc/x", one level above the work folder.
    QTest::newRow("parent in path") << "1.2"
                                    << "a/../../../etc/x"
                                    << "<refused>";
    // This would resolve to "1.2/b.7z", still inside the work folder, but a parent component is
    // refused wherever it leads.
    QTest::newRow("parent that stays inside") << "1.2"
                                              << "a/../b.7z"
                                              << "<refused>";
    QTest::newRow("absolute path") << "1.2"
                                   << "/etc/passwd"
                                   << "<refused>";
    QTest::newRow("absolute version") << "/tmp"
                                      << "a.7z"
                                      << "<refused>";
    // On Unix a backslash is an ordinary character in a file name, so splitting at "/" alone would
    // not find the parent parts here.
    QTest::newRow("backslash parent") << "1.2"
                                      << "..\\..\\x"
                                      << "<refused>";
    QTest::newRow("drive letter") << "C:\\x"
                                  << "a.7z"
                                  << "<refused>";
}

void TestLocalModel::downloadTarget()
{
    QFETCH(QString, version);
    QFETCH(QString, path);
    QFETCH(QString, target);

    CLocalModel model;
    QCOMPARE(model.downloadTarget(), workDir()); // nothing downloaded: the work folder itself

    // Both values are filled in by one arg() call, so a percent sign in the version can't be taken
    // for the second placeholder. They are escaped because they become XML text; %OS% stays for
    // serverAppXml() to replace.
    QString xml = QStringLiteral("<app><file><os>%OS%</os><version>%1</version><path>%2</path></file></app>")
                      .arg(version.toHtmlEscaped(), path.toHtmlEscaped());
    serverAppXml(model, xml.toUtf8());
    QSignalSpy spy(&model, &CLocalModel::setMessage);
    if (target == QLatin1String("<refused>")) {
        // A refusal shows in two ways, an empty string and exactly one message, so an empty result
        // can't be mixed up with the work folder returned when nothing is downloaded.
        QCOMPARE(model.downloadTarget(), QString());
        QCOMPARE(spy.count(), 1);
        QVERIFY(messagesOf(spy).first().startsWith(QStringLiteral("x|download target")));
    } else {
        QCOMPARE(model.downloadTarget(), workDir() + QLatin1Char('/') + target);
        QCOMPARE(spy.count(), 0);
    }
}

// Setters must store their own copy and getters must return one. The caller changes its array
// after each setter, and once after a getter, and the model must still show the old values.
void TestLocalModel::treesAreCopies()
{
    CLocalModel model;
    AArray devices;
    AArray entry;
    entry["usb-serialNum"] = AArray::Value("SN1");
    devices.append(entry);
    model.setDevices(devices);
    devices.clear();
    AArray got = model.devices();
    QCOMPARE(got.listSize(), 1);
    got.clear(); // changing a copy leaves the model alone
    QCOMPARE(model.devices().listSize(), 1);

    AArray info;
    info["videoOn"] = AArray::Value(1);
    model.setDeviceInfo(info);
    info["videoOn"] = AArray::Value(0);
    QCOMPARE(model.deviceInfo().get("videoOn").toInt(), 1);
}

void TestLocalModel::threadsHammerTheModel()
{
    // Device-worker style writers and readers against GUI-thread style reloads. Every tree read
    // must be one whole tree that some writer wrote.
    writeFile(languages() + QStringLiteral("/One.xml"), "<lang><Notice>one</Notice><Exit>1</Exit></lang>");
    writeFile(languages() + QStringLiteral("/Two.xml"), "<lang><Notice>two</Notice><Exit>2</Exit></lang>");
    writeFile(configs() + QStringLiteral("/app.xml"),
              forThisSystem(
                  "<app><account usr=\"u\">a</account><file><os>%OS%</os><version>7</version></file></app>"));
    CLocalModel model;
    model.loadLanguage(QStringLiteral("One"));
    QVERIFY(model.loadAppXml(true));

    std::atomic<bool> stop{false};
    std::atomic<int> faults{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> threads;
    // Each thread needs its own value of t for its serial numbers, so t is captured by value and
    // the rest by reference. Faults are only counted here and compared on the main thread, as a
    // QCOMPARE in the lambda would merely leave the lambda.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                AArray devices;
                for (int k = 0; k < 3; ++k) {
                    AArray entry;
                    entry["usb-serialNum"] = AArray::Value(QStringLiteral("%1-%2").arg(t).arg(i));
                    devices.append(entry);
                }
                model.setDevices(devices);
                AArray info;
                info["a"] = AArray::Value(i);
                info["b"] = AArray::Value(i);
                model.setDeviceInfo(info);

                const AArray seen = model.devices();
                // Writers store lists of three and the main thread stores empty ones, so any other
                // size is a half-written list.
                if (seen.listSize() != 3 && seen.listSize() != 0)
                    ++faults;
                const AArray seenInfo = model.deviceInfo();
                // Both fields get the same number in one tree. Another thread's number is fine,
                // but two different numbers mean that parts of two trees were mixed.
                if (seenInfo.get("a").toInt() != seenInfo.get("b").toInt())
                    ++faults;
                const QString text = model.translate(QStringLiteral("notice"));
                const QString exit = model.translate(QStringLiteral("EXIT"));
                // If a reload emptied the table before filling it, translate() would return the
                // key "notice" and count as a fault. The two texts come from separate calls, so
                // "one" together with "2" is allowed.
                if ((text != QLatin1String("one") && text != QLatin1String("two")) ||
                    (exit != QLatin1String("1") && exit != QLatin1String("2")))
                    ++faults;
                // Every reload reads the same app.xml, so these values must never change, not even
                // for a moment during loadAppXml().
                if (model.localVersion() != QLatin1String("7") ||
                    model.account(false).get("usr").toQString() != "u")
                    ++faults;
                ++reads;
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        model.loadLanguage(round % 2 ? QStringLiteral("One") : QStringLiteral("Two"));
        QVERIFY(model.loadAppXml(true));
        (void)model.downloadTarget();
        if (round % 20 == 0)
            model.setDevices(AArray()); // the refresh task empties the list
    }
    // The reloads may end before the threads have done much, so this waits for 200 finished passes
    // in total; otherwise zero faults could mean that hardly anything was read.
    while (reads.load() < 200)
        QThread::msleep(1);
    // The threads use this function's local variables, so they must be joined before it returns,
    // and before the final count of faults is read.
    stop = true;
    for (auto& th : threads)
        th.join();
    QCOMPARE(faults.load(), 0);
}

// Creates a QCoreApplication without a GUI and runs the slots. The class with Q_OBJECT is defined
// in a .cpp file, so its moc output has to be included below.
QTEST_GUILESS_MAIN(TestLocalModel)
#include "tst_localmodel.moc"
