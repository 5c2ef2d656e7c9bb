// The download worker end to end over loopback: the server app.xml at start-up (with and
// without login), the package download with its failures, unpacking by suffix, package paths
// that would leave the work folder, the work folder that cannot be made, and the minimum hold.
#include "app/controller.h"
#include "core/localmodel.h"
#include "net/downloadthread.h"
#include "net/httpthread.h"
#include "tests/testkit/httpfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A file that cannot be opened reads as an empty array, the same as an empty file. Comparisons
// with expected content therefore fail on a missing file, and makeArchive passes that empty array
// on as its own sign of failure.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are made first, so callers can name paths several levels deep in a fresh tree.
// The result of mkpath is not looked at, because a missing folder makes open fail and a short
// write fails the size comparison.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

// Collects the worker's messages as the controller would log them (blocking queued).
class CMessageLog : public QObject
{
    Q_OBJECT

public:
    // The two members grow in step: the character at index i of types belongs to the text at index
    // i of lines.
    QStringList lines;
    QString types;

public slots:
    // Runs in the thread that owns the log, the test thread, while the emitting worker stands
    // still until it returns. The two members therefore need no lock.
    void onSetMessage(QString message, QChar type)
    {
        lines.append(message);
        types.append(type);
    }
};

// Drives a real worker thread against the loopback server. Each test sets the routes it needs,
// runs one worker and then compares the outcome with the requests the server recorded and the
// files on disk. The server, the temporary tree and the controller instance are shared by all
// tests, so init() puts the common routes, the cookies and the local app.xml back before every
// test and every data row.
class TestDownloadThread : public QObject
{
    Q_OBJECT

private:
    // Root of everything written here: the app folder, the folder TMPDIR names, the archives and
    // the places outside the work folder that must stay untouched.
    QTemporaryDir m_tmp;
    CHttpFixture m_server;
    QString m_app;
    // Read from the controller once in initTestCase, after TMPDIR has been redirected.
    // workFolderUnmakeable asks for the path again because it changes TMPDIR.
    QString m_work;

    // The defaults describe a task that was refused by setTask or sent no finish signal in time,
    // so check finished before reading anything into ok.
    struct Run
    {
        bool finished = false;
        bool ok = false;
        qint64 elapsedMs = 0;
        QStringList messages;
        QString types;
    };

    // Local app.xml naming the server's app.xml and, optionally, a login account.
    void writeLocalAppXml(const QString& loginPath = QString(), const QString& user = QString(),
                          const QString& password = QString())
    {
        // The URL carries the fixture's port, so the server must be running before this is called.
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<app>\n  <url>%1</url>\n")
                          .arg(m_server.url("/app.xml"));
        // Without a login path the file has no account element. init() relies on this to start
        // every test without a login.
        if (!loginPath.isEmpty())
            xml += QStringLiteral("  <account usr=\"%1\" pw=\"%2\">%3</account>\n")
                       .arg(user, password, m_server.url(loginPath));
        xml += QStringLiteral("  <file><os>%1</os><version>1.0</version></file>\n</app>\n")
                   .arg(QSysInfo::productType());
        // A failing QVERIFY returns from this helper alone. The test is marked as failed, but its
        // caller goes on.
        QVERIFY(writeFile(m_app + "/Resources/configs/app.xml", xml.toUtf8()));
        // The file has to be on disk before the model is told to load it, and both have to happen
        // before the worker starts.
        QVERIFY(CController::instance()->localModel()->loadAppXml(true));
    }

    // The same version gives the same bytes while the server runs, so a test can compare a fetched
    // file with a second call. All three places are filled by one arg() call, which does not
    // expand a percent sign inside an inserted value.
    QByteArray serverAppXml(const QString& version = QStringLiteral("2.0"))
    {
        return QStringLiteral("<?xml version=\"1.0\"?>\n<app><file><os>%1</os><version>%2</version>"
                              "<path>pkg/Tessaro.7z</path><url>%3</url></file></app>\n")
            .arg(QSysInfo::productType(), version, m_server.url("/pkg.7z"))
            .toUtf8();
    }

