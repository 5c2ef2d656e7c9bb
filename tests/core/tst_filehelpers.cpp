/*
 * Runs the static file and archive helpers of CWorkThread on real files and checks their result,
 * their messages and the tree they leave. A test builds its files below m_dir, which init() renews
 * for each run, with p() making the paths. It then calls the helper directly when only the result
 * matters, or through inWorker() when the messages matter too, and compares the outcome, often as
 * a listTree() listing. The application folder is set once in initTestCase(), because packing and
 * unpacking need its 7z.
 */
#include "app/controller.h"
#include "core/workthread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs a helper inside a worker's task, so that its messages reach the log as in the program.
class HelperWorker : public CWorkThread
{
public:
    // Set before start() and called on the worker's thread; result is read only after the thread
    // has ended, so neither needs a lock.
    std::function<bool()> job;
    bool result = false;
    // The thread must stop here, while job and result still exist: the base class destructor runs
    // only after these members are gone.
    ~HelperWorker() override { stopAndWait(); }
    bool runBody(ENUM_RUN_TYPE, AArray&) override
    {
        result = job();
        return result;
    }
};

// Collects messages as "type|text", for example "x|Fail to rm /proc/version", so that one string
// comparison covers both parts.
class MessageSink : public QObject
{
    Q_OBJECT
public:
    QStringList lines;
public slots:
    // The text goes in last, so a "%1" inside a path is not taken for a placeholder.
    void onSetMessage(QString log, QChar type) { lines << QStringLiteral("%1|%2").arg(type).arg(log); }
};

struct Outcome
{
    bool result = false;
    QStringList messages;
};

// Runs the job on a worker thread and returns its result with the messages in order. The caller's
// thread has to keep handling events meanwhile, because the sink lives there.
Outcome inWorker(std::function<bool()> job)
{
    HelperWorker worker;
    MessageSink sink;
    // The blocking connection makes the worker wait until the sink has stored a message. It works
    // only because the signal comes from another thread than the sink's.
    QObject::connect(&worker, SIGNAL(setMessageSignal(QString, QChar)), &sink,
                     SLOT(onSetMessage(QString, QChar)), Qt::BlockingQueuedConnection);
    worker.job = std::move(job);
    // Type and parameters are placeholders: runBody() ignores both and just calls the job.
    worker.setTask(RUN_TYPE_NONE, AArray());
    worker.start();
    // Waits in steps of 5 ms and delivers messages in between. A plain wait() would deadlock: the
    // worker waits for the sink while this thread waits for the worker.
    while (!worker.wait(5))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return {worker.result, sink.lines};
}

// Creates missing parent folders and replaces earlier content, so fixtures can be written in any
// order.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(content);
}

QByteArray readFile(const QString& path)
{
    // The marker "<missing>" tells a file that is absent or cannot be opened from one that is
    // merely empty.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Every file below root as "relative path=content", links as "relative path->target".
QStringList listTree(const QString& root)
{
    QStringList out;
    // Hidden and System bring in dot files, dangling links and pipes, which a plain listing would
    // leave out. Links are not followed, so a link to a parent folder cannot make the walk
    // endless.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        const QString rel = QDir(root).relativeFilePath(fi.filePath());
        // The link test has to come first, because isFile() looks through a link at its target.
        // What is neither link nor file, such as a folder, is listed with a trailing slash.
        if (fi.isSymLink())
            out << rel + QStringLiteral("->") + fi.symLinkTarget();
        else if (fi.isFile())
            out << rel + QStringLiteral("=") + QString::fromUtf8(readFile(fi.filePath()));
        else
            out << rel + QStringLiteral("/");
    }
    // The iterator promises no order. Sorting goes by character code, so ".hidden" stands before
    // "a.txt" and capitals before small letters.
    out.sort();
    return out;
}

// Root passes the permission bits of files and folders, so tests that rely on those bits skip or
// choose another way.
bool isRoot()
{
    return ::geteuid() == 0;
}

} // namespace

class TestFileHelpers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void makeDir_data();
    void makeDir();
    void copyPath_data();
    void copyPath();
    void copyNeverFollowsLinks();
    void copyNeverWritesThroughTargetLinks_data();
    void copyNeverWritesThroughTargetLinks();
    void copyReportsTargetThatCannotGo();
    void copySkipsUnreadableEntries();
    void copyKeepsReadOnlyFilesAndModes();
    void failedCopyKeepsTarget();
    void copyRefusesSpecialFiles();
    void copyFolderIntoItselfRefused();
    void removePath_data();
    void removePath();
    void removeLinkLeavesItsTarget();
    void removeFailures();
    void movePath_data();
    void movePath();
    void movePathSameFileOtherSpelling();
    void messagesOutsideWorkersDropped();

    void compressAndDecompress();
    void compressReplacesArchiveAndAddsSuffix();
    void compressRenamesSource();
    void decompressPasswordsAndSubFolder_data();
    void decompressPasswordsAndSubFolder();
    void archiveFailures();

