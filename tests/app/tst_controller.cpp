#include "app/controller.h"
#include "core/localmodel.h"
#include "device/devicethread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The marker keeps a file that cannot be opened apart from an empty one, which gives an empty
// array.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// lstat() reports on a link itself, not on what it points to. The mask drops the file type bits,
// and 0 means that there is no such entry.
mode_t modeOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Leaves a socket file behind without a listener, as a killed instance does.
bool makeStaleSocket(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too: one byte must remain for the closing zero, which
    // the zeroed addr supplies.
    if (size_t(native.size()) >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind() creates the file and close() does not remove it. As listen() is never called, a later
    // connect finds a name that nobody answers.
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok && QFileInfo::exists(path);
}

} // namespace

class TestController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void getPathKinds_data();
    void getPathKinds();
    void appDirSeamRestoresExecutableFolder();
    void workFolderIsPerUser();
    void ensureWorkDir_data();
    void ensureWorkDir();

    void logLineFormat_data();
    void logLineFormat();
    void logFromThreads();
    void writeLogFileLatin1();
    void writeLogFileEmptyAndReplaced();
    void writeLogFileUnopenable();
    void onSetMessageFromOtherSender();
    void onSetMessageFromDeviceWorker();

    void settingsDefaultIsStoredAndSaved();
    void settingsLoad_data();
    void settingsLoad();
    void settingsSaveWritesExactlyTheStore();
    void settingsUnwritable_data();
    void settingsUnwritable();
    void languageNames();

    void initLoadsLanguage_data();
    void initLoadsLanguage();
    void cleanupWritesRunLogAndSettings();
    void cleanupWithoutWorkFolder();
    void startTrimsOldRunLogs();

    void detectInterval_data();
    void detectInterval();
    void localServerRecoversStaleChannel();
    void localServerReplacesForeignListener();
    void localServerFreesHandledConnections();
    void localServerAcceptsConnection();

private:
    // Has to match the place where the controller keeps its settings below the application folder,
    // since the tests both plant and read the file through this path.
    QString iniPath() const { return m_dir->path() + "/app/Resources/ini/language.ini"; }
    void writeIni(const QByteArray& content);
    // Held by pointer because each test needs a new folder: init() creates it and cleanup()
    // deletes it, which also removes the tree from disk.
    QTemporaryDir* m_dir = nullptr;
    QByteArray m_oldTmp;
};

void TestController::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_oldTmp = qgetenv("TMPDIR");
    QDir().mkpath(m_dir->path() + "/tmp");
    qputenv("TMPDIR", QFile::encodeName(m_dir->path() + "/tmp"));
    // Only the path is set; the folder is not created. getPathKinds() depends on its absence, and
    // tests that need files there make the folders themselves.
    CController::setAppDirForTests(m_dir->path() + "/app");
    CController::clearLogForTests();
}

void TestController::cleanup()
{
    CController::setAppDirForTests(QString());
    qputenv("TMPDIR", m_oldTmp);
    CController::releaseInstance();
    delete m_dir;
    m_dir = nullptr;
}

void TestController::getPathKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("relative"); // below the application folder; "-" for ""

    // An empty relative path means the application folder itself, so the rows that expect an empty
    // result need the separate marker "-".
    QTest::newRow("app") << int(PATH_APP_DIR) << "";
    QTest::newRow("css") << int(PATH_CSS_DIR) << "/Resources/css";
    QTest::newRow("languages") << int(PATH_LANGUAGES_DIR) << "/Resources/languages";
    QTest::newRow("configs") << int(PATH_CONFIGS_DIR) << "/Resources/configs";
    QTest::newRow("ini") << int(PATH_INI_DIR) << "/Resources/ini";
    QTest::newRow("7z") << int(PATH_7Z_EXE) << "/Frameworks/7z";
    QTest::newRow("frameworks") << int(PATH_FRAMEWORKS_DIR) << "/Frameworks";
    // Numbers that stand for no folder, above and below the known kinds, must give an empty
    // string.
    QTest::newRow("8") << 8 << "-";
    QTest::newRow("-1") << -1 << "-";
}