    // Runs one task to its end and gathers its outcome. The calling thread keeps its event loop
    // turning meanwhile, which the blocking message connection needs.
    Run runTask(CDownloadThread& worker, int type, const AArray& param, int timeoutMs = 30000)
    {
        CMessageLog log;
        // The log lives in the test thread and the signal comes from the worker thread. With a
        // blocking connection the worker cannot run ahead of its own messages, but it would hang
        // if the test thread stopped handling events.
        connect(&worker, &CWorkThread::setMessageSignal, &log, &CMessageLog::onSetMessage,
                Qt::BlockingQueuedConnection);
        // Made before start(), so a task that ends at once is still seen.
        QSignalSpy finished(&worker, &CWorkThread::finish);
        Run run;
        if (!worker.setTask(type, param))
            return run;
        QElapsedTimer clock;
        clock.start();
        worker.start();
        // The wait runs an event loop. A plain sleep or QThread::wait here would leave the worker
        // stuck in its first message.
        run.finished = finished.wait(timeoutMs);
        run.elapsedMs = clock.elapsed();
        // The second argument of finish carries success.
        if (run.finished)
            run.ok = finished.at(0).at(1).toBool();
        // The finish signal does not prove that the thread has ended, and destroying a thread
        // object that is still running ends the process. The callers keep the worker on their
        // stack, so its end is awaited here.
        worker.wait(5000);
        // Delivers what is still queued for this thread before the log, a local object, is copied
        // into the result.
        QCoreApplication::processEvents();
        run.messages = log.lines;
        run.types = log.types;
        return run;
    }

    // The file value goes to the worker as given. Tests use that to pass a folder with a trailing
    // slash, a path outside the work folder or an empty string.
    AArray downloadParam(const QString& file, const QString& path = QStringLiteral("/pkg.7z"))
    {
        AArray param;
        param["url"] = AArray::Value(m_server.url(path));
        param["file"] = AArray::Value(file);
        return param;
    }

    // A 7z archive holding Tessaro/Resources/note.txt.
    QByteArray makeArchive(const QString& name)
    {
        // The source tree is gone when the function returns; the archive stays under m_tmp.
        QTemporaryDir src;
        writeFile(src.filePath("Tessaro/Resources/note.txt"), "new resource\n");
        const QString archive = m_tmp.filePath("archives/" + name);
        QDir().mkpath(QFileInfo(archive).path());
        // The 7z command "a" adds to an archive that already exists. packageSuffix asks for the
        // same name in each row, so the old one has to go first.
        QFile::remove(archive);
        QProcess zip;
        // Packing from inside the source folder makes the stored paths start with "Tessaro" rather
        // than with the temporary folder's path.
        zip.setWorkingDirectory(src.path());
        zip.start(CController::getPath(PATH_7Z_EXE), {"a", "-t7z", archive, "Tessaro"});
        // An empty array reports failure. waitForFinished is also false when the program could not
        // be started.
        if (!zip.waitForFinished(30000) || zip.exitCode() != 0)
            return QByteArray();
        return readFile(archive);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Must come before the controller is asked for its work folder, so that the folder lies
        // inside the test's own tree.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.filePath(QStringLiteral("tmp"))));
        QVERIFY(QDir().mkpath(m_tmp.filePath(QStringLiteral("tmp"))));
        m_app = m_tmp.filePath(QStringLiteral("app"));
        QVERIFY(QDir().mkpath(m_app + "/Frameworks"));
        const QString built = qEnvironmentVariable("TESSARO_BUILD_APP_DIR");
        // canonicalFilePath is empty for a file that does not exist, and linking an empty name
        // fails. A missing or wrong TESSARO_BUILD_APP_DIR thus stops the whole run here, not later
        // in the unpacking tests.
        QVERIFY(
            QFile::link(QFileInfo(built + "/Frameworks/7z").canonicalFilePath(), m_app + "/Frameworks/7z"));
        // These suffixes are added to the account's name and password before they are sent: "ann"
        // goes out as "ann-tstusr". The login account set below has to match them.
        QVERIFY(writeFile(m_app + "/Resources/configs/network.ini",
                          "[Login]\nuserSuffix=\"-tstusr\"\npasswordSuffix=\"-tstpwd\"\n"));
        CController::setAppDirForTests(m_app);
        QVERIFY(CController::ensureWorkDir());
        m_work = CController::getPath(PATH_TEMP_DIR);
        QVERIFY(m_server.start());
        m_server.setLoginAccount(QStringLiteral("ann-tstusr"), QStringLiteral("s3cret-tstpwd"));
    }