private:
    // An empty argument gives the temporary folder itself with a trailing slash; the "existing"
    // row of makeDir() uses that.
    QString p(const QString& rel) const { return m_dir->path() + QLatin1Char('/') + rel; }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Called once before all tests. Checking for 7z here gives one clear message instead of a failure
// in each archive test.
void TestFileHelpers::initTestCase()
{
    const QString appDir = qEnvironmentVariable("TESSARO_BUILD_APP_DIR");
    QVERIFY2(QFileInfo::exists(appDir + QStringLiteral("/Frameworks/7z")),
             "the application folder lacks Frameworks/7z");
    CController::setAppDirForTests(appDir);
}

// Called before each test function and each data row. Assigning the new folder deletes the one of
// the run before, so no files carry over.
void TestFileHelpers::init()
{
    // A blank in the folder name: paths with blanks must work everywhere.
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/file helpers XXXXXX"));
    QVERIFY(m_dir->isValid());
}

void TestFileHelpers::makeDir_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<bool>("result");
    QTest::newRow("existing") << QString() << true;
    QTest::newRow("nested missing parents") << QStringLiteral("a/b/c") << true;
    // "file" is a regular file, so no folder can be made below it.
    QTest::newRow("below a file") << QStringLiteral("file/sub") << false;
}

void TestFileHelpers::makeDir()
{
    QFETCH(QString, dir);
    QFETCH(bool, result);
    writeFile(p("file"), "x");
    const QString path = p(dir);
    QCOMPARE(CWorkThread::makeDir(path), result);
    // The folder must exist exactly when the helper says so.
    QCOMPARE(QFileInfo(path).isDir(), result);
}

// Fixture: src/A holds a.txt, .hidden and sub/b.txt; dst is empty or holds old.txt.
void TestFileHelpers::copyPath_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<bool>("withOld");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("dstTree");
    QTest::addColumn<QStringList>("messages");

    // A copied folder keeps its own name below the target: src/A onto dst gives dst/A.
    const QStringList copiedA{"A/", "A/.hidden=h", "A/a.txt=a", "A/sub/", "A/sub/b.txt=b"};
    // A missing target folder is created first and the source still goes inside it, so src/A onto
    // dst/C gives dst/C/A and not a renamed copy.
    QStringList underC{"C/"};
    for (const QString& e : copiedA)
        underC << QStringLiteral("C/") + e;
    const QStringList old{"old.txt=old"};

    QTest::newRow("folder onto existing folder")
        << "src/A"
        << "dst" << false << false << true << copiedA << QStringList();
    QTest::newRow("folder onto missing path") << "src/A"
                                              << "dst/C" << false << false << true << underC << QStringList();
    // Folders are merged: overwrite does not clear the target, so old.txt stays beside the copied
    // A.
    QTest::newRow("folder onto folder with other files")
        << "src/A"
        << "dst" << true << true << true << (QStringList(copiedA) << "old.txt=old") << QStringList();
    // The last part of a missing target is the new file name; the folders before it are created.
    QTest::newRow("file to missing folder")
        << "src/A/a.txt"
        << "dst/new/dir/x.txt" << false << false << true << QStringList{"new/", "new/dir/", "new/dir/x.txt=a"}
        << QStringList();
    // Leaving an existing file alone counts as success, with no message to say that nothing was
    // copied.
    QTest::newRow("file onto file, keep") << "src/A/a.txt"
                                          << "dst/old.txt" << false << true << true << old << QStringList();
    QTest::newRow("file onto file, overwrite")
        << "src/A/a.txt"
        << "dst/old.txt" << true << true << true << QStringList{"old.txt=a"} << QStringList();
    // With a folder as the target, the file goes inside under its own name.
    QTest::newRow("file onto folder")
        << "src/A/a.txt"
        << "dst" << false << true << true << QStringList{"a.txt=a", "old.txt=old"} << QStringList();
    // A file cannot take in a folder, so this is refused and the old file keeps its content.
    QTest::newRow("folder onto file") << "src/A"
                                      << "dst/old.txt" << false << true << false << old
                                      << QStringList{"x|%DIR%/dst/old.txt is not the dir address"};
    QTest::newRow("missing source") << "src/none"
                                    << "dst" << false << true << false << old
                                    << QStringList{"x|%DIR%/src/none doesn't exist"};
}

void TestFileHelpers::copyPath()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, overwrite);
    QFETCH(bool, withOld);
    QFETCH(bool, result);
    QFETCH(QStringList, dstTree);
    QFETCH(QStringList, messages);

    writeFile(p("src/A/a.txt"), "a");
    writeFile(p("src/A/.hidden"), "h");
    writeFile(p("src/A/sub/b.txt"), "b");
    QDir().mkpath(p("dst"));
    if (withOld)
        writeFile(p("dst/old.txt"), "old");

    const Outcome out = inWorker([&] { return CWorkThread::copyPath(p(source), p(target), overwrite); });
    QCOMPARE(out.result, result);
    // The data rows are built before init() has made the folder, so they write %DIR% for its path,
    // which is filled in here.
    messages.replaceInStrings(QStringLiteral("%DIR%"), m_dir->path());
    QCOMPARE(out.messages, messages);
    QCOMPARE(listTree(p("dst")), dstTree);
}