void TestController::getPathKinds()
{
    QFETCH(int, kind);
    QFETCH(QString, relative);
    const QString expected = relative == "-" ? QString() : m_dir->path() + "/app" + relative;
    QCOMPARE(CController::getPath(kind), expected);
    // Paths are only computed: nothing appears on disk.
    QVERIFY(!QFileInfo::exists(m_dir->path() + "/app"));
}

void TestController::appDirSeamRestoresExecutableFolder()
{
    // The path is expected back cleaned: "/x/../other/" becomes "/other", although no folder "x"
    // exists on disk.
    CController::setAppDirForTests(m_dir->path() + "/x/../other/");
    QCOMPARE(CController::getPath(PATH_APP_DIR), m_dir->path() + "/other");
    CController::setAppDirForTests(QString());
    QCOMPARE(CController::getPath(PATH_APP_DIR), QDir::cleanPath(QCoreApplication::applicationDirPath()));
}

void TestController::workFolderIsPerUser()
{
    // The first arg() call fills %1 and %2 together and the second fills %3, so user 501 gets a
    // folder whose name ends in "-501".
    const QString expected = QStringLiteral("%1/tmp/%2-%3")
                                 .arg(m_dir->path(), QCoreApplication::applicationName())
                                 .arg(uint(::getuid()));
    QCOMPARE(CController::getPath(PATH_TEMP_DIR), expected);
    // TMPDIR is read afresh on every call.
    qputenv("TMPDIR", QFile::encodeName(m_dir->path()));
    QVERIFY(CController::getPath(PATH_TEMP_DIR)
                .startsWith(m_dir->path() + "/" + QCoreApplication::applicationName() + "-"));
}

// Write permission for others decides between repair and refusal. 0755 & 022 is 0, so that folder
// is accepted and narrowed to 0700; 0777 & 022 is 022 and 0770 & 022 is 020, so those are refused,
// because someone else may already have put files there.
void TestController::ensureWorkDir_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("usable");

    QTest::newRow("missing: created") << "missing" << true;
    QTest::newRow("own 0700") << "0700" << true;
    QTest::newRow("own 0755: closed") << "0755" << true;
    QTest::newRow("writable by others") << "0777" << false;
    QTest::newRow("group writable") << "0770" << false;
    QTest::newRow("link to a folder") << "link" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("another user's") << "foreign" << false;
}

