// The download worker end to end over loopback: the server app.xml at start-up (with and
// without login) and its size cap, the package download with its failures, unpacking by suffix,
// package paths that would leave the work folder, server versions that are no update, the
// work folder that cannot be made, the time limits of a slow link, a stop during a stalled
// transfer, the minimum hold, and the failure's reason kept for the Setting page.
#include "app/controller.h"
#include "core/localmodel.h"
#include "net/downloadthread.h"
#include "net/httpthread.h"
#include "tests/testkit/httpfixture.h"
#include "tests/testkit/testfiles.h"
#include "tests/testkit/updatepackage.h"
#include "tests/testkit/workerprobe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

// Drives a real CDownloadThread against an HTTP server on loopback and judges it by what it leaves
// behind: files, log lines, the failure reason and the requests the server recorded.
// initTestCase() redirects the temp and application folders once; init() then puts routes,
// requests, cookies and both app.xml files back to a known state. Most tests change a route, hand
// a parameter from downloadParam() to runTask() and compare the returned Run. The controller and
// its model are shared by the whole class, so a test that needs another version, key or account
// must load it after init() and before its task starts.
class TestDownloadThread : public QObject
{
    Q_OBJECT

private:
    // Root of nearly everything the tests write: the application folder, the redirected TMPDIR,
    // packed archives and decoy folders. QTemporaryDir deletes the tree when the test object goes.
    QTemporaryDir m_tmp;
    CHttpFixture m_server;
    QString m_app;
    // The controller's work folder, read once TMPDIR has been redirected. It carries no trailing
    // slash, so the tests append paths that begin with one.
    QString m_work;
    // Takes effect only at the next writeLocalAppXml(), which writes it to the file and reloads
    // the model.
    QString m_localVersion;
    QByteArray m_localKey; // the local app.xml's <publickey> element, when set

    // Snapshot of one task, filled in by runTask(). The defaults describe a task that was refused
    // or never reported its end, so a test has to check finished before a false ok means a real
    // failure.
    struct Run
    {
        bool finished = false;
        bool ok = false;
        qint64 elapsedMs = 0;
        // Runs in step with types: the character at an index of types is the kind of the message
        // at that index. In unreadableArchiveReason() the types "!xx" make message 0 the notice
        // and message 1 the first error.
        QStringList messages;
        QString types;
        QList<float> progress;
    };

    // Local app.xml naming the server's app.xml and, optionally, a login account.
    void writeLocalAppXml(const QString& loginPath = QString(), const QString& user = QString(),
                          const QString& password = QString())
    {
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<app>\n  <url>%1</url>\n")
                          .arg(m_server.url("/app.xml"));
        // Without a login path the file has no account element, and the start-up task then fetches
        // app.xml with no login request, as startupWithoutAccount() checks.
        if (!loginPath.isEmpty())
            xml += QStringLiteral("  <account usr=\"%1\" pw=\"%2\">%3</account>\n")
                       .arg(user, password, m_server.url(loginPath));
        xml += QString::fromUtf8(m_localKey);
        xml += QStringLiteral("  <file><os>%1</os><version>%2</version></file>\n</app>\n")
                   .arg(QSysInfo::productType(), m_localVersion);
        // The file has to be on disk before the reload, because later tasks work from the model.
        // QVERIFY returns from the function it stands in, so a failure here leaves this helper at
        // once and marks the test as failed.
        QVERIFY(CTestFiles::write(m_app + "/Resources/configs/app.xml", xml.toUtf8()));
        QVERIFY(CController::instance()->localModel()->loadAppXml(true));
    }

    QByteArray serverAppXml(const QString& version = QStringLiteral("2.0"))
    {
        // The os element holds the product type of the running machine, so that the entry applies
        // wherever the tests run. The path is relative: with version 2.0 the package belongs at
        // 2.0/pkg/Tessaro.7z below the work folder.
        return QStringLiteral("<?xml version=\"1.0\"?>\n<app><file><os>%1</os><version>%2</version>"
                              "<path>pkg/Tessaro.7z</path><url>%3</url></file></app>\n")
            .arg(QSysInfo::productType(), version, m_server.url("/pkg.7z"))
            .toUtf8();
    }

    // The downloaded app.xml as the start-up task leaves it, without a fetch.
    void loadServerAppXml(const QByteArray& xml)
    {
        // Passing false to loadAppXml() reads the server's copy in the work folder, passing true
        // the local one in the application folder. A download task can thus be tested against any
        // server entry with no request made, which keeps the server's request list empty.
        QVERIFY(CTestFiles::write(m_work + "/app.xml", xml));
        QVERIFY(CController::instance()->localModel()->loadAppXml(false));
    }

    // Runs one task to its end and collects what it reported. The same worker may be passed in
    // again for a second task, as slowSteadyLink() and prettyPrintedServerEntry() do.
    Run runTask(CDownloadThread& worker, int type, const AArray& param, int timeoutMs = 30000)
    {
        // The probe is attached before the thread starts, so that no message or finish report can
        // be missed.
        CWorkerProbe probe(&worker);
        Run run;
        if (!worker.setTask(type, param))
            return run;
        QElapsedTimer clock;
        clock.start();
        worker.start();
        run.finished = probe.waitForFinish(1, timeoutMs);
        // Taken before the wait for the thread to end, so the figure covers the task up to its
        // finish report and not the thread's shutdown.
        run.elapsedMs = clock.elapsed();
        if (run.finished)
            run.ok = probe.finishes().first().second;
        // The finish report and the end of the thread are separate events. A worker still running
        // could be neither started again nor destroyed by the caller.
        worker.wait(5000);
        run.messages = probe.texts();
        run.types = probe.types();
        run.progress = probe.progress();
        return run;
    }