void TestFileHelpers::copyNeverFollowsLinks()
{
    writeFile(p("src/A/a.txt"), "a");
    // Following this link would lead from src/A back into src and down into A again, without end.
    QVERIFY(QFile::link(p("src"), p("src/A/up")));            // a link to a parent folder
    QVERIFY(QFile::link(p("src/A/a.txt"), p("src/A/alias"))); // a link to a file
    QVERIFY(QFile::link(p("nowhere"), p("src/A/dangling")));
    QDir().mkpath(p("dst"));

    const Outcome out = inWorker([&] { return CWorkThread::copyPath(p("src/A"), p("dst"), false); });
    // The ordinary file is copied all the same; only the result tells that something was left out.
    QVERIFY(!out.result); // skipped entries make the copy incomplete
    QCOMPARE(listTree(p("dst")), (QStringList{"A/", "A/a.txt=a"}));
    // One message each for the link to the folder, the link to the file and the dangling link.
    QCOMPARE(out.messages.filter(QStringLiteral("a link")).size(), 3);

    // A link given as the source itself is refused too.
    const Outcome top = inWorker([&] { return CWorkThread::copyPath(p("src/A/up"), p("dst"), false); });
    QVERIFY(!top.result);
    QCOMPARE(top.messages, QStringList{QStringLiteral("x|%1 is a link, not copied").arg(p("src/A/up"))});
}

// A link at the target is never followed: a file replaces the link itself, a folder is refused.
void TestFileHelpers::copyNeverWritesThroughTargetLinks_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("link"); // made to point at "elsewhere"
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("dstTree");

    // The target is the link itself. In the refused rows the last column is empty, which makes the
    // test skip its look at the listing below T.
    QTest::newRow("folder into a link to a folder")
        << "src/A"
        << "dst"
        << "dst" << false << QStringList{"x|%DIR%/dst is a link, not followed"} << QStringList();
    // Here T is a real folder, but the copy would land at T/A, which is the link, so the check
    // must cover the final place too.
    QTest::newRow("folder onto a link of its own name")
        << "src/A"
        << "T"
        << "T/A" << false << QStringList{"x|%DIR%/T/A is a link, not followed"} << QStringList();
    // The link is met one level down. The inner refusal is reported first, then the failure of the
    // copy that contained it.
    QTest::newRow("inner folder onto a link")
        << "src"
        << "T"
        << "T/src/A" << false
        << QStringList{"x|%DIR%/T/src/A is a link, not followed", "x|Fail to copy %DIR%/src/A to %DIR%/T/src"}
        << QStringList();
    // The link leads to a folder, yet the file must not land inside that folder: it takes the
    // place of the link.
    QTest::newRow("file onto a link") << "src/A/a.txt"
                                      << "T/a.txt"
                                      << "T/a.txt" << true << QStringList() << QStringList{"T/a.txt=a"};
    QTest::newRow("file into a folder, onto a link")
        << "src/A/a.txt"
        << "T"
        << "T/a.txt" << true << QStringList() << QStringList{"T/a.txt=a"};
}

void TestFileHelpers::copyNeverWritesThroughTargetLinks()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, link);
    QFETCH(bool, result);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, dstTree);
    writeFile(p("src/A/a.txt"), "a");
    writeFile(p("elsewhere/keep.txt"), "keep");
    // The link needs its parent folder; where the link is "dst", that is the temporary folder
    // itself, which already exists.
    QDir().mkpath(QFileInfo(p(link)).path());
    QVERIFY(QFile::link(p("elsewhere"), p(link)));

    const Outcome out = inWorker([&] { return CWorkThread::copyPath(p(source), p(target), true); });
    QCOMPARE(out.result, result);
    messages.replaceInStrings(QStringLiteral("%DIR%"), m_dir->path());
    QCOMPARE(out.messages, messages);
    // This is the main point in every row: the folder behind the link keeps its one file and gains
    // none.
    QCOMPARE(listTree(p("elsewhere")), QStringList{"keep.txt=keep"});
    if (!dstTree.isEmpty()) {
        QVERIFY(!QFileInfo(p(link)).isSymLink());
        // The pattern needs a character after "T/", so it drops the folder T itself and keeps what
        // is below it. A link left in place would be listed with "->".
        QCOMPARE(listTree(m_dir->path()).filter(QRegularExpression("^T/.")), dstTree);
    }
}