    void cleanupTestCase()
    {
        // The model goes with the controller, whichever of the two deletes it.
        CController::instance()->localModel()->setParent(CController::instance());
        // The controller is released while the test app folder is still in force; the override is
        // cleared last.
        CController::releaseInstance();
        CController::setAppDirForTests(QString());
    }

    void init()
    {
        // The cookies belong to no single client, so the one from an accepted login would
        // otherwise travel into the next test's requests.
        CHttpHelp::clearSharedCookies();
        m_server.clearRequests();
        // The login and failure tests replace or remove this route. Routes for packages are not
        // reset here, which is why each package test sets or removes its own.
        m_server.setRoute(QStringLiteral("/app.xml"), FixtureRoute::text(serverAppXml()));
        FixtureRoute login = FixtureRoute::text("<html>welcome</html>");
        login.checkLogin = true;
        m_server.setRoute(QStringLiteral("/login"), login);
        writeLocalAppXml();
    }

    // Start-up without an account: no login, the server app.xml lands in the work folder and
    // in the model, and the task lasts at least the minimum.
    void startupWithoutAccount()
    {
        // A copy left by an earlier run would satisfy the comparison below without any fetch.
        QFile::remove(m_work + "/app.xml");
        CDownloadThread worker;
        AArray param;
        param["prepare-tmp"] = AArray::Value(true);
        const Run run = runTask(worker, RUN_TYPE_APP_XML, param);
        QVERIFY(run.finished);
        QVERIFY2(run.ok, qPrintable(run.messages.join('\n')));
        // The one successful run that keeps the worker's default minimum; the others set it to 0
        // to save time.
        QVERIFY(run.elapsedMs >= CDownloadThread::MinimumTaskMs);
        QVERIFY(worker.isTaskDone());
        QVERIFY(m_server.requests("/login").isEmpty());
        const auto fetched = m_server.requests("/app.xml");
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched.at(0).method, QByteArray("POST"));
        QCOMPARE(readFile(m_work + "/app.xml"), serverAppXml());
        // Shows that the fetched document was loaded as well as stored: the local file says 1.0,
        // the server's says 2.0.
        QCOMPARE(CController::instance()->localModel()->serverVersion(), QStringLiteral("2.0"));
        QVERIFY(run.messages.isEmpty());
    }

    // Login: refused, timed out, or accepted with its cookie carried to the app.xml fetch.
    void login_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("loginDelayMs");
        QTest::addColumn<bool>("expectOk");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << QStringLiteral("wrong") << 0 << false
                                 << QStringLiteral("Fail to login server(Err: 201)!");
        // The server holds its answer for 3000 ms while login() allows 1000 ms of silence, so the
        // client gives up first. The stalled package download reports the same code.
        QTest::newRow("timed out") << QStringLiteral("s3cret") << 3000 << false
                                   << QStringLiteral("Fail to login server(Err: -559030610)!");
        QTest::newRow("cookie carried") << QStringLiteral("s3cret") << 0 << true << QString();
    }

    void login()
    {
        QFETCH(QString, password);
        QFETCH(int, loginDelayMs);
        QFETCH(bool, expectOk);
        QFETCH(QString, message);
        FixtureRoute login = FixtureRoute::text("<html>welcome</html>");
        login.checkLogin = true;
        login.delayMs = loginDelayMs;
        m_server.setRoute(QStringLiteral("/login"), login);
        FixtureRoute appXml = FixtureRoute::text(serverAppXml());
        // The server refuses this fetch without the login cookie, so a successful run proves that
        // the cookie was carried over.
        appXml.requireCookie = true;
        m_server.setRoute(QStringLiteral("/app.xml"), appXml);
        // The blanks around the name are deliberate: the server must receive "ann-tstusr", so the
        // name is trimmed before the suffix is added.
        writeLocalAppXml(QStringLiteral("/login"), QStringLiteral(" ann "), password);

        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        worker.httpThread()->setLoginInactivityMs(1000);
        const Run run = runTask(worker, RUN_TYPE_APP_XML, AArray());
        QVERIFY(run.finished);
        QCOMPARE(run.ok, expectOk);
        const auto logins = m_server.requests("/login");
        // Exactly one request: a refused or timed out login is not tried again.
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins.at(0).form().value("username"), QStringLiteral("ann-tstusr"));
        if (expectOk) {
            QVERIFY(run.messages.isEmpty());
            const auto fetched = m_server.requests("/app.xml");
            QCOMPARE(fetched.size(), 1);
            QVERIFY(fetched.at(0).header("Cookie").contains(m_server.loginCookie()));
        } else {
            QCOMPARE(run.messages, QStringList{message});
            QCOMPARE(run.types, QStringLiteral("x"));
            // A failed login ends the task before the app.xml is asked for.
            QVERIFY(m_server.requests("/app.xml").isEmpty());
        }
        // Neither the password nor the configured suffixes may reach the log. After an accepted
        // login the list is empty and the loop has nothing to check.
        for (const QString& line : run.messages)
            QVERIFY(!line.contains(password) && !line.contains("tstpwd") && !line.contains("tstusr"));
    }

    void appXmlFailure()
    {
        m_server.removeRoute(QStringLiteral("/app.xml"));
        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        const Run run = runTask(worker, RUN_TYPE_APP_XML, AArray());
        QVERIFY(run.finished);
        QVERIFY(!run.ok);
        QCOMPARE(run.messages,
                 QStringList{QStringLiteral("[%1/app.xml]app http failed!errCode: 203").arg(m_work)});
        m_server.setRoute(QStringLiteral("/app.xml"), FixtureRoute::text(serverAppXml()));
    }

    // A failed package download names the file and the code, and leaves no file.
    void packageFailures_data()
    {
        // Selects the server's behaviour: 0 sends fewer bytes than announced, 1 has no route, 2
        // redirects to itself, 3 stops in the middle of the body.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::newRow("size mismatch") << 0 << -1;
        QTest::newRow("not found") << 1 << 203;
        QTest::newRow("redirect loop") << 2 << int(QNetworkReply::TooManyRedirectsError);
        QTest::newRow("stall") << 3 << -559030610;
    }

    void packageFailures()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        FixtureRoute route;
        route.body = QByteArray(900, 'z');
        if (kind == 0) {
            // No Content-Length is sent. The size comes from Accept-Length alone, which says 1000
            // while the body has 900 bytes.
            route.lengthMode = FixtureRoute::LengthMissing;
            route.acceptLength = 1000;
        } else if (kind == 2) {
            route = FixtureRoute::redirect("/pkg.7z");
        } else if (kind == 3) {
            // The server falls silent after 100 of the 900 bytes, for longer than the 1500 ms
            // allowed below.
            route.pauseAfter = 100;
        }
        // A route set by an earlier row or test is still in place, so the missing package needs an
        // explicit removal.
        if (kind == 1)
            m_server.removeRoute(QStringLiteral("/pkg.7z"));
        else
            m_server.setRoute(QStringLiteral("/pkg.7z"), route);

        const QString file = m_work + "/2.0/pkg/Tessaro.7z";
        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        worker.setDownloadInactivityMs(1500);
        const Run run = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(file));
        QVERIFY(run.finished);
        QVERIFY(!run.ok);
        QCOMPARE(run.messages,
                 QStringList{QStringLiteral("[%1]file http failed!errCode: %2").arg(file).arg(code)});
        // Polls rather than looking once, so the file may disappear shortly after the finish
        // signal.
        QTRY_VERIFY2(!QFile::exists(file), "a failed download must leave no package");
    }

    // ".7z" in any letter case is unpacked into the package's folder; other packages stay packed.
    void packageSuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("unpacked");
        QTest::newRow("7Z") << QStringLiteral("Tessaro.7Z") << true;
        QTest::newRow("7z") << QStringLiteral("Tessaro.7z") << true;
        QTest::newRow("zip") << QStringLiteral("Tessaro.zip") << false;
    }

    void packageSuffix()
    {
        QFETCH(QString, name);
        QFETCH(bool, unpacked);
        // Every row serves the same archive from the same URL. Only the local file name differs,
        // so the name alone decides about unpacking.
        const QByteArray archive = makeArchive(QStringLiteral("pkg.7z"));
        QVERIFY(!archive.isEmpty());
        FixtureRoute route;
        route.body = archive;
        m_server.setRoute(QStringLiteral("/pkg.7z"), route);
        const QString folder = m_work + "/suffix-" + QTest::currentDataTag();
        // Without this, note.txt could come from an earlier run. On a file system that ignores
        // letter case the rows "7Z" and "7z" even share one folder.
        QDir(folder).removeRecursively();
        const QString file = folder + "/" + name;

        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        QSignalSpy progress(&worker, &CWorkThread::setProgressSignal);
        const Run run = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(file));
        QVERIFY(run.finished);
        QVERIFY2(run.ok, qPrintable(run.messages.join('\n')));
        // The package itself stays on disk, unpacked or not.
        QCOMPARE(readFile(file), archive);
        QCOMPARE(worker.packageFile(), file);
        QCOMPARE(QFileInfo::exists(folder + "/Tessaro/Resources/note.txt"), unpacked);
        if (unpacked)
            QCOMPARE(readFile(folder + "/Tessaro/Resources/note.txt"), QByteArray("new resource\n"));
        // Without a public key the package goes on unverified, and the log says so.
        QVERIFY(run.types.contains('!'));
        QTRY_VERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toFloat(), 1.0f);
    }

    // The server may name the package; the file actually written is what gets unpacked.
    void serverNamedPackage()
    {
        const QByteArray archive = makeArchive(QStringLiteral("named.7z"));
        FixtureRoute route;
        route.body = archive;
        route.contentDisposition = "attachment; filename=\"../../Named.7z\"";
        m_server.setRoute(QStringLiteral("/named"), route);
        const QString folder = m_work + "/3.0";
        QDir(folder).removeRecursively();
        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        // The trailing slash makes the target a folder, which lets the server's header choose the
        // file name.
        const Run run = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(folder + "/", "/named"));
        QVERIFY2(run.ok, qPrintable(run.messages.join('\n')));
        QCOMPARE(worker.packageFile(), folder + "/Named.7z");
        QCOMPARE(readFile(folder + "/Named.7z"), archive);
        QVERIFY(QFileInfo::exists(folder + "/Tessaro/Resources/note.txt"));
        // From m_work/3.0 the name "../../Named.7z" would land next to the work folder, and with
        // one step up inside it. Both places must stay empty.
        QVERIFY(!QFileInfo::exists(m_work + "/Named.7z"));
        QVERIFY(!QFileInfo::exists(QFileInfo(m_work).path() + "/Named.7z"));
    }

    // Package paths that would leave the work folder are refused before anything is sent.
    void unsafePackagePath_data()
    {
        // Normally appended to the work folder's path. A leading "!" drops that:
        // "!/outside/2.0/pkg.7z" becomes outside/2.0/pkg.7z under m_tmp, and "!" alone an empty
        // path.
        QTest::addColumn<QString>("relative");
        QTest::newRow("parent components") << QStringLiteral("/../../x/pkg.7z");
        QTest::newRow("inner parent") << QStringLiteral("/2.0/../../x.7z");
        // Lies inside the work folder and is refused all the same: a package needs a folder of its
        // own below it.
        QTest::newRow("no version folder") << QStringLiteral("/pkg.7z");
        QTest::newRow("work folder itself") << QString();
        QTest::newRow("absolute elsewhere") << QStringLiteral("!/outside/2.0/pkg.7z");
        QTest::newRow("empty") << QStringLiteral("!");
    }

    void unsafePackagePath()
    {
        QFETCH(QString, relative);
        QString file = m_work + relative;
        if (relative.startsWith('!'))
            file = relative.size() > 1 ? m_tmp.filePath(relative.mid(2)) : QString();
        // The route would answer if asked, so the empty request list below shows that the refusal
        // came before any sending.
        m_server.setRoute(QStringLiteral("/pkg.7z"), FixtureRoute::text("payload"));
        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        const Run run = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(file));
        QVERIFY(run.finished);
        QVERIFY(!run.ok);
        QCOMPARE(run.messages.size(), 1);
        QVERIFY2(run.messages.at(0).startsWith(QStringLiteral("Refused the package path")),
                 qPrintable(run.messages.at(0)));
        QVERIFY(m_server.requests().isEmpty());
        QVERIFY(!QFileInfo::exists(m_tmp.filePath("x")));
        QVERIFY(!QFileInfo::exists(m_tmp.filePath("x.7z")));
        QVERIFY(!QFileInfo::exists(m_tmp.filePath("outside")));
    }

    // The path reads as a proper one below the work folder, but its version folder is a link to a
    // place outside. Comparing path text alone would let it through; the link has to be resolved.
    void packageThroughLink()
    {
        const QString outside = m_tmp.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(outside));
        // Removing a link takes away the link and leaves the folder it points to. The same call at
        // the end keeps later tests from writing through it.
        QFile::remove(m_work + "/4.0");
        QVERIFY(QFile::link(outside, m_work + "/4.0"));
        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        const Run run = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(m_work + "/4.0/pkg.7z"));
        QVERIFY(!run.ok);
        QVERIFY(run.messages.value(0).startsWith(QStringLiteral("Refused the package path")));
        QVERIFY(QDir(outside).isEmpty());
        QFile::remove(m_work + "/4.0");
    }

    // TMPDIR names a plain file here, so no folder can be made below it, whatever rights the user
    // has.
    void workFolderUnmakeable()
    {
        const QString blocker = m_tmp.filePath(QStringLiteral("not-a-folder"));
        QVERIFY(writeFile(blocker, "file"));
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(blocker));
        // Asked for while TMPDIR is changed, so that the expected message names the path the
        // worker will try.
        const QString work = CController::getPath(PATH_TEMP_DIR);
        CDownloadThread worker;
        AArray param;
        param["prepare-tmp"] = AArray::Value(true);
        const Run run = runTask(worker, RUN_TYPE_APP_XML, param);
        // Restored before the checks, because a failing QVERIFY returns at once and would leave
        // the broken TMPDIR to the tests that follow.
        qputenv("TMPDIR", saved);
        QVERIFY(run.finished);
        QVERIFY(!run.ok);
        QVERIFY(worker.isTaskDone());
        QVERIFY(run.messages.contains(QStringLiteral("make dir of %1 fail").arg(work)));
        QVERIFY(m_server.requests().isEmpty());
    }

    // A stop request ends the hold early, and the task then counts as failed.
    void stopDuringHold()
    {
        // Version 5.0 is served by no other test, so seeing it in the model proves that this fetch
        // has been read.
        m_server.setRoute(QStringLiteral("/app.xml"),
                          FixtureRoute::text(serverAppXml(QStringLiteral("5.0"))));
        CDownloadThread worker;
        // A minute is far beyond the waits below: a finish within 5 seconds can come only from the
        // stop request. runTask is not used since the test has to act in the middle of the task.
        worker.setMinimumTaskMs(60000);
        CMessageLog log;
        connect(&worker, &CWorkThread::setMessageSignal, &log, &CMessageLog::onSetMessage,
                Qt::BlockingQueuedConnection);
        QSignalSpy finished(&worker, &CWorkThread::finish);
        QVERIFY(worker.setTask(RUN_TYPE_APP_XML, AArray()));
        worker.start();
        // The model has the new version: the fetch is done and the hold has begun.
        QTRY_COMPARE_WITH_TIMEOUT(CController::instance()->localModel()->serverVersion(),
                                  QStringLiteral("5.0"), 10000);
        QVERIFY(finished.isEmpty());
        worker.requestStop();
        QVERIFY(finished.wait(5000));
        // The fetch itself succeeded, and the result is still false because the hold was cut
        // short.
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        QVERIFY(worker.isTaskDone());
    }
};

// Starts a QCoreApplication without a GUI, so no display is needed. The moc include after it is
// required because the Q_OBJECT classes are defined in this source file.
QTEST_GUILESS_MAIN(TestDownloadThread)
#include "tst_downloadthread.moc"