    // Builds the two entries a download task reads. The file is the full target path; one that
    // ends in a slash names only a folder and leaves the file name to the server, see
    // serverNamedPackage().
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
        QTemporaryDir src;
        CTestFiles::write(src.filePath("Tessaro/Resources/note.txt"), "new resource\n");
        const QString archive = m_tmp.filePath("archives/" + name);
        // An empty result stands for a failed pack, so callers check it before serving the bytes.
        // The source tree disappears with src on return, while the archive stays below m_tmp.
        if (!CUpdatePackage::pack(src.path(), "Tessaro", archive))
            return QByteArray();
        return CTestFiles::read(archive);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Must come before the controller is asked for its work folder, which is derived from
        // TMPDIR; workFolderUnmakeable() relies on the same link. Otherwise the tests would write
        // into the machine's real temp folder.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.filePath(QStringLiteral("tmp"))));
        QVERIFY(QDir().mkpath(m_tmp.filePath(QStringLiteral("tmp"))));
        m_app = m_tmp.filePath(QStringLiteral("app"));
        QVERIFY(QDir().mkpath(m_app + "/Frameworks"));
        // The environment names a built application, whose 7z is linked into the test's own folder
        // so that unpacking runs the real tool. The canonical path makes the link point at the
        // file itself and not at another link.
        const QString built = qEnvironmentVariable("TESSARO_BUILD_APP_DIR");
        QVERIFY(
            QFile::link(QFileInfo(built + "/Frameworks/7z").canonicalFilePath(), m_app + "/Frameworks/7z"));
        // These suffixes are appended to the account's name and password before they are sent:
        // "ann" goes out as "ann-tstusr" and "s3cret" as "s3cret-tstpwd". The account given to the
        // server below has to match the suffixed forms.
        QVERIFY(CTestFiles::write(m_app + "/Resources/configs/network.ini",
                                  "[Login]\nuserSuffix=\"-tstusr\"\npasswordSuffix=\"-tstpwd\"\n"));
        CController::setAppDirForTests(m_app);
        // The work folder must exist before init() writes the first server app.xml into it.
        QVERIFY(CController::ensureWorkDir());
        m_work = CController::getPath(PATH_TEMP_DIR);
        QVERIFY(m_server.start());
        m_server.setLoginAccount(QStringLiteral("ann-tstusr"), QStringLiteral("s3cret-tstpwd"));
    }

    void cleanupTestCase()
    {
        // The model goes with the controller, whichever of the two deletes it.
        CController::instance()->localModel()->setParent(CController::instance());
        CController::releaseInstance();
        CController::setAppDirForTests(QString());
    }

    // Qt Test calls this before each test function and again before each data row, so rows cannot
    // inherit routes, requests or model contents from one another.
    void init()
    {
        // The cookies are shared beyond a single worker. One left over from an earlier login would
        // let the app.xml fetch in login() pass without a cookie from its own login.
        CHttpHelp::clearSharedCookies();
        m_server.clearRequests();
        m_server.setRoute(QStringLiteral("/app.xml"), FixtureRoute::text(serverAppXml()));
        FixtureRoute login = FixtureRoute::text("<html>welcome</html>");
        login.checkLogin = true;
        m_server.setRoute(QStringLiteral("/login"), login);
        // Local 1.0 against server 2.0 makes the server's package newer by default, so a download
        // is not turned away for its version unless a test changes one of the two. Version and key
        // are set before writeLocalAppXml(), which reads both.
        m_localVersion = QStringLiteral("1.0");
        m_localKey.clear();
        writeLocalAppXml();
        loadServerAppXml(serverAppXml());
    }

    // Start-up without an account: no login, the server app.xml lands in the work folder and
    // in the model, and the task lasts at least the minimum.
    void startupWithoutAccount()
    {
        // init() has just written the same bytes to this path. With the file gone, the comparison
        // further down can only succeed if this task fetched it.
        QFile::remove(m_work + "/app.xml");
        CDownloadThread worker;
        AArray param;
        param["prepare-tmp"] = AArray::Value(true);
        const Run run = runTask(worker, RUN_TYPE_APP_XML, param);
        QVERIFY(run.finished);
        QVERIFY2(run.ok, qPrintable(run.messages.join('\n')));
        // The worker keeps its default hold here; most other tests set it to 0 to stay quick. A
        // loopback fetch alone would normally end far sooner than the minimum.
        QVERIFY(run.elapsedMs >= CDownloadThread::MinimumTaskMs);
        QVERIFY(worker.isTaskDone());
        QVERIFY(m_server.requests("/login").isEmpty());
        const auto fetched = m_server.requests("/app.xml");
        QCOMPARE(fetched.size(), 1);
        // The fetch is a POST even when no account is configured.
        QCOMPARE(fetched.at(0).method, QByteArray("POST"));
        QCOMPARE(CTestFiles::read(m_work + "/app.xml"), serverAppXml());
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
        // The server waits 3000 ms while login() allows 1000 ms without activity, so the right
        // password still fails, and with another code than a refused one.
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
        // The server gives out app.xml only to a request that carries the login cookie, so the
        // accepted row cannot succeed if the cookie is dropped between the two requests.
        appXml.requireCookie = true;
        m_server.setRoute(QStringLiteral("/app.xml"), appXml);
        // The blanks around the name are deliberate: the form must arrive with "ann-tstusr", so
        // the name is trimmed before the suffix is added.
        writeLocalAppXml(QStringLiteral("/login"), QStringLiteral(" ann "), password);

        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        worker.httpThread()->setLoginInactivityMs(1000);
        const Run run = runTask(worker, RUN_TYPE_APP_XML, AArray());
        QVERIFY(run.finished);
        QCOMPARE(run.ok, expectOk);
        const auto logins = m_server.requests("/login");
        // One request in every row: neither a refusal nor a timeout is followed by a second
        // attempt.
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
            // A failed login ends the task before app.xml is asked for.
            QVERIFY(m_server.requests("/app.xml").isEmpty());
        }
        // Log lines may show neither the password nor either suffix, whichever way the login went.
        for (const QString& line : run.messages)
            QVERIFY(!line.contains(password) && !line.contains("tstpwd") && !line.contains("tstusr"));
    }

    // Without its route the server answers "not found". The one log line names the local target
    // path, not the address, and the same text is kept as the failure message beside the key for
    // the Setting page.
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
        QCOMPARE(worker.failureKey(), QStringLiteral("Update_Server_Unreachable"));
        QCOMPARE(worker.failureMessage(), run.messages.value(0));
        m_server.setRoute(QStringLiteral("/app.xml"), FixtureRoute::text(serverAppXml()));
    }

    // A failed package download names the file and the code, and leaves no file.
    void packageFailures_data()
    {
        // Selects the server's behaviour in packageFailures(): 0 sends fewer bytes than stated, 1
        // has no route, 2 redirects to itself, 3 goes silent part way through the body.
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
            // The usual length is left out and acceptLength states 1000 while the body has 900
            // bytes. The transfer ends without a network error, so only comparing the sizes can
            // show that 100 bytes are missing, which gives the code -1.
            route.lengthMode = FixtureRoute::LengthMissing;
            route.acceptLength = 1000;
        } else if (kind == 2) {
            // The target is the very path this route is set on, so each redirect leads back to it
            // until the redirect limit is reached.
            route = FixtureRoute::redirect("/pkg.7z");
        } else if (kind == 3) {
            // 100 of the 900 bytes arrive and then nothing, so the inactivity limit of 1500 ms set
            // below ends the transfer.
            route.pauseAfter = 100;
        }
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
        QCOMPARE(worker.failureKey(), QStringLiteral("Update_Download_Failed"));
        // Polled instead of checked once, so a file removed just after the finish report still
        // passes.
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

    // All rows serve the same genuine 7z archive under different local names. The "zip" row
    // therefore shows that the suffix of the written file, not its content, decides about
    // unpacking.
    void packageSuffix()
    {
        QFETCH(QString, name);
        QFETCH(bool, unpacked);
        const QByteArray archive = makeArchive(QStringLiteral("pkg.7z"));
        QVERIFY(!archive.isEmpty());
        FixtureRoute route;
        route.body = archive;
        m_server.setRoute(QStringLiteral("/pkg.7z"), route);
        // Each row gets its own emptied folder; a note.txt left by another row or an earlier run
        // would make the check on unpacking meaningless.
        const QString folder = m_work + "/suffix-" + QTest::currentDataTag();
        QDir(folder).removeRecursively();
        const QString file = folder + "/" + name;

        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        const Run run = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(file));
        QVERIFY(run.finished);
        QVERIFY2(run.ok, qPrintable(run.messages.join('\n')));
        // Unpacking leaves the package itself in place, byte for byte, and packageFile() goes on
        // naming it.
        QCOMPARE(CTestFiles::read(file), archive);
        QCOMPARE(worker.packageFile(), file);
        QCOMPARE(QFileInfo::exists(folder + "/Tessaro/Resources/note.txt"), unpacked);
        if (unpacked)
            QCOMPARE(CTestFiles::read(folder + "/Tessaro/Resources/note.txt"), QByteArray("new resource\n"));
        // Without a public key the package goes on unverified, and the log says so.
        QVERIFY(run.types.contains('!'));
        QVERIFY(!run.progress.isEmpty());
        // An exact comparison: the last report of a successful task has to be 1.0 itself, not a
        // value rounded close to it.
        QCOMPARE(run.progress.last(), 1.0f);
    }

    // The server may name the package; the file actually written is what gets unpacked.
    void serverNamedPackage()
    {
        const QByteArray archive = makeArchive(QStringLiteral("named.7z"));
        FixtureRoute route;
        route.body = archive;
        // The parent components have to be dropped, which leaves "Named.7z". Taken literally, the
        // name would climb from the folder 3.0 past the work folder into its parent.
        route.contentDisposition = "attachment; filename=\"../../Named.7z\"";
        m_server.setRoute(QStringLiteral("/named"), route);
        const QString folder = m_work + "/3.0";
        QDir(folder).removeRecursively();
        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        // The target ends in a slash, so it gives a folder and no file name. Only then does the
        // server's name count; prettyPrintedServerEntry() shows that it is ignored when the target
        // already has one.
        const Run run = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(folder + "/", "/named"));
        QVERIFY2(run.ok, qPrintable(run.messages.join('\n')));
        QCOMPARE(worker.packageFile(), folder + "/Named.7z");
        QCOMPARE(CTestFiles::read(folder + "/Named.7z"), archive);
        QVERIFY(QFileInfo::exists(folder + "/Tessaro/Resources/note.txt"));
        // This line and the next look one and two levels above the target folder, where a name
        // with one or both parent steps kept would have landed.
        QVERIFY(!QFileInfo::exists(m_work + "/Named.7z"));
        QVERIFY(!QFileInfo::exists(QFileInfo(m_work).path() + "/Named.7z"));
    }

    // Package paths that would leave the work folder are refused before anything is sent.
    void unsafePackagePath_data()
    {
        // Text appended to the work folder as it stands. A leading "!" marks a path that does not
        // start there: the rest, without its slash, is taken below m_tmp, and "!" alone gives an
        // empty path.
        QTest::addColumn<QString>("relative");
        QTest::newRow("parent components") << QStringLiteral("/../../x/pkg.7z");
        // Begins with a plausible version folder, but the first ".." cancels "2.0" and the second
        // leaves the work folder. A check of the first component alone would let it through.
        QTest::newRow("inner parent") << QStringLiteral("/2.0/../../x.7z");
        // Lies inside the work folder and is refused all the same, since a package must be in a
        // folder below it and not directly beside app.xml.
        QTest::newRow("no version folder") << QStringLiteral("/pkg.7z");
        QTest::newRow("work folder itself") << QString();
        QTest::newRow("absolute elsewhere") << QStringLiteral("!/outside/2.0/pkg.7z");
        QTest::newRow("empty") << QStringLiteral("!");
        // Beside the work folder, under a name that starts with its name: outside all the same.
        QTest::newRow("sibling folder with a longer name") << QStringLiteral("-evil/2.0/pkg.7z");
        QTest::newRow("sibling folder with one letter more") << QStringLiteral("x/2.0/pkg.7z");
    }

    void unsafePackagePath()
    {
        QFETCH(QString, relative);
        QString file = m_work + relative;
        if (relative.startsWith('!'))
            file = relative.size() > 1 ? m_tmp.filePath(relative.mid(2)) : QString();
        // The route exists and would answer, so an empty request list at the end proves that the
        // path was refused before anything was sent.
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
        // Places the paths above could reach if they were followed; not even a folder on the way
        // may have been created.
        QVERIFY(!QFileInfo::exists(m_tmp.filePath("x")));
        QVERIFY(!QFileInfo::exists(m_tmp.filePath("x.7z")));
        QVERIFY(!QFileInfo::exists(m_tmp.filePath("outside")));
        // In both sibling rows the path starts with the full text of the work folder, so a plain
        // prefix comparison would take it for an inner one. The message has to give the location
        // as the reason.
        if (relative.startsWith(QStringLiteral("-evil")) || relative.startsWith('x')) {
            QVERIFY2(run.messages.at(0).contains(QStringLiteral("it lies outside")),
                     qPrintable(run.messages.at(0)));
            // Takes the text before the first slash: "-evil/2.0/pkg.7z" gives "-evil", so the
            // folder looked for is the work folder's path with "-evil" added.
            QVERIFY(!QFileInfo::exists(m_work + relative.section('/', 0, 0)));
        }
    }

    // The path reads as if it were inside the work folder, but its version folder is a symbolic
    // link to a folder elsewhere. The refusal has to come from where the link leads, since the
    // text of the path gives no hint.
    void packageThroughLink()
    {
        const QString outside = m_tmp.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(outside));
        // QFile::remove() deletes the link itself and leaves its target alone. An old link would
        // make the call below fail; the removal at the end keeps the link from later tests.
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

    // A small package that unpacks to more than its folder's file system can take: refused with
    // the sizes in an 'x' line before 7z writes anything, and deleted. The folder is a small tmpfs
    // of its own, so the free space is really measured.
    void packageTooLargeForTheDisk()
    {
        const QString folder = m_work + "/9.0";
        QVERIFY(QDir().mkpath(folder));
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=160m", "tmpfs", folder}) != 0)
            QSKIP("cannot mount a tmpfs here (needs root)");
        // Runs on each way out, including a failed QVERIFY, so the mount does not outlive the
        // test. As it is declared before the worker, it runs after the worker is destroyed, when
        // the folder is no longer in use by it.
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {folder}); });
        QTemporaryDir src;
        QFile zeros(src.filePath("Tessaro/zeros.bin"));
        QVERIFY(QDir().mkpath(src.filePath("Tessaro")) && zeros.open(QIODevice::WriteOnly));
        // 1 << 30 is 1073741824 bytes, the 1.0 GiB the refusal quotes, against a file system of
        // 160 MiB.
        QVERIFY(zeros.resize(qint64(1) << 30)); // sparse: nothing is written to make it
        zeros.close();
        QVERIFY(CUpdatePackage::pack(src.path(), "Tessaro", m_tmp.filePath("archives/zeros.7z")));
        FixtureRoute route;
        route.body = CTestFiles::read(m_tmp.filePath("archives/zeros.7z"));
        // The packed file must fit easily on the small file system. Otherwise the download itself
        // could fail for lack of space and the check on the unpacked size would never be reached.
        QVERIFY(route.body.size() < 1024 * 1024);
        m_server.setRoute(QStringLiteral("/zeros.7z"), route);

        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        const Run run =
            runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(folder + "/Tessaro.7z", "/zeros.7z"));
        QVERIFY(run.finished);
        QVERIFY(!run.ok);
        // Searched for by pattern because other lines come with it, and because the free and
        // reserved sizes depend on the mount. The index found is then used to look up the line's
        // type.
        const int refused = run.messages.indexOf(
            QRegularExpression("^Update package 'Tessaro.7z' is refused: it unpacks to 1.0 GiB \\(1073741824 "
                               "bytes\\), but the file "
                               "system of '.*/9.0' has .* free, and .* of that must stay free!$"));
        QVERIFY2(refused >= 0, qPrintable(run.messages.join('\n')));
        QCOMPARE(run.types.at(refused), QChar('x'));
        QVERIFY(run.messages.last().startsWith("Fail to decopress"));
        // The key names the cause from the refusal, although the last log line is the general one
        // about unpacking.
        QCOMPARE(worker.failureKey(), QStringLiteral("Update_No_Space"));
        // Hidden entries are listed as well, so neither the package nor any partly unpacked file
        // can have stayed behind.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QVERIFY(worker.packageFile().isEmpty());
    }

    void workFolderUnmakeable()
    {
        // A plain file stands where the temp folder should be. Making a folder below a file fails
        // for root too, which taking away write permission would not achieve.
        const QString blocker = m_tmp.filePath(QStringLiteral("not-a-folder"));
        QVERIFY(CTestFiles::write(blocker, "file"));
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(blocker));
        // Read while TMPDIR points at the blocker, so that the expected message names the path the
        // worker will try.
        const QString work = CController::getPath(PATH_TEMP_DIR);
        CDownloadThread worker;
        AArray param;
        param["prepare-tmp"] = AArray::Value(true);
        const Run run = runTask(worker, RUN_TYPE_APP_XML, param);
        // Restored before the first check: a failed QVERIFY returns at once and would leave the
        // broken TMPDIR to the tests that follow.
        qputenv("TMPDIR", saved);
        QVERIFY(run.finished);
        QVERIFY(!run.ok);
        QVERIFY(worker.isTaskDone());
        QVERIFY(run.messages.contains(QStringLiteral("make dir of %1 fail").arg(work)));
        QVERIFY(m_server.requests().isEmpty());
    }

    // A pretty-printed app.xml: version and path are trimmed, the package lands in its version
    // folder, and the server's file name never reaches the current folder.
    void prettyPrintedServerEntry()
    {
        const QByteArray archive = makeArchive(QStringLiteral("pretty.7z"));
        FixtureRoute package;
        package.body = archive;
        package.contentDisposition = "attachment; filename=victim.txt";
        m_server.setRoute(QStringLiteral("/pkg.7z"), package);
        const QByteArray xml = "<?xml version=\"1.0\"?>\n<app>\n  <file>\n    <os>" +
                               QSysInfo::productType().toUtf8() +
                               "</os>\n    <version>\n      2.0.1\n    </version>\n"
                               "    <path>\n      pkg/Tessaro.7z\n    </path>\n    <url>" +
                               m_server.url("/pkg.7z").toUtf8() + "</url>\n  </file>\n</app>\n";
        m_server.setRoute(QStringLiteral("/app.xml"), FixtureRoute::text(xml));
        const QString cwd = m_tmp.filePath(QStringLiteral("cwd"));
        // The file has the name the server sends for the package. If that name were used relative
        // to the current folder, this content would be overwritten.
        QVERIFY(CTestFiles::write(cwd + "/victim.txt", "keep me"));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd));

        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        const Run fetch = runTask(worker, RUN_TYPE_APP_XML, AArray());
        // The address and target are read from the model only after the first task, because they
        // come from the app.xml it has just fetched.
        CLocalModel* model = CController::instance()->localModel();
        AArray param;
        param["url"] = AArray::Value(model->serverUrl());
        param["file"] = AArray::Value(model->downloadTarget());
        const Run run = runTask(worker, RUN_TYPE_DOWNLOAD, param);
        // The current folder belongs to the whole process, so it is put back before any check can
        // return early. The result of the first task is checked afterwards for the same reason.
        QDir::setCurrent(previous);

        QVERIFY2(fetch.ok, qPrintable(fetch.messages.join('\n')));
        QVERIFY2(run.ok, qPrintable(run.messages.join('\n')));
        QCOMPARE(CTestFiles::read(cwd + "/victim.txt"), QByteArray("keep me"));
        QCOMPARE(QDir(cwd).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"victim.txt"});
        // The version "2.0.1" and the path "pkg/Tessaro.7z" without the line breaks and blanks
        // around them. With those kept, the folder names would contain them.
        const QString file = m_work + "/2.0.1/pkg/Tessaro.7z";
        QCOMPARE(worker.packageFile(), file);
        QCOMPARE(CTestFiles::read(file), archive);
        QVERIFY(QFileInfo::exists(m_work + "/2.0.1/pkg/Tessaro/Resources/note.txt"));
    }

    // A control character left inside the server's version or path refuses the package before
    // any request.
    void controlCharacterInServerEntry_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("path");
        QTest::newRow("line break in the version") << "2.0\n.1"
                                                   << "pkg/Tessaro.7z";
        QTest::newRow("tab in the path") << "2.0"
                                         << "pkg\t/Tessaro.7z";
        QTest::newRow("carriage return in the path") << "2.0"
                                                     << "pkg/Tessaro.7z\r.txt";
    }

    void controlCharacterInServerEntry()
    {
        QFETCH(QString, version);
        QFETCH(QString, path);
        // A bare carriage return is turned into a line feed by XML parsers, so it is written as a
        // character reference to reach the model unchanged.
        const QString xml = QStringLiteral("<app><file><os>%1</os><version>%2</version><path>%3</path>"
                                           "<url>%4</url></file></app>")
                                .arg(QSysInfo::productType(), version.toHtmlEscaped(),
                                     QString(path).replace('\r', "&#13;"), m_server.url("/pkg.7z"));
        loadServerAppXml(xml.toUtf8());
        CLocalModel* model = CController::instance()->localModel();
        // Makes sure the control character really got into the model. If parsing had removed it,
        // the refusal below would be tested with a harmless path.
        QCOMPARE(model->serverVersion() + model->serverPath(), version + path);
        m_server.setRoute(QStringLiteral("/pkg.7z"), FixtureRoute::text("payload"));
        AArray param;
        param["url"] = AArray::Value(model->serverUrl());
        param["file"] = AArray::Value(model->downloadTarget());
        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        const Run run = runTask(worker, RUN_TYPE_DOWNLOAD, param);
        QVERIFY(run.finished);
        QVERIFY(!run.ok);
        QCOMPARE(run.types, QStringLiteral("x"));
        QVERIFY2(run.messages.value(0).startsWith(QStringLiteral("Refused the package path")),
                 qPrintable(run.messages.join('\n')));
        // The refusal may quote the path, but a raw line break or tab from the server must not get
        // into the log, where it could split or shift the line.
        QVERIFY(!run.messages.value(0).contains('\n') && !run.messages.value(0).contains('\t'));
        QVERIFY(m_server.requests().isEmpty());
        QVERIFY(worker.packageFile().isEmpty());
    }

    // The server's app.xml may not exceed the size the model reads: the transfer stops past it,
    // the file goes and the task fails.
    void appXmlSizeCap_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("ok");
        // The cap is inclusive: exactly MaxXmlFileSize bytes are accepted, and one byte more is
        // refused.
        QTest::newRow("at the cap") << CLocalModel::MaxXmlFileSize << true << true;
        QTest::newRow("announced past the cap") << CLocalModel::MaxXmlFileSize + 1 << true << false;
        // Twice the cap and no length stated, so the size cannot be known in advance and only
        // counting the bytes as they arrive can stop the transfer.
        QTest::newRow("unannounced, stalls past the cap")
            << 2 * CLocalModel::MaxXmlFileSize << false << false;
    }

    void appXmlSizeCap()
    {
        QFETCH(qint64, size);
        QFETCH(bool, announced);
        QFETCH(bool, ok);
        FixtureRoute route;
        // Blanks are enough as content, since the row at the cap expects success from the transfer
        // alone.
        route.body = QByteArray(int(size), ' ');
        if (!announced) {
            route.lengthMode = FixtureRoute::LengthMissing;
            // Only a transfer stopped at the cap ends before the stall times out.
            route.pauseAfter = CLocalModel::MaxXmlFileSize + 256 * 1024;
        }
        m_server.setRoute(QStringLiteral("/app.xml"), route);
        // init() left a file here, which would hide whether this task wrote one or removed it.
        QFile::remove(m_work + "/app.xml");
        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        // Shorter than the 30000 ms runTask() waits. A transfer that missed the cap would thus end
        // as a timeout with a different code, not as a run that never finished.
        worker.setDownloadInactivityMs(20000);
        const Run run = runTask(worker, RUN_TYPE_APP_XML, AArray());
        QVERIFY(run.finished);
        QCOMPARE(run.ok, ok);
        if (ok) {
            QCOMPARE(QFileInfo(m_work + "/app.xml").size(), size);
            return;
        }
        QCOMPARE(run.types, QStringLiteral("x"));
        QVERIFY2(run.messages.value(0).startsWith(QStringLiteral("[%1/app.xml]app http failed!errCode: %2")
                                                      .arg(m_work)
                                                      .arg(HTTP_ERR_TOO_LARGE)),
                 qPrintable(run.messages.join('\n')));
        // Shows that the part already written is removed, with some time allowed for that after
        // the finish report.
        QTRY_VERIFY(!QFileInfo::exists(m_work + "/app.xml"));
    }

    // Only a numerically newer server version is downloaded; anything else is refused before
    // the package is asked for.
    void serverVersionMustBeNewer_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("accepted");
        // Compared number by number: 10 is greater than 9, so 1.10 is newer, although a comparison
        // as text would put it before 1.9.
        QTest::newRow("newer by its numbers") << "1.9"
                                              << "1.10" << true;
        QTest::newRow("newer, no local version") << ""
                                                 << "1.0" << true;
        QTest::newRow("same") << "1.0"
                              << "1.0" << false;
        // Parts that are missing count as zero, so 1.0 and 1.0.0 are the same version and there is
        // nothing to download.
        QTest::newRow("same, written longer") << "1.0"
                                              << "1.0.0" << false;
        QTest::newRow("older") << "2.0"
                               << "1.9.9" << false;
        QTest::newRow("older by its numbers") << "1.10"
                                              << "1.9" << false;
        QTest::newRow("no number") << "1.0"
                                   << "latest" << false;
        QTest::newRow("none") << "1.0"
                              << "" << false;
        // Where the Setting page used to disagree: the release over its pre-release, a
        // pre-release of newer numbers over an older release.
        QTest::newRow("1.0 over 1.0-rc1") << "1.0-rc1"
                                          << "1.0" << true;
        QTest::newRow("1.1beta over 1.0") << "1.0"
                                          << "1.1beta" << true;
        // The numbers are compared before the pre-release mark: 1.2 is above 1.0, so the final
        // release 1.0 is no update for 1.2beta.
        QTest::newRow("1.0 over 1.2beta") << "1.2beta"
                                          << "1.0" << false;
    }

    void serverVersionMustBeNewer()
    {
        QFETCH(QString, local);
        QFETCH(QString, server);
        QFETCH(bool, accepted);
        m_localVersion = local;
        // An account is configured on purpose. The empty request list for refused rows then also
        // shows that no login was sent.
        writeLocalAppXml(QStringLiteral("/login"), QStringLiteral("ann"), QStringLiteral("s3cret"));
        loadServerAppXml(serverAppXml(server));
        m_server.setRoute(QStringLiteral("/pkg.7z"), FixtureRoute::text("payload"));
        // The row's name gives each case its own folder, so that finding it absent after a refusal
        // is not upset by an accepted row. The suffix keeps the payload from being unpacked.
        const QString file = m_work + "/versions/" + QTest::currentDataTag() + "/pkg.bin";
        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        const Run run = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(file));
        QVERIFY(run.finished);
        QCOMPARE(run.ok, accepted);
        if (accepted) {
            QCOMPARE(CTestFiles::read(file), QByteArray("payload"));
            QCOMPARE(worker.failureKey(), QString());
            return;
        }
        QCOMPARE(run.types, QStringLiteral("x"));
        QCOMPARE(worker.failureKey(), QStringLiteral("Update_Not_Newer"));
        QVERIFY2(run.messages.value(0).contains(QStringLiteral("is not newer than the local version")),
                 qPrintable(run.messages.join('\n')));
        QVERIFY(m_server.requests().isEmpty());
        // Even the package's folder must be missing, so the version is checked before anything is
        // created on disk.
        QVERIFY(!QFileInfo::exists(QFileInfo(file).path()));
    }

    // A login follows a redirect only within its own scheme, host and port; anywhere else the
    // form with the password is never sent and the login fails.
    void loginRedirect_data()
    {
        QTest::addColumn<QString>("target"); // "same", "port", "scheme"
        QTest::addColumn<bool>("ok");
        QTest::newRow("same server") << "same" << true;
        QTest::newRow("another port") << "port" << false;
        QTest::newRow("another scheme") << "scheme" << false;
    }

    void loginRedirect()
    {
        QFETCH(QString, target);
        QFETCH(bool, ok);
        CHttpFixture other;
        QVERIFY(other.start());
        // The second server takes the same account and would accept the login, so a failure can
        // only come from the redirect being refused, not from wrong credentials.
        other.setLoginAccount(QStringLiteral("ann-tstusr"), QStringLiteral("s3cret-tstpwd"));
        FixtureRoute login = FixtureRoute::text("<html>welcome</html>");
        login.checkLogin = true;
        other.setRoute(QStringLiteral("/login"), login);
        m_server.setRoute(QStringLiteral("/login2"), login);
        // A relative target stays on the same server. The "port" row leads to the second fixture,
        // and the "scheme" row keeps host and port and changes only http to https, so each row
        // breaks a single part of the rule.
        QByteArray location = "/login2";
        if (target == "port")
            location = other.url("/login").toUtf8();
        else if (target == "scheme")
            location = "https://127.0.0.1:" + QByteArray::number(m_server.port()) + "/login2";
        // Status 307 keeps the method and the body, so following it would send the form with the
        // password again to the new address.
        m_server.setRoute(QStringLiteral("/login"), FixtureRoute::redirect(location, 307));
        writeLocalAppXml(QStringLiteral("/login"), QStringLiteral("ann"), QStringLiteral("s3cret"));

        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        const Run run = runTask(worker, RUN_TYPE_APP_XML, AArray());
        QVERIFY(run.finished);
        QCOMPARE(run.ok, ok);
        // Holds in every row: no request of any kind may reach the second server, with or without
        // the form.
        QVERIFY(other.requests().isEmpty());
        if (ok) {
            QCOMPARE(m_server.requests("/login2").size(), 1);
            QCOMPARE(m_server.requests("/app.xml").size(), 1);
            return;
        }
        QCOMPARE(run.messages, QStringList{QStringLiteral("Fail to login server(Err: %1)!")
                                               .arg(int(QNetworkReply::InsecureRedirectError))});
        QVERIFY(m_server.requests("/login2").isEmpty());
        QVERIFY(m_server.requests("/app.xml").isEmpty());
    }

    // A package that arrives steadily is never cut off by the total limit; the app.xml fetch
    // keeps it, and a package stall still ends at the inactivity limit.
    void slowSteadyLink()
    {
        // 30000 bytes in chunks of 3000 are 10 chunks, 150 ms apart, so the body takes well over a
        // second. That is past the total limit of 600 ms, while each gap stays far below the
        // inactivity limit of 1000 ms.
        FixtureRoute slow;
        slow.body = QByteArray(30000, 's');
        slow.chunkSize = 3000;
        slow.chunkIntervalMs = 150;
        m_server.setRoute(QStringLiteral("/pkg.7z"), slow);
        m_server.setRoute(QStringLiteral("/app.xml"), slow);
        FixtureRoute stall;
        stall.body = QByteArray(30000, 's');
        stall.pauseAfter = 3000;
        m_server.setRoute(QStringLiteral("/stall"), stall);

        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        worker.setDownloadInactivityMs(1000);
        worker.httpThread()->setTotalTimeoutMs(600);
        const QString file = m_work + "/slow/pkg.bin";
        const Run package = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(file));
        QVERIFY2(package.ok, qPrintable(package.messages.join('\n')));
        // Confirms that the transfer really outlasted the total limit; a faster one would prove
        // nothing about it.
        QVERIFY(package.elapsedMs > 600);
        QCOMPARE(CTestFiles::read(file), slow.body);

        // The same slow body through the same worker, but as app.xml: here the total limit of 600
        // ms applies and ends the fetch.
        const Run appXml = runTask(worker, RUN_TYPE_APP_XML, AArray());
        QVERIFY(!appXml.ok);
        QCOMPARE(
            appXml.messages,
            QStringList{
                QStringLiteral("[%1/app.xml]app http failed!errCode: %2").arg(m_work).arg(HTTP_ERR_TIMEOUT)});

        // The transfer thread may still be winding down after the timeout, and the next task needs
        // it again.
        QTRY_VERIFY(!worker.httpThread()->isRunning());
        const Run stalled = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(file, "/stall"));
        QVERIFY(!stalled.ok);
        QCOMPARE(
            stalled.messages,
            QStringList{QStringLiteral("[%1]file http failed!errCode: %2").arg(file).arg(HTTP_ERR_TIMEOUT)});
    }

    // After a package fails its check nothing names it any more.
    void packageFileAfterFailedCheck()
    {
        m_server.setRoute(QStringLiteral("/pkg.7z"), FixtureRoute::text("payload"));
        const QString file = m_work + "/checked/pkg.bin";
        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        // Without a public key the package is accepted and packageFile() names it. The same worker
        // is used below, so the later check shows that this earlier name is really cleared.
        const Run unverified = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(file));
        QVERIFY2(unverified.ok, qPrintable(unverified.messages.join('\n')));
        QCOMPARE(worker.packageFile(), file);

        // A key, and a signature that does not fit it.
        m_localKey = "  <publickey>" + QByteArray(32, 'k').toBase64() + "</publickey>\n";
        // The key comes from the local app.xml and the signature from the server's, so both files
        // are rewritten and loaded before the second download.
        writeLocalAppXml();
        loadServerAppXml(
            QStringLiteral("<app><file><os>%1</os><version>2.0</version><signature>%2"
                           "</signature></file></app>")
                .arg(QSysInfo::productType(), QString::fromLatin1(QByteArray(64, 's').toBase64()))
                .toUtf8());
        const Run refused = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(file));
        QVERIFY(!refused.ok);
        // A single line: once a key is set, the notice about an unverified package no longer
        // appears.
        QCOMPARE(refused.messages, QStringList{QStringLiteral("Update package signature is invalid!")});
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(worker.packageFile(), QString());
        QCOMPARE(worker.failureKey(), QStringLiteral("Update_Signature_Invalid"));
        QCOMPARE(worker.failureMessage(), QStringLiteral("Update package signature is invalid!"));
    }

    // An archive 7z cannot read: the page gets the first line, which names the cause, and the
    // next successful task forgets it.
    void unreadableArchiveReason()
    {
        m_server.setRoute(QStringLiteral("/pkg.7z"), FixtureRoute::text("no archive"));
        // The suffix sends the plain text on to 7z, which cannot open it.
        const QString file = m_work + "/broken/pkg.7z";
        CDownloadThread worker;
        worker.setMinimumTaskMs(0);
        const Run broken = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(file));
        QVERIFY(!broken.ok);
        // The notice that the package was not verified, then two error lines.
        QCOMPARE(broken.types, QStringLiteral("!xx"));
        // Message 0 is the notice, so index 1 is the first error. The general line after it must
        // not replace the cause.
        QCOMPARE(worker.failureMessage(), broken.messages.at(1));
        QCOMPARE(worker.failureKey(), QStringLiteral("Update_Unpack_Failed"));

        // The same content under a suffix that is not unpacked, so the task succeeds and both the
        // key and the message from the failure before have to be cleared.
        const QString plain = m_work + "/broken/pkg.bin";
        const Run ok = runTask(worker, RUN_TYPE_DOWNLOAD, downloadParam(plain));
        QVERIFY2(ok.ok, qPrintable(ok.messages.join('\n')));
        QCOMPARE(worker.failureKey(), QString());
        QCOMPARE(worker.failureMessage(), QString());
    }

    // A stop request ends a transfer under way whatever the server does (headers and then
    // nothing, or a byte every 2 s, both within the 120 s inactivity limit): the task fails
    // within moments with the cancellation code and leaves no partial file. The login alike.
    void stopDuringTransfer_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("drip");
        QTest::addColumn<QString>("message");
        const QString appXml = QStringLiteral("[%1/app.xml]app http failed!errCode: 5").arg(m_work);
        const QString package =
            QStringLiteral("[%1/2.0/pkg/Tessaro.7z]file http failed!errCode: 5").arg(m_work);
        QTest::newRow("app.xml, headers then nothing")
            << int(RUN_TYPE_APP_XML) << "/app.xml" << false << appXml;
        QTest::newRow("app.xml, a byte every 2 s") << int(RUN_TYPE_APP_XML) << "/app.xml" << true << appXml;
        QTest::newRow("package, headers then nothing")
            << int(RUN_TYPE_DOWNLOAD) << "/pkg.7z" << false << package;
        QTest::newRow("package, a byte every 2 s") << int(RUN_TYPE_DOWNLOAD) << "/pkg.7z" << true << package;
        QTest::newRow("login, headers then nothing")
            << int(RUN_TYPE_APP_XML) << "/login" << false << QStringLiteral("Fail to login server(Err: 5)!");
    }

    // Does not use runTask(), since the stop has to arrive in the middle of the transfer and not
    // before or after it.
    void stopDuringTransfer()
    {
        QFETCH(int, type);
        QFETCH(QString, route);
        QFETCH(bool, drip);
        QFETCH(QString, message);
        // Bounded: the server goes on by itself after a minute.
        FixtureRoute stalled;
        stalled.body = QByteArray(30, 'd');
        if (drip) {
            // 30 bytes at one every 2000 ms take about a minute, the same bound as the 60000 ms
            // pause in the other case. Each byte counts as activity, so the inactivity limit
            // cannot be what ends the transfer.
            stalled.chunkSize = 1;
            stalled.chunkIntervalMs = 2000;
        } else {
            // A pause after 0 bytes: the headers go out and no byte of the body follows.
            stalled.pauseAfter = 0;
            stalled.pauseMs = 60000;
        }
        const bool login = route == QLatin1String("/login");
        if (login) {
            stalled.checkLogin = true;
            writeLocalAppXml(route, QStringLiteral("ann"), QStringLiteral("s3cret"));
        }
        m_server.setRoute(route, stalled);
        const QString file = type == RUN_TYPE_APP_XML ? m_work + "/app.xml" : m_work + "/2.0/pkg/Tessaro.7z";
        // init() has already written app.xml. With it removed, finding the file again shows that
        // the transfer under test has opened it.
        QFile::remove(file);
        // The counter runs on across requests, so only a rise above this value shows that a byte
        // of the current body has been sent.
        const qint64 sentBefore = m_server.bodyBytesSent();

        CDownloadThread worker; // the application's limits and hold
        CWorkerProbe probe(&worker);
        QVERIFY(worker.setTask(type, type == RUN_TYPE_DOWNLOAD ? downloadParam(file) : AArray()));
        worker.start();
        // A stop before the request has reached the server would not test a transfer under way.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requests(route.toUtf8()).size(), 1, 10000);
        // Under way: the file is open, and a byte has gone out when dripping.
        if (!login)
            QTRY_VERIFY_WITH_TIMEOUT(
                QFileInfo(file).isFile() && (!drip || m_server.bodyBytesSent() > sentBefore), 10000);
        QElapsedTimer clock;
        clock.start();
        worker.requestStop();
        QVERIFY(probe.waitForFinish(1, 10000));
        // The program must end within 3 s of a stop; the margin is for a loaded machine.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(probe.finishes().first().second, false);
        QCOMPARE(probe.texts(), QStringList{message});
        QVERIFY2(!QFileInfo::exists(file), "a stopped download must leave no partial file");
        // By the time the worker reports its end, the transfer thread it uses must have ended as
        // well.
        QVERIFY(!worker.httpThread()->isRunning());
        if (login)
            QVERIFY(m_server.requests("/app.xml").isEmpty());
    }

    // A stop request ends the hold early, and the task then counts as failed.
    void stopDuringHold()
    {
        // Version 5.0 differs from the 2.0 that init() loaded, so seeing it in the model can only
        // be the result of this fetch.
        m_server.setRoute(QStringLiteral("/app.xml"),
                          FixtureRoute::text(serverAppXml(QStringLiteral("5.0"))));
        CDownloadThread worker;
        // Far longer than the 5000 ms allowed after the stop, so the task can finish in time only
        // if the stop cuts the hold short.
        worker.setMinimumTaskMs(60000);
        CWorkerProbe probe(&worker);
        QVERIFY(worker.setTask(RUN_TYPE_APP_XML, AArray()));
        worker.start();
        // The model has the new version: the fetch is done and the hold has begun.
        QTRY_COMPARE_WITH_TIMEOUT(CController::instance()->localModel()->serverVersion(),
                                  QStringLiteral("5.0"), 10000);
        QVERIFY(probe.finishes().isEmpty());
        worker.requestStop();
        QVERIFY(probe.waitForFinish(1, 5000));
        // The fetch itself succeeded, yet a stop during the hold makes the task report failure.
        QCOMPARE(probe.finishes().first().second, false);
        QVERIFY(worker.isTaskDone());
    }
};

// Runs the tests under a QCoreApplication, so the event loop exists but no display is needed. The
// moc file is included after it because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestDownloadThread)
#include "tst_downloadthread.moc"