void TestController::ensureWorkDir()
{
    QFETCH(QString, setup);
    QFETCH(bool, usable);
    const QString work = CController::getPath(PATH_TEMP_DIR);
    const QByteArray native = QFile::encodeName(work);
    // The "missing" row matches no branch here, so the call under test starts with nothing at the
    // path.
    if (setup == "0700" || setup == "0755" || setup == "0777" || setup == "0770" || setup == "foreign") {
        QVERIFY(QDir().mkpath(work));
        // The mode is set explicitly because mkpath() leaves it to the umask. The row's text is
        // read in base 8, so "0755" becomes 0755 and not decimal 755.
        QCOMPARE(::chmod(native.constData(), setup == "foreign" ? 0700 : setup.toUInt(nullptr, 8)), 0);
        if (setup == "foreign") {
            if (::getuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QCOMPARE(::chown(native.constData(), 54321, 54321), 0);
        }
    } else if (setup == "link") {
        // The link's target is the user's own folder and gets mode 0700, so it would be accepted
        // by itself; only the link can be the reason for the refusal.
        QVERIFY(QDir().mkpath(m_dir->path() + "/elsewhere"));
        ::chmod(QFile::encodeName(m_dir->path() + "/elsewhere").constData(), 0700);
        QVERIFY(QFile::link(m_dir->path() + "/elsewhere", work));
    } else if (setup == "file") {
        QFile file(work);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QCOMPARE(CController::ensureWorkDir(), usable);
    const QStringList lines = CController::logLines();
    if (usable) {
        QVERIFY(QFileInfo(work).isDir());
        // Checked for every usable row, so a folder that was just created and one that was open to
        // readers both have to end up at 0700.
        QCOMPARE(modeOf(work), mode_t(0700));
        QVERIFY(lines.isEmpty());
    } else {
        QVERIFY(lines.contains(QStringLiteral("[Main][x]make dir of %1 fail").arg(work)));
        // The refused folder is left as it was.
        if (setup == "0777")
            QCOMPARE(modeOf(work), mode_t(0777));
        if (setup == "link")
            QVERIFY(QFileInfo(work).isSymLink());
    }
}

void TestController::logLineFormat_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QChar>("type");
    QTest::addColumn<QString>("line");

    QTest::newRow("plain") << "Device"
                           << "open port fail" << QChar('x') << "[Device][x]open port fail";
    QTest::newRow("placeholder kept") << "Main"
                                      << "100%1 done %2" << QChar('i') << "[Main][i]100%1 done %2";
    QTest::newRow("empty message") << "Download"
                                   << "" << QChar('s') << "[Download][s]";
}

void TestController::logLineFormat()
{
    QFETCH(QString, source);
    QFETCH(QString, message);
    QFETCH(QChar, type);
    QFETCH(QString, line);
    // The same message goes in twice, once with a source of its own and once through log(), which
    // is expected to file it under "Main".
    CController::writeLog(source, message, type);
    CController::log(message, type);
    // The message is appended after arg() has run, so a "%1" inside it is not taken for a
    // placeholder in the expected text.
    QCOMPARE(CController::logLines(), QStringList()
                                          << line << QStringLiteral("[Main][%1]").arg(type) + message);
}

void TestController::logFromThreads()
{
    const int perThread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t]() {
            for (int i = 0; i < perThread; ++i)
                CController::appendLog(QStringLiteral("[T%1][i]%2").arg(t).arg(i));
        });
    }
    // The crash handler's writer may run at any moment.
    const QString path = m_dir->path() + "/during.log";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    CController::writeLogToDescriptor(file.handle());
    for (auto& thread : threads)
        thread.join();
    const QStringList lines = CController::logLines();
    // The start and the end, and one line for the dropped ones between.
    QCOMPARE(lines.size(), CController::LogLineLimit + 1);
    QCOMPARE(lines.at(CLog::HeadLines), CLog::droppedLine(4 * perThread - CController::LogLineLimit));
    // Each thread's lines stay in its order.
    QVector<int> last(4, -1);
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("[Main]")))
            continue;
        const int t = line.mid(2, 1).toInt();
        const int i = line.mid(line.indexOf(']', 4) + 1).toInt();
        QVERIFY(i > last[t]);
        last[t] = i;
    }
}

void TestController::writeLogFileLatin1()
{
    CController::log(QStringLiteral("caf\u00e9 \u00fcber"), 'i');
    CController::log(QStringLiteral("\u8bbe\u5907 ok"), 'x');
    // The emoji is one character to the reader but two UTF-16 units in a QString; the expected
    // text has a single "?" for it, against two for the two Chinese characters.
    CController::log(QString::fromUtf8("emoji \xF0\x9F\x98\x80!"), '!');
    const QString path = m_dir->path() + "/run.log";
    QVERIFY(CController::writeLogFile(path));
    // The literal is broken after \xfc because a hex escape takes in every hex digit that follows,
    // and the "b" and "e" of "ber" would be read as part of it.
    QCOMPARE(readAll(path), QByteArray("[Main][i]caf\xe9 \xfc"
                                       "ber\n"
                                       "[Main][x]?? ok\n"
                                       "[Main][!]emoji ?!\n"));
}

void TestController::writeLogFileEmptyAndReplaced()
{
    const QString path = m_dir->path() + "/run.log";
    {
        // The inner scope closes the file, and so flushes it, before the log is written over it.
        // Any of the longer old text left behind would show in the comparison below.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older and much longer log\n");
    }
    // An empty log is still a success and leaves an empty file, not the old one.
    QVERIFY(CController::writeLogFile(path));
    QCOMPARE(readAll(path), QByteArray());
    CController::log("one", 'i');
    QVERIFY(CController::writeLogFile(path));
    QCOMPARE(readAll(path), QByteArray("[Main][i]one\n"));
}