// A target that overwrite cannot replace says so: here a file of a read-only file system, which
// not even root can replace.
void TestFileHelpers::copyReportsTargetThatCannotGo()
{
    // The file is called "version" so that copying it into /proc, further down, aims at
    // /proc/version as well.
    writeFile(p("src/version"), "mine");
    if (!QFileInfo(QStringLiteral("/proc/version")).isFile())
        QSKIP("no /proc here");
    const Outcome out =
        inWorker([&] { return CWorkThread::copyPath(p("src/version"), "/proc/version", true); });
    QVERIFY(!out.result);
    QCOMPARE(out.messages, QStringList{"x|Fail to rm /proc/version"});
    const Outcome into = inWorker([&] { return CWorkThread::copyPath(p("src/version"), "/proc", true); });
    QVERIFY(!into.result);
    QCOMPARE(into.messages, QStringList{"x|Fail to rm /proc/version"});
}

void TestFileHelpers::copySkipsUnreadableEntries()
{
    if (isRoot())
        QSKIP("root reads every file");
    writeFile(p("src/A/ok.txt"), "ok");
    writeFile(p("src/A/secret.txt"), "s");
    // With write permission only, the owner can see the file in the folder but cannot open it for
    // reading.
    QVERIFY(QFile::setPermissions(p("src/A/secret.txt"), QFileDevice::WriteOwner));
    QDir().mkpath(p("dst"));

    const Outcome out = inWorker([&] { return CWorkThread::copyPath(p("src/A"), p("dst"), false); });
    // The readable file arrives, but one skipped entry is enough to make the whole result false.
    QVERIFY(!out.result);
    QCOMPARE(listTree(p("dst")), (QStringList{"A/", "A/ok.txt=ok"}));
    QCOMPARE(out.messages, QStringList{QStringLiteral("x|Skip %1: not readable").arg(p("src/A/secret.txt"))});
}

void TestFileHelpers::copyKeepsReadOnlyFilesAndModes()
{
    writeFile(p("src/A/ro.txt"), "ro");
    writeFile(p("src/A/tool"), "#!/bin/sh\n");
    // Common Linux file systems allow 255 bytes in a name, so a temporary copy named by adding
    // more than five characters to these 250 could not be created.
    const QString longName(250, QLatin1Char('n')); // near the file system's name limit
    writeFile(p("src/A/") + longName, "long");
    const auto ro = QFileDevice::ReadOwner | QFileDevice::ReadGroup;
    const auto exe = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QVERIFY(QFile::setPermissions(p("src/A/ro.txt"), ro));
    QVERIFY(QFile::setPermissions(p("src/A/tool"), exe));
    QDir().mkpath(p("dst"));

    QVERIFY(CWorkThread::copyPath(p("src/A"), p("dst"), false));
    QCOMPARE(readFile(p("dst/A/ro.txt")), QByteArray("ro"));
    // Qt also reports what the current user may do, in the bits 0x0700. The owner of "tool" gets
    // 0x7700, and the mask turns that into 0x7000, which equals exe.
    const auto modeBits = QFileDevice::Permissions(0x7077); // owner, group, others; not "this user"
    QCOMPARE(QFile::permissions(p("dst/A/ro.txt")) & modeBits, ro);
    QCOMPARE(QFile::permissions(p("dst/A/tool")) & modeBits, exe);
    QCOMPARE(readFile(p("dst/A/") + longName), QByteArray("long"));

    // A read-only target can be replaced: the new copy takes its place.
    QVERIFY(QFile::setPermissions(p("src/A/ro.txt"), ro | QFileDevice::WriteOwner));
    writeFile(p("src/A/ro.txt"), "new");
    QVERIFY(CWorkThread::copyPath(p("src/A/ro.txt"), p("dst/A/ro.txt"), true));
    QCOMPARE(readFile(p("dst/A/ro.txt")), QByteArray("new"));
}

