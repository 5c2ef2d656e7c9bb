// The blocking HTTP worker against the fixture server: login with the credential suffixes,
// "login.html", the inactivity and total time-outs, the owner's stop flag, busy calls and the
// configuration file.
#include "app/controller.h"
#include "net/httpthread.h"
#include "tests/testkit/httpfixture.h"
#include "tests/testkit/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace {

// Qt may call a message handler from whichever thread logs, so every access to s_log goes through
// this lock.
std::mutex s_logLock;
QStringList s_log;

// A Qt message handler is a plain function without a context pointer, which is why the captured
// lines go to a file-level list.
void collectMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> guard(s_logLock);
    s_log.append(message);
}

// Repeats the 23 letters 'A' to 'W'. 2000 is not a multiple of 23 (remainder 22), so a lost or
// swapped 2000-byte chunk shifts the letters and shows up in a comparison.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('A' + i % 23);
    return data;
}

} // namespace

class TestHttpThread : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    CHttpFixture m_server;

    // The reply depends on the account last given to setLoginAccount, so callers set that as well
    // as the route.
    FixtureRoute loginRoute(int delayMs = 0)
    {
        FixtureRoute route = FixtureRoute::text("<html>welcome</html>");
        route.contentType = "text/html";
        route.checkLogin = true;
        route.delayMs = delayMs;
        return route;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Redirects the temporary directory of this process into m_tmp, so the login reply is
        // written there and goes away with it. This has to come before the first path lookup.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.filePath(QStringLiteral("tmp"))));
        QVERIFY(QDir().mkpath(m_tmp.filePath(QStringLiteral("tmp"))));
        QVERIFY(m_server.start());
    }

    // Qt Test runs this before every data row, which is what lets login() expect exactly one
    // recorded request per row.
    void init()
    {
        CHttpHelp::clearSharedCookies();
        m_server.clearRequests();
    }

    // The form carries the user name and the password each followed by its suffix; the reply
    // lands in a private "login.html"; neither secret reaches a log line.
    void login_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("userSuffix");
        QTest::addColumn<QString>("passwordSuffix");
        QTest::newRow("plain") << QStringLiteral("ann") << QStringLiteral("secret")
                               << QStringLiteral("-u1x2y3") << QStringLiteral("-p4q5r6");
        // With no password, the field consists of the suffix alone. Its literal "%2B" must arrive
        // unchanged; decoding once too often would turn "P%2Bq r" into "P+q r".
        QTest::newRow("empty password")
            << QStringLiteral("bob") << QString() << QStringLiteral("U+s=t&1") << QStringLiteral("P%2Bq r");
        QTest::newRow("reserved characters") << QStringLiteral("c+d e") << QStringLiteral("&x=y%")
                                             << QStringLiteral("$1234567") << QStringLiteral("#;7654321");
    }

    void login()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, userSuffix);
        QFETCH(QString, passwordSuffix);
        m_server.setLoginAccount(user + userSuffix, password + passwordSuffix);
        m_server.setRoute(QStringLiteral("/login"), loginRoute());

        CHttpThread http;
        http.setCredentialSuffixes(userSuffix, passwordSuffix);
        {
            std::lock_guard<std::mutex> guard(s_logLock);
            s_log.clear();
        }
        const QtMessageHandler previous = qInstallMessageHandler(collectMessages);
        const int code = http.login(m_server.url("/login"), user, password);
        qInstallMessageHandler(previous);
        QCOMPARE(code, 0);

        const auto sent = m_server.requests("/login");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).method, QByteArray("POST"));
        QCOMPARE(sent.at(0).form().value("username"), user + userSuffix);
        QCOMPARE(sent.at(0).form().value("password"), password + passwordSuffix);

        const QString file = CHttpThread::loginFilePath();
        QCOMPARE(QFileInfo(file).path(), CController::getPath(PATH_TEMP_DIR));
        QCOMPARE(CTestFiles::read(file), QByteArray("<html>welcome</html>"));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);

        std::lock_guard<std::mutex> guard(s_logLock);
        for (const QString& line : qAsConst(s_log)) {
            QVERIFY2(!line.contains(userSuffix) && !line.contains(passwordSuffix), qPrintable(line));
            if (!password.isEmpty())
                QVERIFY2(!line.contains(password), qPrintable(line));
        }
    }

    void loginRefused()
    {
        m_server.setLoginAccount(QStringLiteral("right"), QStringLiteral("right"));
        m_server.setRoute(QStringLiteral("/login"), loginRoute());
        CHttpThread http;
        http.setCredentialSuffixes(QStringLiteral("aaaaaaa"), QStringLiteral("bbbbbbb"));
        QCOMPARE(http.login(m_server.url("/login"), QStringLiteral("wrong"), QStringLiteral("wrong")),
                 int(QNetworkReply::ContentAccessDenied));
        QCOMPARE(CTestFiles::read(CHttpThread::loginFilePath()), QByteArray("<html>wrong account</html>"));
        QVERIFY(CHttpHelp::sharedCookies().isEmpty());
    }

    void loginTimeout()
    {
        m_server.setLoginAccount(QStringLiteral("u"), QStringLiteral("p"));
        m_server.setRoute(QStringLiteral("/slow-login"), loginRoute(5000));
        // Plants an earlier reply. After the time-out the file must exist with size 0, so old
        // content cannot be mistaken for the answer to this login.
        QFile stale(CHttpThread::loginFilePath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("old reply");
        stale.close();
        CHttpThread http;
        http.setLoginInactivityMs(1000);
        http.setCredentialSuffixes(QString(), QString());
        QCOMPARE(http.login(m_server.url("/slow-login"), QStringLiteral("u"), QStringLiteral("p")),
                 HTTP_ERR_TIMEOUT);
        // Pins the number itself: the comparison above would still pass if the constant were
        // changed.
        QCOMPARE(HTTP_ERR_TIMEOUT, -559030610);
        QVERIFY(QFileInfo::exists(CHttpThread::loginFilePath()));
        QCOMPARE(QFileInfo(CHttpThread::loginFilePath()).size(), 0);
        // Polls because the thread may end slightly after the blocking call has returned.
        QTRY_VERIFY(!http.isRunning());
    }

    // Time-outs: a stall past the inactivity limit and a slow exchange past the total limit
    // end with HTTP_ERR_TIMEOUT and leave no file; pauses shorter than the limit are fine. When
    // only pauses count against the total, a steady trickle goes on past it and pauses of more
    // than DataGapMs add up.
    void timeouts_data()
    {
        QTest::addColumn<qint64>("pauseAfter");
        QTest::addColumn<int>("chunkIntervalMs");
        QTest::addColumn<int>("inactivityMs");
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<bool>("pausesOnly");
        QTest::addColumn<int>("expected");
        QTest::newRow("stall past inactivity") << 4000LL << 0 << 400 << 60000 << false << HTTP_ERR_TIMEOUT;
        QTest::newRow("trickle within inactivity") << -1LL << 160 << 1200 << 60000 << false << 0;
        QTest::newRow("trickle past total") << -1LL << 160 << 1200 << 500 << false << HTTP_ERR_TIMEOUT;
        QTest::newRow("pauses only: trickle past total") << -1LL << 160 << 1200 << 500 << true << 0;
        QTest::newRow("pauses only: stall past inactivity")
            << 4000LL << 0 << 400 << 60000 << true << HTTP_ERR_TIMEOUT;
        // Each 1800 ms pause counts about 800 ms: the second one passes the 1000 ms total.
        QTest::newRow("pauses only: pauses add up past total")
            << -1LL << 1800 << 5000 << 1000 << true << HTTP_ERR_TIMEOUT;
    }

    void timeouts()
    {
        QFETCH(qint64, pauseAfter);
        QFETCH(int, chunkIntervalMs);
        QFETCH(int, inactivityMs);
        QFETCH(int, totalMs);
        QFETCH(bool, pausesOnly);
        QFETCH(int, expected);
        FixtureRoute route;
        route.body = pattern(16000);
        route.pauseAfter = pauseAfter;
        if (chunkIntervalMs > 0) {
            route.chunkSize = 2000;
            route.chunkIntervalMs = chunkIntervalMs;
        }
        m_server.setRoute(QStringLiteral("/slow.bin"), route);
        const QString file = m_tmp.filePath(QStringLiteral("dl/%1/slow.bin").arg(QTest::currentDataTag()));
        CHttpThread http;
        http.setTotalTimeoutMs(totalMs);
        QString response = QStringLiteral("untouched");
        DownloadLimits limits;
        limits.totalCountsPausesOnly = pausesOnly;
        QCOMPARE(http.request(m_server.url("/slow.bin"), file, AArray(), inactivityMs, response, limits),
                 expected);
        QVERIFY(response.isEmpty());
        QTRY_VERIFY(!http.isRunning());
        if (expected == 0) {
            QCOMPARE(CTestFiles::read(file), route.body);
            QCOMPARE(http.savedFile(), file);
        } else {
            QVERIFY2(!QFile::exists(file), "an abandoned download must not leave its file");
            QVERIFY(http.savedFile().isEmpty());
        }
    }

    // A call while the worker's thread still runs is refused at once and sends nothing.
    void busy()
    {
        FixtureRoute route;
        route.body = pattern(4000);
        // Stalling after 100 of 4000 bytes keeps the worker occupied until its 1500 ms inactivity
        // limit, which is the window for the calls below.
        route.pauseAfter = 100;
        m_server.setRoute(QStringLiteral("/hang.bin"), route);
        m_server.setRoute(QStringLiteral("/other"), FixtureRoute::text("other"));
        CHttpThread http;
        std::atomic<int> first{1};
        // download() blocks its caller, so it needs a second thread while this one tries the same
        // worker.
        std::thread caller([&] {
            first = http.download(m_server.url("/hang.bin"), m_tmp.filePath(QStringLiteral("busy/hang.bin")),
                                  AArray(), 1500);
        });
        // Waits until the first request has reached the server; otherwise the calls below could
        // get in first and not be refused.
        QTRY_COMPARE(m_server.requests("/hang.bin").size(), 1);
        QVERIFY(http.isRunning());
        QString response = QStringLiteral("untouched");
        QCOMPARE(http.request(m_server.url("/other"), QString(), AArray(), 1000, response), HTTP_ERR_BUSY);
        QCOMPARE(response, QStringLiteral("untouched"));
        QCOMPARE(http.doLogin(m_server.url("/other"), QStringLiteral("u"), QStringLiteral("p")),
                 HTTP_ERR_BUSY);
        // Joining makes the first result final and ends the use of the locals that the lambda
        // captured by reference.
        caller.join();
        QCOMPARE(first.load(), HTTP_ERR_TIMEOUT);
        QVERIFY(m_server.requests("/other").isEmpty());
        QTRY_VERIFY(!http.isRunning());
    }

    // The owner's stop flag ends a stalled call at its next poll with the cancellation code;
    // when the call returns, the thread has wound down and the partial file is gone. A call
    // made while the flag is up sends nothing.
    void stopFlag()
    {
        FixtureRoute route;
        route.body = pattern(4000);
        route.pauseAfter = 100;
        route.pauseMs = 60000;
        m_server.setRoute(QStringLiteral("/stalled.bin"), route);
        const QString file = m_tmp.filePath(QStringLiteral("stop/stalled.bin"));
        std::atomic<bool> stop{false};
        CHttpThread http;
        http.setStopFlag(&stop);
        std::atomic<int> code{1};
        std::atomic<bool> fileLeft{true};
        std::atomic<bool> running{true};
        const qint64 sentBefore = m_server.bodyBytesSent();
        std::thread caller([&] {
            code = http.download(m_server.url("/stalled.bin"), file, AArray(), 120000);
            fileLeft = QFileInfo::exists(file);
            running = http.isRunning();
        });
        const auto stopCall = [&] {
            stop = true;
            if (caller.joinable())
                caller.join();
        };
        const auto guard = qScopeGuard(stopCall); // however the test leaves
        QTRY_VERIFY(m_server.bodyBytesSent() - sentBefore == 100 && QFileInfo::exists(file));
        QElapsedTimer clock;
        clock.start();
        stopCall();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(code.load(), int(QNetworkReply::OperationCanceledError));
        QVERIFY(!fileLeft);
        QVERIFY(!running);

        QString response = QStringLiteral("untouched");
        QCOMPARE(http.request(m_server.url("/stalled.bin"), QString(), AArray(), 1000, response),
                 int(QNetworkReply::OperationCanceledError));
        QVERIFY(response.isEmpty());
        QCOMPARE(m_server.requests("/stalled.bin").size(), 1);
        stop = false;
        m_server.setRoute(QStringLiteral("/stalled.bin"), FixtureRoute::text("whole"));
        QCOMPARE(http.request(m_server.url("/stalled.bin"), QString(), AArray(), 1000, response), 0);
        QCOMPARE(response, QStringLiteral("whole"));
    }

    void postReturnsTheText()
    {
        m_server.setRoute(QStringLiteral("/text"), FixtureRoute::text("héllo"));
        AArray form;
        // The plus sign must be escaped in the form, since an unescaped one decodes to a space and
        // the server would see "1 1".
        form["q"] = AArray::Value("1+1");
        CHttpThread http;
        QString response;
        QCOMPARE(http.request(m_server.url("/text"), QString(), form, 2000, response), 0);
        QCOMPARE(response, QStringLiteral("héllo"));
        QCOMPARE(m_server.requests("/text").value(0).form().value("q"), QStringLiteral("1+1"));
        // The same worker is used again below, and a call made while its thread still runs would
        // return HTTP_ERR_BUSY.
        QTRY_VERIFY(!http.isRunning());
        // An HTTP error still delivers the body, so the caller gets both the error code and the
        // server's text.
        QCOMPARE(http.request(m_server.url("/missing"), QString(), form, 2000, response),
                 int(QNetworkReply::ContentNotFoundError));
        QCOMPARE(response, QStringLiteral("not found"));
    }

    void progress()
    {
        FixtureRoute route;
        route.body = pattern(120000);
        route.chunkSize = 40000;
        route.chunkIntervalMs = 200;
        m_server.setRoute(QStringLiteral("/p.bin"), route);
        CHttpThread http;
        std::atomic<int> reports{0};
        std::atomic<float> last{0.0f};
        // The direct connection runs the lambda in the emitting thread while this one is blocked
        // in download(), hence the atomics. A queued call would wait for an event loop.
        connect(
            &http, &CNetWorkThread::progressChanged, &http,
            [&](float value) {
                ++reports;
                last = value;
            },
            Qt::DirectConnection);
        QCOMPARE(
            http.download(m_server.url("/p.bin"), m_tmp.filePath(QStringLiteral("p/p.bin")), AArray(), 2000),
            0);
        QVERIFY(reports.load() >= 2);
        QCOMPARE(last.load(), 1.0f);
    }

    void factoryAndLogout()
    {
        CNetWorkThread* http = CNetWorkThread::factory(0, this);
        QVERIFY(qobject_cast<CHttpThread*>(http));
        QCOMPARE(http->parent(), this);
        // The expected message must be registered before the call that logs it; the test also
        // fails if the message never comes.
        QTest::ignoreMessage(QtCriticalMsg, "[CNetWorkThread::logout] Un-implement!");
        QCOMPARE(http->logout(), -1);
        delete http;
        QTest::ignoreMessage(QtCriticalMsg, "[CNetWorkThread::factory] Missing create!");
        QVERIFY(!CNetWorkThread::factory(1, nullptr));
    }

    // The suffixes come from the delivered configuration, not from the program.
    void configuration()
    {
        const QString shipped =
            qEnvironmentVariable("TESSARO_BUILD_APP_DIR") + "/Resources/configs/network.ini";
        QSettings ini(shipped, QSettings::IniFormat);
        // QSettings reads a missing file as empty without complaint, so this check separates a
        // wrong path from a missing key.
        QVERIFY2(QFileInfo(shipped).isFile(), qPrintable(shipped));
        QCOMPARE(ini.value("Login/userSuffix").toString().size(), 7);
        QCOMPARE(ini.value("Login/passwordSuffix").toString().size(), 7);

        const QString own = m_tmp.filePath(QStringLiteral("network.ini"));
        QFile file(own);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The quotes matter: in an INI file an unquoted semicolon starts a comment and would cut
        // the value short. User "u" then becomes "uA$b%c&1", matching the account below.
        file.write("[Login]\nuserSuffix=\"A$b%c&1\"\npasswordSuffix=\"#x;y=z\"\n");
        file.close();
        m_server.setLoginAccount(QStringLiteral("uA$b%c&1"), QStringLiteral("p#x;y=z"));
        m_server.setRoute(QStringLiteral("/login"), loginRoute());
        CHttpThread http;
        QVERIFY(http.loadCredentialSuffixes(own));
        QCOMPARE(http.login(m_server.url("/login"), QStringLiteral("u"), QStringLiteral("p")), 0);
        QVERIFY(!http.loadCredentialSuffixes(m_tmp.filePath(QStringLiteral("absent.ini"))));
    }
};

QTEST_GUILESS_MAIN(TestHttpThread)
#include "tst_httpthread.moc"