void TestController::writeLogFileUnopenable()
{
    CController::log("line", 'i');
    const QString path = m_dir->path() + "/no/such/folder/run.log";
    QVERIFY(!CController::writeLogFile(path));
    // The missing folders must not be created on the way, and the failed write must not add a line
    // to the log either.
    QVERIFY(!QFileInfo::exists(m_dir->path() + "/no"));
    QCOMPARE(CController::logLines().size(), 1);
}

void TestController::onSetMessageFromOtherSender()
{
    CController* controller = CController::instance();
    QObject sender;
    // objectNameChanged merely serves as a ready-made signal with a text argument. Both objects
    // live on this thread, so the lambda runs inside setObjectName() and the line is there when
    // the call returns.
    connect(&sender, &QObject::objectNameChanged, controller,
            [controller](const QString& name) { controller->onSetMessage(name, 'x'); });
    controller->onSetMessage("direct", '!');
    sender.setObjectName("by signal %1");
    QCOMPARE(CController::logLines(), QStringList() << "[Main][!]direct"
                                                    << "[Main][x]by signal %1");
}

// A failed QVERIFY here marks the test as failed but returns only from this helper; the calling
// test goes on.
void TestController::writeIni(const QByteArray& content)
{
    QVERIFY(QDir().mkpath(QFileInfo(iniPath()).absolutePath()));
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void TestController::settingsDefaultIsStoredAndSaved()
{
    CController controller;
    // The first argument chooses loading (true) or saving (false); the second is skipFile.
    controller.syncSettings(true, false); // no file yet: the store stays empty
    QCOMPARE(controller.getValue("Global", "timeInterv", "500"), QString("500"));
    // Once read, the default is the stored value.
    QCOMPARE(controller.getValue("Global", "timeInterv", "900"), QString("500"));
    controller.syncSettings(false, false);
    QSettings ini(iniPath(), QSettings::IniFormat);
    // Reading a setting with a default is enough to have it saved, and nothing else may appear in
    // the file.
    QCOMPARE(ini.allKeys(), QStringList{"Global/timeInterv"});
    QCOMPARE(ini.value("Global/timeInterv").toString(), QString("500"));
}

void TestController::settingsLoad_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("language"); // getValue("Global", "language", "English")
    QTest::addColumn<QStringList>("savedKeys");

    QTest::newRow("stored value") << QByteArray("[Global]\nlanguage=Chinese\ntimeInterv=250\n") << "Chinese"
                                  << QStringList{"Global/language", "Global/timeInterv"};
    // A key without a value counts as not set: the default is returned and then saved in its
    // place.
    QTest::newRow("empty value is missing")
        << QByteArray("[Global]\nlanguage=\n") << "English" << QStringList{"Global/language"};
    // Only keys directly inside a section survive a load and save. "orphan", "sub/key" and "x"
    // under [Global/deep] are expected to be gone, while the unrelated section [Other] stays.
    QTest::newRow("outside a section and nested groups dropped")
        << QByteArray("orphan=1\n[Global]\nlanguage=Chinese\nsub/key=2\n[Global/deep]\nx=3\n[Other]\nk=v\n")
        << "Chinese" << QStringList{"Global/language", "Other/k"};
    QTest::newRow("UTF-8 text") << QByteArray("[Global]\nlanguage=\xe4\xb8\xad\xe6\x96\x87\n")
                                << QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87")
                                << QStringList{"Global/language"};
    // QSettings reads an unquoted comma as a list separator, so this value would come back as two
    // strings unless it is joined or read differently.
    QTest::newRow("comma list is one text") << QByteArray("[Global]\nlanguage=English, Chinese\n")
                                            << "English, Chinese" << QStringList{"Global/language"};
    // The length is passed because the content starts with a zero byte, where a plain C string
    // would end at once.
    QTest::newRow("not an INI file") << QByteArray("\x00\x01\xff\xfe<xml/>", 9) << "English"
                                     << QStringList{"Global/language"};
    QTest::newRow("empty file") << QByteArray() << "English" << QStringList{"Global/language"};
}