void TestFileHelpers::failedCopyKeepsTarget()
{
    // The disk fills up in the middle of the copy (a file size limit stands in for it).
    writeFile(p("target.txt"), "precious");
    writeFile(p("big.bin"), QByteArray(256 * 1024, 'b'));
    writeFile(p("dir/big.bin"), "precious too");
    struct rlimit old;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the limit raises SIGXFSZ, which ends the process by default. When it is ignored, the
    // write fails with an error instead, as the test needs.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 65,536 of the 262,144 bytes fit, so the copy starts well and fails halfway. Only the soft
    // limit is lowered, so it can be raised again without special rights.
    small.rlim_cur = 64 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process. Both results are therefore kept and checked only
    // after it is restored, since a failing check would return with the limit still on.
    const bool toFile = CWorkThread::copyPath(p("big.bin"), p("target.txt"), true);
    // The folder already has a big.bin, so this is the same replacement with the target named by
    // its folder.
    const bool intoFolder = CWorkThread::copyPath(p("big.bin"), p("dir"), true);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!toFile);
    QVERIFY(!intoFolder);
    QCOMPARE(readFile(p("target.txt")), QByteArray("precious"));
    QCOMPARE(readFile(p("dir/big.bin")), QByteArray("precious too"));
    // No temporary copies are left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"big.bin", "target.txt"}));
    QCOMPARE(QDir(p("dir")).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});

    // Everything above also runs as root; the rest depends on permissions that do not hold root
    // back.
    if (isRoot())
        QSKIP("root reads every file and writes into every folder");
    writeFile(p("unreadable.txt"), "new");
    QVERIFY(QFile::setPermissions(p("unreadable.txt"), QFileDevice::WriteOwner));
    QVERIFY(!CWorkThread::copyPath(p("unreadable.txt"), p("target.txt"), true));
    QCOMPARE(readFile(p("target.txt")), QByteArray("precious"));

    // No room for the temporary copy: the folder is read-only.
    writeFile(p("ro/target.txt"), "precious");
    QVERIFY(QFile::setPermissions(p("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const bool copied = CWorkThread::copyPath(p("dir/big.bin"), p("ro/target.txt"), true);
    // Write permission comes back before the checks, because the temporary folder could not be
    // removed otherwise.
    QFile::setPermissions(p("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!copied);
    QCOMPARE(readFile(p("ro/target.txt")), QByteArray("precious"));
}

void TestFileHelpers::copyRefusesSpecialFiles()
{
    // A named pipe would block the copy for ever.
    writeFile(p("src/A/f.txt"), "f");
    QCOMPARE(::mkfifo(QFile::encodeName(p("src/A/pipe")).constData(), 0600), 0);
    QDir().mkpath(p("dst"));

    const Outcome top = inWorker([&] { return CWorkThread::copyPath(p("src/A/pipe"), p("dst/pipe"), true); });
    QVERIFY(!top.result);
    QCOMPARE(top.messages,
             QStringList{QStringLiteral("x|%1 is not a file or folder, not copied").arg(p("src/A/pipe"))});

    // Inside a folder the pipe is only skipped, with another message than above, and the files
    // beside it are still copied.
    const Outcome inFolder = inWorker([&] { return CWorkThread::copyPath(p("src/A"), p("dst"), false); });
    QVERIFY(!inFolder.result);
    QCOMPARE(inFolder.messages,
             QStringList{QStringLiteral("x|Skip %1: not a file or folder").arg(p("src/A/pipe"))});
    QCOMPARE(listTree(p("dst")), (QStringList{"A/", "A/f.txt=f"}));
}

void TestFileHelpers::copyFolderIntoItselfRefused()
{
    writeFile(p("A/a.txt"), "a");
    QDir().mkpath(p("A/inner"));
    // The copy would be A/inner/A, which lies inside the folder being read, so each level would
    // bring a new one to copy.
    const Outcome out = inWorker([&] { return CWorkThread::copyPath(p("A"), p("A/inner"), false); });
    QVERIFY(!out.result);
    // A single message and an unchanged tree show that the refusal comes before the first write.
    QCOMPARE(out.messages.size(), 1);
    QVERIFY(out.messages.first().startsWith(QStringLiteral("x|Fail to copy %1 into itself").arg(p("A"))));
    QCOMPARE(listTree(p("A")), (QStringList{"a.txt=a", "inner/"}));

    // Copying a folder onto its own parent would copy every file onto itself.
    QVERIFY(!CWorkThread::copyPath(p("A"), m_dir->path(), true));
    // A copied into its parent would be placed at A again, the source itself, so replacing files
    // there could destroy them.
    QCOMPARE(listTree(p("A")), (QStringList{"a.txt=a", "inner/"}));
}

void TestFileHelpers::removePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("left");

    // An empty path must be an error and not stand for the current folder; the tree stays whole.
    QTest::newRow("empty") << QString() << false << QStringList{"x| is invalid address"}
                           << QStringList{"f.txt=f", "tree/", "tree/.h=h", "tree/sub/", "tree/sub/x=x"};
    // A path that is already gone counts as success, since the wanted state is reached; the
    // message has type '!' and not 'x'.
    QTest::newRow("missing") << "none" << true << QStringList{"!|OOPs~ '%DIR%/none' doesn't exist"}
                             << QStringList{"f.txt=f", "tree/", "tree/.h=h", "tree/sub/", "tree/sub/x=x"};
    QTest::newRow("file") << "f.txt" << true << QStringList()
                          << QStringList{"tree/", "tree/.h=h", "tree/sub/", "tree/sub/x=x"};
    QTest::newRow("folder tree") << "tree" << true << QStringList() << QStringList{"f.txt=f"};
}

void TestFileHelpers::removePath()
{
    QFETCH(QString, path);
    QFETCH(bool, result);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, left);

    writeFile(p("f.txt"), "f");
    writeFile(p("tree/.h"), "h");
    writeFile(p("tree/sub/x"), "x");
    // An empty path is passed on as it is: p() would turn it into the temporary folder, and the
    // helper would delete the whole fixture.
    const QString full = path.isEmpty() ? QString() : p(path);
    const Outcome out = inWorker([&] { return CWorkThread::removePath(full); });
    QCOMPARE(out.result, result);
    messages.replaceInStrings(QStringLiteral("%DIR%"), m_dir->path());
    QCOMPARE(out.messages, messages);
    QCOMPARE(listTree(m_dir->path()), left);
}

void TestFileHelpers::removeLinkLeavesItsTarget()
{
    writeFile(p("keep/inside.txt"), "i");
    QVERIFY(QFile::link(p("keep"), p("folder-link")));
    // QFile::exists() is false for a dangling link, so the helper has to look at the link itself.
    // The listing at the end shows that it is really gone.
    QVERIFY(QFile::link(p("gone"), p("dangling")));
    QDir().mkpath(p("tree"));
    // The same rule one level down: removing the tree must delete this link and not empty the
    // folder it leads to.
    QVERIFY(QFile::link(p("keep"), p("tree/link-in-tree")));

    QVERIFY(CWorkThread::removePath(p("folder-link")));
    QVERIFY(CWorkThread::removePath(p("dangling")));
    QVERIFY(CWorkThread::removePath(p("tree")));
    QCOMPARE(listTree(m_dir->path()), (QStringList{"keep/", "keep/inside.txt=i"}));
}

void TestFileHelpers::removeFailures()
{
    // Entries that cannot be removed: below a read-only folder, or (for root, who may remove
    // anything) marked immutable.
    writeFile(p("locked/f.txt"), "f");
    writeFile(p("tree/locked/g.txt"), "g");
    // The first file is removed directly, the second through the folder tree two levels above it.
    const QStringList pinned{p("locked/f.txt"), p("tree/locked/g.txt")};
    const auto rx = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    // Switches the immutable flag of both files on or off; true only if chattr could be started
    // and returned 0.
    auto setImmutable = [&](bool on) {
        return QProcess::execute(QStringLiteral("chattr"), QStringList{on ? "+i" : "-i"} + pinned) == 0;
    };
    if (isRoot()) {
        if (!setImmutable(true))
            QSKIP("root removes anything, and chattr +i is not available here");
    } else {
        // Removing an entry needs write permission on its folder, so taking that away pins the
        // file whatever its own mode is.
        QVERIFY(QFile::setPermissions(p("locked"), rx));
        QVERIFY(QFile::setPermissions(p("tree/locked"), rx));
    }

    const Outcome file = inWorker([&] { return CWorkThread::removePath(p("locked/f.txt")); });
    const Outcome folder = inWorker([&] { return CWorkThread::removePath(p("tree")); });
    if (isRoot())
        setImmutable(false);
    // The locks are undone before the first check, because a failing check returns at once and the
    // temporary folder could then not be deleted.
    QFile::setPermissions(p("locked"), rx | QFileDevice::WriteOwner);
    QFile::setPermissions(p("tree/locked"), rx | QFileDevice::WriteOwner);

    QVERIFY(!file.result);
    QCOMPARE(file.messages.size(), 1);
    // Only the start of the message is compared; what follows "!--" is left open.
    QVERIFY2(file.messages.first().startsWith(
                 QStringLiteral("x|OOPs~ Fail to remove file %1!--").arg(p("locked/f.txt"))),
             qPrintable(file.messages.first()));
    QVERIFY(!folder.result);
    // For a folder there is one message, which names the folder given by the caller and not the
    // entry that resisted.
    QCOMPARE(folder.messages,
             QStringList{QStringLiteral("x|OOPs~ Fail to remove directory %1!").arg(p("tree"))});
    QVERIFY(QFile::exists(p("locked/f.txt")));
    QVERIFY(QFile::exists(p("tree/locked/g.txt")));
}

void TestFileHelpers::movePath_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("tree");

    // Copying and then removing would destroy the file here, so a move onto itself must succeed
    // without touching it.
    QTest::newRow("file onto itself") << "a.txt"
                                      << "a.txt" << true << QStringList{"a.txt=a", "d/", "d/x=x"};
    // The test cleans "." away, so the target is the folder that already holds a.txt, which again
    // means the file itself.
    QTest::newRow("file into its own folder") << "a.txt"
                                              << "." << true << QStringList{"a.txt=a", "d/", "d/x=x"};
    // Letter case tells paths apart on Linux: this is a real rename.
    QTest::newRow("file onto other letter case") << "a.txt"
                                                 << "A.TXT" << true << QStringList{"A.TXT=a", "d/", "d/x=x"};
    // The missing parent folder n is created on the way.
    QTest::newRow("file to new place") << "a.txt"
                                       << "n/b.txt" << true << QStringList{"d/", "d/x=x", "n/", "n/b.txt=a"};
    // As with copying, a missing target folder is created and the source goes inside: d becomes
    // n/d, not n.
    QTest::newRow("folder into folder") << "d"
                                        << "n" << true << QStringList{"a.txt=a", "n/", "n/d/", "n/d/x=x"};
    // The target folder must not be created either when there is nothing to move.
    QTest::newRow("missing source") << "none"
                                    << "n" << false << QStringList{"a.txt=a", "d/", "d/x=x"};
}

void TestFileHelpers::movePath()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, result);
    QFETCH(QStringList, tree);
    writeFile(p("a.txt"), "a");
    writeFile(p("d/x"), "x");
    QCOMPARE(CWorkThread::movePath(p(source), QDir::cleanPath(p(target))), result);
    QCOMPARE(listTree(m_dir->path()), tree);
}