void TestController::settingsLoad()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, language);
    QFETCH(QStringList, savedKeys);
    writeIni(content);
    CController controller;
    controller.syncSettings(true, false);
    QCOMPARE(controller.getValue("Global", "language", "English"), language);
    controller.syncSettings(false, false);

    QSettings ini(iniPath(), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    QStringList keys = ini.allKeys();
    // The expected lists are written in sorted order, so the test does not depend on the order of
    // allKeys().
    keys.sort();
    QCOMPARE(keys, savedKeys);
    QCOMPARE(ini.value("Global/language").toString(), language);

    // What was saved loads back the same.
    CController again;
    again.syncSettings(true, false);
    // The default differs from every language in the rows. With "English" here, a value lost in
    // saving could pass unnoticed.
    QCOMPARE(again.getValue("Global", "language", "none"), language);
}

void TestController::settingsSaveWritesExactlyTheStore()
{
    // This controller never loads the file, so saving has to replace it as a whole; merging would
    // leave "Old/gone" among the keys.
    writeIni("[Old]\ngone=1\n");
    CController controller;
    controller.setValue("Global", "language", "Chinese");
    controller.setValue("Global", "language", "English"); // replaces
    controller.setValue("B", "x", "%1 and 100%");
    controller.syncSettings(false, false);
    QSettings ini(iniPath(), QSettings::IniFormat);
    QStringList keys = ini.allKeys();
    keys.sort();
    // The extra parentheses keep the commas of the list from splitting the macro's arguments.
    QCOMPARE(keys, (QStringList{"B/x", "Global/language"}));
    QCOMPARE(ini.value("B/x").toString(), QString("%1 and 100%"));
    QCOMPARE(ini.value("Global/language").toString(), QString("English"));

    // skipFile leaves the file alone, in both directions.
    controller.setValue("Global", "language", "Chinese");
    // At this point the store says Chinese and the file English. The save must not reach the file
    // and the load must not bring English back, so each side keeps its own value.
    controller.syncSettings(false, true);
    controller.syncSettings(true, true);
    QCOMPARE(controller.getValue("Global", "language", ""), QString("Chinese"));
    QSettings reread(iniPath(), QSettings::IniFormat);
    QCOMPARE(reread.value("Global/language").toString(), QString("English"));
}

void TestController::settingsUnwritable_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("ini folder is a file") << "file";
    QTest::newRow("read-only ini folder") << "readonly";
}