void TestFileHelpers::movePathSameFileOtherSpelling()
{
    // The same file written relative and absolute, or through a link, is not copied onto itself
    // and then removed.
    writeFile(p("d/a.txt"), "a");
    QVERIFY(QFile::link(p("d"), p("alias")));
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(p("d")));
    // The relative name is resolved against the current folder d, so both arguments mean the same
    // file though the strings differ.
    const bool relative = CWorkThread::movePath(QStringLiteral("a.txt"), p("d/a.txt"));
    // The current folder is restored before any check can return, and before the temporary folder
    // around it is deleted.
    QDir::setCurrent(cwd);
    QVERIFY(relative);
    QVERIFY(CWorkThread::movePath(p("alias/a.txt"), p("d/a.txt")));
    // A file removed after being copied onto itself would read as "<missing>" here.
    QCOMPARE(readFile(p("d/a.txt")), QByteArray("a"));
}

void TestFileHelpers::messagesOutsideWorkersDropped()
{
    // On the GUI thread the helpers work but say nothing, even with a worker whose messages
    // would block there waiting for this very thread.
    HelperWorker worker;
    MessageSink sink;
    // A message sent through this connection from the present thread would wait for itself for
    // ever, so a mistake shows up as a hang. The worker is never started.
    QObject::connect(&worker, SIGNAL(setMessageSignal(QString, QChar)), &sink,
                     SLOT(onSetMessage(QString, QChar)), Qt::BlockingQueuedConnection);
    writeFile(p("f.txt"), "f");
    // This call and the next would each give an error message inside a worker; here the results
    // alone must tell of the failure.
    QVERIFY(!CWorkThread::removePath(QString()));
    QVERIFY(!CWorkThread::copyPath(p("none"), p("x"), true));
    QVERIFY(CWorkThread::movePath(p("f.txt"), p("g.txt")));
    // Delivers anything that may have been queued, so that the empty list below is a real proof.
    QCoreApplication::processEvents();
    QCOMPARE(sink.lines, QStringList());
    QCOMPARE(readFile(p("g.txt")), QByteArray("f"));
}

// ---------------------------------------------------------------------------------------------
// Archives, with the real 7z of the application folder

void TestFileHelpers::compressAndDecompress()
{
    writeFile(p("pkg/Frameworks/tool"), "tool");
    writeFile(p("pkg/readme \"quoted\" -x.txt"), "readme");
    // Blanks, quotes and " -" in the folder and file names must reach 7z as parts of one argument,
    // not as separate words or options.
    const QString archive = p("out -dir/pkg \"1\".7z");
    QDir().mkpath(p("out -dir"));

    const Outcome packed =
        inWorker([&] { return CWorkThread::compress(archive, p("pkg"), QString(), QString()); });
    QVERIFY2(packed.result, qPrintable(packed.messages.join('\n')));
    QCOMPARE(packed.messages, (QStringList{"i|Start to compress...", "v|Success to compress!"}));
    QVERIFY(QFileInfo(archive).isFile());

    const Outcome unpacked =
        inWorker([&] { return CWorkThread::decompress(archive, p("unpacked"), QString(), QString()); });
    QVERIFY(unpacked.result);
    // Unpacking says nothing on success, unlike packing with its start and end messages.
    QCOMPARE(unpacked.messages, QStringList());
    // The archive stores the source under its own name, so the files come out below pkg/.
    QCOMPARE(listTree(p("unpacked")), (QStringList{"pkg/", "pkg/Frameworks/", "pkg/Frameworks/tool=tool",
                                                   "pkg/readme \"quoted\" -x.txt=readme"}));
}

void TestFileHelpers::compressReplacesArchiveAndAddsSuffix()
{
    writeFile(p("one.txt"), "one");
    // 7z could not add to a file that is no archive, so the unpacking further down succeeds only
    // if this one was replaced.
    writeFile(p("pack.7z"), "not an archive");
    // A path without the suffix gets ".7z"; an archive already there is replaced.
    QVERIFY(CWorkThread::compress(p("pack"), p("one.txt"), QString(), QString()));
    QVERIFY(!QFileInfo::exists(p("pack")));
    QVERIFY(CWorkThread::decompress(p("pack.7z"), p("x"), QString(), QString()));
    QCOMPARE(listTree(p("x")), QStringList{"one.txt=one"});

    // "7Z" in another letter case is the suffix already.
    QVERIFY(CWorkThread::compress(p("PACK.7Z"), p("one.txt"), QString(), QString()));
    QVERIFY(QFileInfo::exists(p("PACK.7Z")));
    // Comparing the suffix with exact case would have made a second ".7z" here.
    QVERIFY(!QFileInfo::exists(p("PACK.7Z.7z")));
}