void TestController::settingsUnwritable()
{
    QFETCH(QString, setup);
    const QString iniDir = QFileInfo(iniPath()).absolutePath();
    if (setup == "file") {
        // Only the parent is created, so a plain file can take the place where the ini folder
        // should be.
        QVERIFY(QDir().mkpath(QFileInfo(iniDir).absolutePath()));
        QFile blocker(iniDir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        if (::getuid() == 0)
            QSKIP("root writes into read-only folders");
        writeIni("[Global]\nlanguage=Chinese\n");
        // Read and execute still let the existing file be found and loaded, but nothing can be
        // created or renamed in the folder.
        QVERIFY(QFile::setPermissions(iniDir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    CController controller;
    controller.syncSettings(true, false);
    controller.setValue("Global", "language", "English");
    controller.syncSettings(false, false);
    QVERIFY(
        CController::logLines().contains(QStringLiteral("[Main][x]Save settings to %1 fail").arg(iniPath())));
    if (setup == "readonly") {
        // Write permission is given back so that the temporary tree can be deleted. The old
        // content must have survived the failed save in full.
        QFile::setPermissions(iniDir,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(readAll(iniPath()), QByteArray("[Global]\nlanguage=Chinese\n"));
    }
}

void TestController::languageNames()
{
    QCOMPARE(CController::languageNames().listSize(), 0); // no folder
    const QString dir = m_dir->path() + "/app/Resources/languages";
    QVERIFY(QDir().mkpath(dir + "/Dir.xml"));
    // Covers the name rules: "a.b.xml" is cut at its first dot to "a", other suffixes and hidden
    // files are left out, and the folder "Dir.xml" is listed like a file.
    for (const char* name : {"English.xml", "chinese.xml", "a.b.xml", "notes.txt", ".hidden.xml"}) {
        QFile file(dir + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const AArray names = CController::languageNames();
    QStringList got;
    for (int i = 0; i < names.listSize(); ++i)
        got << names.get(i).toQString();
    // The order ignores case. By character code "Dir" and "English" would come before "a" and
    // "chinese".
    QCOMPARE(got, (QStringList{"a", "chinese", "Dir", "English"}));
    // The names must be plain list entries; a key count above 0 would mean that some were stored
    // under text keys.
    QCOMPARE(names.keyCount(), 0);
}

// A minimal application folder: the shipped language files and app.xml.
static bool copyShippedResources(const QString& app)
{
    // The variable has to name the built application folder. Without it the path becomes
    // "/Resources" and the copy fails, which the tests report through the false result.
    const QString built = QDir::cleanPath(qEnvironmentVariable("TESSARO_BUILD_APP_DIR")) + "/Resources";
    for (const char* file : {"languages/English.xml", "languages/Chinese.xml", "configs/app.xml"}) {
        const QString target = app + "/Resources/" + file;
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(built + "/" + file, target))
            return false;
    }
    return true;
}

void TestController::initLoadsLanguage_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("exitText");
    QTest::addColumn<QString>("storedLanguage");
    QTest::addColumn<QString>("savedLanguage");

    QTest::newRow("no settings: English") << QByteArray() << "Exit"
                                          << "English"
                                          << "English";
    QTest::newRow("Chinese") << QByteArray("[Global]\nlanguage=Chinese\n")
                             << QString::fromUtf8("\xe9\x80\x80\xe5\x87\xba") << "Chinese"
                             << "Chinese";
    // The Setting page saves what its list shows: without the stored one, its first entry.
    QTest::newRow("language without a file: the key") << QByteArray("[Global]\nlanguage=Klingon\n") << "Exit"
                                                      << "Klingon"
                                                      << "Chinese";
}

void TestController::initLoadsLanguage()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, exitText);
    QFETCH(QString, storedLanguage);
    QFETCH(QString, savedLanguage);
    QVERIFY(copyShippedResources(m_dir->path() + "/app"));
    if (!ini.isEmpty())
        writeIni(ini);
    {
        CController controller;
        controller.init(false);
        QCOMPARE(controller.translate("Exit"), exitText);
        // Keys match without regard to case; without a table every key stands for itself.
        QCOMPARE(controller.translate("eXiT"), storedLanguage == "Klingon" ? QString("eXiT") : exitText);
        QCOMPARE(controller.translate("No such key %1"), QString("No such key %1"));
        QVERIFY(controller.localModel());
        QVERIFY(!controller.localModel()->localVersion().isEmpty());
    }
    // The values read at start are saved at the end.
    QSettings saved(iniPath(), QSettings::IniFormat);
    QCOMPARE(saved.value("Global/language").toString(), savedLanguage);
    QCOMPARE(saved.value("Global/timeInterv").toString(), QString("500"));
}

void TestController::cleanupWritesRunLogAndSettings()
{
    QVERIFY(copyShippedResources(m_dir->path() + "/app"));
    const QString work = CController::getPath(PATH_TEMP_DIR);
    QStringList earlier;
    {
        CController controller;
        controller.init(true);
        QVERIFY(QFileInfo(work).isDir());
        CController::log(QStringLiteral("before exit \u00e9"), 'i');
        // Runs that ended in the same second as this one: their logs stay as they are.
        const QDateTime now = QDateTime::currentDateTime();
        for (int s = 0; s < 5; ++s) {
            earlier << QStringLiteral("run-%1.log").arg(now.addSecs(s).toString("yyyy-MM-dd-hh-mm-ss"));
            QFile log(work + "/" + earlier.last());
            QVERIFY(log.open(QIODevice::WriteOnly));
            log.write("earlier run\n");
        }
    }
    QStringList logs = QDir(work).entryList({"run-*.log"}, QDir::Files);
    for (const QString& name : earlier) {
        QCOMPARE(readAll(work + "/" + name), QByteArray("earlier run\n"));
        logs.removeOne(name);
    }
    QCOMPARE(logs.size(), 1);
    QVERIFY(QRegularExpression("^run-\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-2\\.log$")
                .match(logs.first())
                .hasMatch());
    QVERIFY(readAll(work + "/" + logs.first()).contains("[Main][i]before exit \xe9\n"));
    QVERIFY(QFileInfo::exists(iniPath()));
}

void TestController::startTrimsOldRunLogs()
{
    QVERIFY(copyShippedResources(m_dir->path() + "/app"));
    const QString work = CController::getPath(PATH_TEMP_DIR);
    QVERIFY(CController::ensureWorkDir());
    // Sixty earlier runs, a day apart; an unrelated file beside them stays.
    const QDateTime first(QDate(2026, 1, 1), QTime(12, 0, 0));
    for (int day = 0; day < 60; ++day) {
        QFile log(work + "/run-" + first.addDays(day).toString("yyyy-MM-dd-hh-mm-ss") + ".log");
        QVERIFY(log.open(QIODevice::WriteOnly));
    }
    QFile other(work + "/notes.log");
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();

    CController controller;
    controller.init(true);
    const QStringList logs = QDir(work).entryList({"run-*.log"}, QDir::Files, QDir::Name);
    QCOMPARE(logs.size(), 50);
    QCOMPARE(logs.first(), "run-" + first.addDays(10).toString("yyyy-MM-dd-hh-mm-ss") + ".log");
    QVERIFY(QFileInfo::exists(work + "/notes.log"));
}

void TestController::cleanupWithoutWorkFolder()
{
    const QString work = CController::getPath(PATH_TEMP_DIR);
    {
        CController controller;
        // init() is not called, so nothing has made the work folder when the destructor wants to
        // write the log.
        CController::log("line", 'i');
    }
    // No work folder at exit: no run log, and the folder is not made for it.
    QVERIFY(!QFileInfo::exists(work));
}

void TestController::onSetMessageFromDeviceWorker()
{
    CController controller;
    CDeviceThread* device = controller.deviceThread();
    // A worker's message waits on its thread until the GUI thread has logged it.
    std::atomic<bool> returned{false};
    // The signal has to come from a real second thread; emitted on the GUI thread it would be
    // delivered directly and show nothing about waiting.
    std::thread worker([device, &returned]() {
        emit device->setMessageSignal(QStringLiteral("open port fail %1"), QChar('x'));
        returned = true;
    });
    // The event loop must run here before join(). The worker is blocked until this thread has
    // handled its message, so joining first would leave each waiting for the other.
    QTRY_VERIFY(returned.load());
    worker.join();
    QCOMPARE(CController::logLines(), QStringList{"[Device][x]open port fail %1"});
}

void TestController::localServerRecoversStaleChannel()
{
    const QString path = m_dir->path() + "/channel";
    QVERIFY(makeStaleSocket(path));
    QLocalSocket probe;
    probe.connectToServer(path);
    // Confirms the starting point: the file exists but nobody answers, which is what sets a stale
    // channel apart from a live one.
    QVERIFY(!probe.waitForConnected(500));

    CController* controller = CController::instance();
    controller->startLocalServer(path);
    QVERIFY(controller->localServer()->isListening());
    QLocalSocket client;
    client.connectToServer(path);
    QVERIFY(client.waitForConnected(2000));
    // Only this user may use the channel.
    QCOMPARE(modeOf(path) & 077, mode_t(0));
}

void TestController::localServerAcceptsConnection()
{
    const QString path = m_dir->path() + "/channel";
    CController* controller = CController::instance();
    controller->startLocalServer(path);
    QVERIFY(controller->localServer()->isListening());
    // The spy is attached before the client connects, so the signal cannot be missed.
    QSignalSpy connections(controller->localServer(), &QLocalServer::newConnection);
    QLocalSocket client;
    client.connectToServer(path);
    QVERIFY(client.waitForConnected(2000));
    // wait() runs the event loop, in which the server picks up the connection and announces it.
    QVERIFY(connections.wait(2000));
    // The pending connection was taken by the controller.
    QTRY_VERIFY(!controller->localServer()->hasPendingConnections());
}

void TestController::detectInterval_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("notice");
    QTest::newRow("default") << "500" << 500 << false;
    QTest::newRow("stored") << "250" << 250 << false;
    QTest::newRow("blanks around") << " 800 " << 800 << false;
    QTest::newRow("lowest") << "50" << 50 << false;
    // Whole numbers under 50 are raised to 50, while text that is no decimal whole number falls
    // back to 500. Both log a notice, so 10 gives 50 and "250.5" gives 500, not 250.
    QTest::newRow("below the lowest") << "10" << 50 << true;
    QTest::newRow("zero") << "0" << 50 << true;
    QTest::newRow("negative") << "-5" << 50 << true;
    QTest::newRow("not a number") << "fast" << 500 << true;
    QTest::newRow("a fraction") << "250.5" << 500 << true;
    // Read as hexadecimal this would be 256, a valid interval; the expected 500 shows that only
    // decimal text is accepted.
    QTest::newRow("hexadecimal") << "0x100" << 500 << true;
}

// A 0 ms or nonsense interval would turn detection into a busy loop.
void TestController::detectInterval()
{
    QFETCH(QString, text);
    QFETCH(int, interval);
    QFETCH(bool, notice);
    CController::clearLogForTests();
    QCOMPARE(CController::detectIntervalOf(text), interval);
    // filter() keeps the lines containing this text, so the size is the number of notices: one for
    // a corrected value, none for an accepted one.
    QCOMPARE(CController::logLines().filter("[Main][!]Detect interval").size(), notice ? 1 : 0);
}

// The instance (the lock holder) takes the name over from a listener that is no instance, one
// that accepts and never answers: later starts reach the instance.
void TestController::localServerReplacesForeignListener()
{
    const QString path = m_dir->path() + "/channel";
    QLocalServer foreign;
    QVERIFY(foreign.listen(path));

    CController* controller = CController::instance();
    controller->startLocalServer(path);
    QVERIFY(controller->localServer()->isListening());
    QCOMPARE(modeOf(path) & 077, mode_t(0));
    QSignalSpy reached(controller->localServer(), &QLocalServer::newConnection);
    QLocalSocket client;
    client.connectToServer(path);
    QVERIFY(client.waitForConnected(2000));
    QVERIFY(reached.count() > 0 || reached.wait(2000));
    QVERIFY(!foreign.hasPendingConnections());
}

// A program that runs for weeks must not keep every second start's connection.
void TestController::localServerFreesHandledConnections()
{
    const QString path = m_dir->path() + "/channel";
    CController* controller = CController::instance();
    controller->startLocalServer(path);
    QVERIFY(controller->localServer()->isListening());
    for (int i = 0; i < 20; ++i) {
        QLocalSocket client;
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(2000));
        client.disconnectFromServer();
    }
    QTRY_VERIFY(!controller->localServer()->hasPendingConnections());
    // Sockets handed out by QLocalServer are its children, so any that were never freed would be
    // counted here. The check is retried because deletion may be left to the event loop.
    QTRY_COMPARE(controller->localServer()->findChildren<QLocalSocket*>().size(), 0);
}

// Supplies main() with an application object, which the timers and sockets need. The class with
// Q_OBJECT is defined in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestController)
#include "tst_controller.moc"