void TestFileHelpers::compressRenamesSource()
{
    writeFile(p("work/old/f.txt"), "f");
    // The third argument renames the source before packing: work/old becomes work/new, in the same
    // parent folder.
    QVERIFY(CWorkThread::compress(p("r.7z"), p("work/old"), QStringLiteral("new"), QString()));
    QVERIFY(QFileInfo(p("work/new")).isDir()); // the source keeps its new name
    QVERIFY(!QFileInfo::exists(p("work/old")));
    QVERIFY(CWorkThread::decompress(p("r.7z"), p("x"), QString(), QString()));
    // The new name is also the one stored in the archive.
    QCOMPARE(listTree(p("x")), (QStringList{"new/", "new/f.txt=f"}));
}

void TestFileHelpers::decompressPasswordsAndSubFolder_data()
{
    QTest::addColumn<QString>("packPassword");
    QTest::addColumn<QString>("unpackPassword");
    QTest::addColumn<QString>("subDir");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("where");

    QTest::newRow("no password") << QString() << QString() << QString() << true << "out";
    // Blanks are dropped before the password is used, so three of them open an archive packed
    // without one.
    QTest::newRow("spaces only means no password") << QString() << "   " << QString() << true << "out";
    // The sub-folder is added to the target path and created if it is missing.
    QTest::newRow("sub-folder") << QString() << QString() << "sub" << true << "out/sub";
    QTest::newRow("blank sub-folder ignored") << QString() << QString() << "  " << true << "out";
    QTest::newRow("password") << "s3cret"
                              << "s3cret" << QString() << true << "out";
    // The last column goes unused here, since the content is looked at only when unpacking should
    // succeed.
    QTest::newRow("wrong password") << "s3cret"
                                    << "other" << QString() << false << "out";
}

void TestFileHelpers::decompressPasswordsAndSubFolder()
{
    QFETCH(QString, packPassword);
    QFETCH(QString, unpackPassword);
    QFETCH(QString, subDir);
    QFETCH(bool, result);
    QFETCH(QString, where);

    writeFile(p("f.txt"), "content");
    QVERIFY(CWorkThread::compress(p("a.7z"), p("f.txt"), QString(), packPassword));
    QCOMPARE(CWorkThread::decompress(p("a.7z"), p("out"), subDir, unpackPassword), result);
    if (result)
        QCOMPARE(readFile(p(where + QStringLiteral("/f.txt"))), QByteArray("content"));
}

void TestFileHelpers::archiveFailures()
{
    const Outcome noArchive =
        inWorker([&] { return CWorkThread::decompress(p("none.7z"), p("out"), QString(), QString()); });
    QVERIFY(!noArchive.result);
    QCOMPARE(noArchive.messages,
             QStringList{QStringLiteral("x|Fail to decompress!Can't find %1").arg(p("none.7z"))});

    // This file exists, so the failure has to come from 7z itself and not from the check for a
    // missing archive.
    writeFile(p("broken.7z"), "this is no archive");
    const Outcome broken =
        inWorker([&] { return CWorkThread::decompress(p("broken.7z"), p("out"), QString(), QString()); });
    QVERIFY(!broken.result);

    const Outcome noSource =
        inWorker([&] { return CWorkThread::compress(p("a.7z"), p("none"), QString(), QString()); });
    QVERIFY(!noSource.result);
    QCOMPARE(noSource.messages,
             QStringList{QStringLiteral("x|Fail to compress!Can't find %1").arg(p("none"))});

    writeFile(p("src.txt"), "s");
    // The new name is already in use next to the source, so the renaming must fail.
    writeFile(p("taken"), "t");
    const Outcome renameFails = inWorker(
        [&] { return CWorkThread::compress(p("b.7z"), p("src.txt"), QStringLiteral("taken"), QString()); });
    QVERIFY(!renameFails.result);
    // The start message is absent: renaming comes before packing, and its failure ends the call.
    QCOMPARE(renameFails.messages,
             QStringList{
                 QStringLiteral("x|Fail to compress!Can't rename %1 to %2").arg(p("src.txt"), p("taken"))});

    // Without its 7z program, packing fails with the failure message.
    CController::setAppDirForTests(p("no-app"));
    // The folder "no-app" does not exist, so there is no 7z to start. The source does exist, so
    // the call gets as far as its start message.
    const Outcome no7z =
        inWorker([&] { return CWorkThread::compress(p("c.7z"), p("src.txt"), QString(), QString()); });
    // The application folder is shared by all tests, so it is put back before a check can leave
    // the function.
    CController::setAppDirForTests(qEnvironmentVariable("TESSARO_BUILD_APP_DIR"));
    QVERIFY(!no7z.result);
    QCOMPARE(no7z.messages, (QStringList{"i|Start to compress...", "x|Fail to compress!"}));
}

QTEST_GUILESS_MAIN(TestFileHelpers)
#include "tst_filehelpers.moc"
