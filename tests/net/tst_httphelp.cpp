// The HTTP client against the fixture server over loopback: size checks, redirects, cookies,
// form encoding, headers, server file names, the bounded read-ahead and the files it leaves
// behind.
#include "core/apppaths.h"
#include "net/httphelp.h"
#include "tests/testkit/httpfixture.h"
#include "tests/testkit/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>

namespace {

// The code starts at -100 and keeps that value when no response arrives in time, so a timed-out
// exchange fails a comparison with 0 or with a Qt network error instead of passing for one of
// them.
struct Outcome
{
    int code = -100;
    QString response;
};

// Waits for the one setResponse of the exchange that issue() starts.
template <typename Issue> Outcome runExchange(CHttpHelp& client, Issue issue, int timeoutMs = 15000)
{
    // The spy is connected before issue() runs so that no emission is missed. wait() counts only
    // signals that arrive while it waits, so the client has to answer from the event loop, even
    // for a target it refuses at once. A response emitted inside issue() would end here as a
    // timeout.
    QSignalSpy spy(&client, &CHttpHelp::setResponse);
    issue();
    Outcome outcome;
    if (!spy.wait(timeoutMs))
        return outcome;
    outcome.code = spy.at(0).at(0).toInt();
    outcome.response = spy.at(0).at(1).toString();
    return outcome;
}

// Steps through the alphabet by 7, giving a, h, o, v, c and so on. As 7 and 26 share no factor,
// all 26 letters occur before the sequence repeats. Swapped chunks show up too: 50000 % 26 is 2,
// so a 50000-byte chunk starts at another letter than the one before it.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7) % 26);
    return data;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase(), and feeds
// each test from the slot of the same name with _data, one run per row. The server and the
// temporary folder live as long as this object, so files left by one row are still there for the
// next.
class TestHttpHelp : public QObject
{
    Q_OBJECT

private:
    CHttpFixture m_server;
    // Removed with its contents when the test object is destroyed, so the tests leave their
    // downloads in place.
    QTemporaryDir m_tmp;

    // Only builds the path. Tests that need the folder beforehand call mkpath() themselves; the
    // others rely on the client to create it.
    QString target(const QString& name) const { return m_tmp.filePath(name); }
    QString workDir() const { return CAppPaths::getPath(PATH_TEMP_DIR); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Has to be set before ensureWorkDir() and any other lookup of the temporary folder, or a
        // path taken from the environment would still point to the user's own one.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        QVERIFY(CAppPaths::ensureWorkDir());
        QVERIFY(m_server.start());
        // Every special character here has a meaning in an encoded form: plus can stand for a
        // blank, & and = separate fields and values, % starts an escape, and é needs more than one
        // byte in UTF-8. A login gets through only if all of them are escaped. The last argument
        // is the path the session cookie is tied to.
        m_server.setLoginAccount(QStringLiteral("ann+1 &=%é"), QStringLiteral("p+a&s=s w%rd"), "sid=cafe42",
                                 "/private");
    }

    // Runs before every test and every data row. The cookies are static to CHttpHelp and outlive
    // its objects, so without the reset a login from one test would be sent in the next. Clearing
    // the requests lets tests count from zero and take at(0) as their own.
    void init()
    {
        CHttpHelp::clearSharedCookies();
        m_server.clearRequests();
    }

    // A download is complete only when its size matches Content-Length or "Accept-Length";
    // anything else leaves no file behind.
    void downloadSize_data()
    {
        // The enum travels as an int and is cast back in downloadSize(), which saves registering
        // it as a meta type. The values streamed into a row must have exactly the column's type,
        // hence the LL suffix for the qint64 columns. In those, -1 means no Accept-Length header
        // or no early close.
        QTest::addColumn<int>("lengthMode");
        QTest::addColumn<qint64>("wrongLength");
        QTest::addColumn<qint64>("acceptLength");
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<qint64>("closeAfter");
        QTest::addColumn<int>("expected");

        QTest::newRow("content-length matches")
            << int(FixtureRoute::LengthExact) << 0LL << -1LL << 1000 << -1LL << 0;
        QTest::newRow("accept-length matches")
            << int(FixtureRoute::LengthMissing) << 0LL << 1000LL << 1000 << -1LL << 0;
        // Without Content-Length the end of the connection looks like a normal end to Qt, so the
        // client itself must compare the 900 bytes received with the 1000 announced.
        QTest::newRow("accept-length larger than body") << int(FixtureRoute::LengthMissing) << 0LL << 1000LL
                                                        << 900 << -1LL << int(HTTP_ERR_SIZE_MISMATCH);
        // A body of unknown size can't be told from a truncated one, so 900 bytes without any
        // announced size count as a failure. The next row shows the one exception: nothing
        // announced and nothing received is accepted.
        QTest::newRow("no size at all")
            << int(FixtureRoute::LengthMissing) << 0LL << -1LL << 900 << -1LL << int(HTTP_ERR_SIZE_MISMATCH);
        QTest::newRow("empty body without size")
            << int(FixtureRoute::LengthMissing) << 0LL << -1LL << 0 << -1LL << 0;
        // Here Qt notices the shortfall itself: 5000 bytes are promised and the connection ends
        // after 1000. The client passes on Qt's error code and doesn't replace it with its own
        // size error.
        QTest::newRow("content-length larger than body")
            << int(FixtureRoute::LengthWrong) << 5000LL << -1LL << 1000 << -1LL
            << int(QNetworkReply::RemoteHostClosedError);
        // The header is honest this time, but the server hangs up after 30000 of the 100000 bytes.
        QTest::newRow("early close") << int(FixtureRoute::LengthExact) << 0LL << -1LL << 100000 << 30000LL
                                     << int(QNetworkReply::RemoteHostClosedError);
    }

    void downloadSize()
    {
        QFETCH(int, lengthMode);
        QFETCH(qint64, wrongLength);
        QFETCH(qint64, acceptLength);
        QFETCH(int, bodySize);
        QFETCH(qint64, closeAfter);
        QFETCH(int, expected);

        FixtureRoute route;
        route.body = pattern(bodySize);
        route.lengthMode = FixtureRoute::LengthMode(lengthMode);
        route.wrongLength = wrongLength;
        route.acceptLength = acceptLength;
        route.closeAfter = closeAfter;
        m_server.setRoute(QStringLiteral("/pkg.bin"), route);

        // All rows use the same file, so a failing row can start with the complete file of an
        // earlier row in place. The check further down therefore also proves that an older file
        // doesn't survive a failed download. The folder isn't created here; the client has to do
        // that.
        const QString file = target(QStringLiteral("size/pkg.bin"));
        CHttpHelp client;
        const Outcome out =
            runExchange(client, [&] { client.download(m_server.url("/pkg.bin"), file, AArray()); });
        QCOMPARE(out.code, expected);
        QVERIFY(out.response.isEmpty());
        if (expected == 0)
            QCOMPARE(CTestFiles::read(file), route.body);
        else
            QVERIFY2(!QFile::exists(file), "a failed download must not leave its file");
        // The path stays readable after a failure too, although the file is gone.
        QCOMPARE(client.downloadPath(), file);
    }

    // A file that existed before the download is removed as well when the server answers 404, so a
    // caller can't mistake old content for the new package.
    void notFoundRemovesFile()
    {
        const QString file = target(QStringLiteral("missing/pkg.7z"));
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("stale");
        // Closing flushes the text to disk and releases the handle before the client opens the
        // same path.
        old.close();
        CHttpHelp client;
        const Outcome out =
            runExchange(client, [&] { client.download(m_server.url("/nothing-here"), file, AArray()); });
        QCOMPARE(out.code, int(QNetworkReply::ContentNotFoundError));
        QVERIFY(!QFile::exists(file));
        QVERIFY(!client.errorString().isEmpty());
    }

    void unwritableTarget()
    {
        // The target names an existing folder's file slot that is itself a folder.
        const QString file = target(QStringLiteral("blocked/pkg.bin"));
        // mkpath() is given the full file path, so a folder named pkg.bin takes the place where
        // the client wants to open its file.
        QVERIFY(QDir().mkpath(file));
        m_server.setRoute(QStringLiteral("/pkg.bin"), FixtureRoute::text("data"));
        CHttpHelp client;
        const Outcome out =
            runExchange(client, [&] { client.download(m_server.url("/pkg.bin"), file, AArray()); });
        QCOMPARE(out.code, int(HTTP_ERR_WRITE));
        // The clean-up after the failure must not take the folder away. The empty request list
        // below shows that the target is opened before anything is sent.
        QVERIFY(QFileInfo(file).isDir());
        QVERIFY(m_server.requests("/pkg.bin").isEmpty());
    }

    // Redirects keep the method, the body and the settings; loops and long chains end with
    // Qt's too-many-redirects code, and only the final reply answers.
    void redirects_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<int>("expected");
        QTest::newRow("one relative") << 1 << true << 0;
        QTest::newRow("one absolute") << 1 << false << 0;
        // Ten redirects are the most that are followed. With eleven, /hop10 would lead to /final,
        // but that step is refused and /final never sees a request.
        QTest::newRow("ten hops") << 10 << true << 0;
        QTest::newRow("eleven hops") << 11 << true << int(QNetworkReply::TooManyRedirectsError);
    }

    void redirects()
    {
        QFETCH(int, hops);
        QFETCH(bool, relative);
        QFETCH(int, expected);
        // Builds the chain /hop0, /hop1 and so on, with the last hop pointing to /final. For one
        // hop, i + 1 equals hops at once and /hop0 leads straight there; for ten, /hop9 does.
        for (int i = 0; i < hops; ++i) {
            const QString next =
                i + 1 == hops ? QStringLiteral("/final") : QStringLiteral("/hop%1").arg(i + 1);
            // The relative form is "../hop1", which has to be resolved against the address that
            // sent it. From /hop0 the ".." can't climb above the root, so the result is /hop1 on
            // the same server.
            const QByteArray location =
                relative ? QByteArray("..") + next.toUtf8() : m_server.url(next).toUtf8();
            m_server.setRoute(QStringLiteral("/hop%1").arg(i), FixtureRoute::redirect(location));
        }
        m_server.setRoute(QStringLiteral("/final"), FixtureRoute::text("arrived"));
        AArray form;
        form["k"] = AArray::Value("v 1");
        CHttpHelp client;
        const Outcome out = runExchange(client, [&] { client.post(m_server.url("/hop0"), form); });
        QCOMPARE(out.code, expected);
        const auto finals = m_server.requests("/final");
        if (expected == 0) {
            QCOMPARE(out.response, QStringLiteral("arrived"));
            QCOMPARE(finals.size(), 1);
            // The form has to arrive at the last address as a POST with its blank intact. A client
            // that turned the redirect into a GET would lose both the method and the body.
            QCOMPARE(finals.at(0).method, QByteArray("POST"));
            QCOMPARE(finals.at(0).form().value("k"), QStringLiteral("v 1"));
        } else {
            QVERIFY(finals.isEmpty());
        }
    }

    // The address redirects to itself, so only the limit ends the exchange. The first request
    // isn't a redirect, which is why the server sees one more than MaxRedirects.
    void redirectLoop()
    {
        m_server.setRoute(QStringLiteral("/loop"), FixtureRoute::redirect("/loop"));
        const QString file = target(QStringLiteral("loop/pkg.bin"));
        CHttpHelp client;
        const Outcome out =
            runExchange(client, [&] { client.download(m_server.url("/loop"), file, AArray()); });
        QCOMPARE(out.code, int(QNetworkReply::TooManyRedirectsError));
        QCOMPARE(m_server.requests("/loop").size(), CHttpHelp::MaxRedirects + 1);
        QVERIFY(!QFile::exists(file));
    }

    void redirectToOtherScheme_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("file") << QByteArray("file:///etc/hostname");
        QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/x");
    }

    // The server must not be able to steer a download to a local file or to another protocol. Such
    // a step ends with Qt's insecure-redirect code, and no file remains.
    void redirectToOtherScheme()
    {
        QFETCH(QByteArray, location);
        m_server.setRoute(QStringLiteral("/elsewhere"), FixtureRoute::redirect(location));
        const QString file = target(QStringLiteral("scheme/pkg.bin"));
        CHttpHelp client;
        const Outcome out =
            runExchange(client, [&] { client.download(m_server.url("/elsewhere"), file, AArray()); });
        QCOMPARE(out.code, int(QNetworkReply::InsecureRedirectError));
        QVERIFY(!QFile::exists(file));
    }

    // Which redirect steps are followed (the fixture speaks plain HTTP only); a login's only
    // within its own scheme, host and port.
    void redirectRules_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // The number of redirects already followed. With 9 the next step is the tenth and still
        // allowed; with 10 it would be the eleventh and is refused.
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("sameOrigin");
        QTest::addColumn<int>("expected");
        const int insecure = int(QNetworkReply::InsecureRedirectError);
        QTest::newRow("http to http") << "http://a/x"
                                      << "http://b/y" << 0 << false << 0;
        QTest::newRow("http to https") << "http://a/x"
                                       << "https://a/x" << 3 << false << 0;
        QTest::newRow("https to https") << "https://a/x"
                                        << "HTTPS://a/y" << 9 << false << 0;
        QTest::newRow("https to http") << "https://a/x"
                                       << "http://a/x" << 0 << false << insecure;
        QTest::newRow("upper-case downgrade") << "HTTPS://a/x"
                                              << "Http://a/x" << 0 << false << insecure;
        QTest::newRow("to file") << "http://a/x"
                                 << "file:///etc/passwd" << 0 << false << insecure;
        QTest::newRow("eleventh") << "http://a/x"
                                  << "http://a/y" << 10 << false << int(QNetworkReply::TooManyRedirectsError);
        // Host names compare without regard to case, so "A" and "a" are the same origin. The next
        // row does the same for ports: https without a port and https with 443 written out are
        // equal.
        QTest::newRow("login, same origin") << "http://a:8080/login"
                                            << "http://A:8080/next" << 0 << true << 0;
        QTest::newRow("login, default port written out") << "https://a/login"
                                                         << "https://a:443/next" << 0 << true << 0;
        QTest::newRow("login, other host") << "http://a/login"
                                           << "http://b/login" << 0 << true << insecure;
        QTest::newRow("login, other port") << "http://a:8080/login"
                                           << "http://a:8081/login" << 0 << true << insecure;
        // Even a step up to https is refused for a login, because the scheme is part of the
        // origin. Without the login restriction the same step is allowed, as in the "http to
        // https" row.
        QTest::newRow("login, up to https") << "http://a/login"
                                            << "https://a/login" << 0 << true << insecure;
    }

    void redirectRules()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, count);
        QFETCH(bool, sameOrigin);
        QFETCH(int, expected);
        // The rule is a static function of its arguments, so the https cases can be checked
        // without a server that speaks TLS.
        QCOMPARE(CHttpHelp::redirectError(QUrl(from), QUrl(to), count, sameOrigin), expected);
    }

    // The server reads exactly the text that was sent, reserved characters included.
    void formEncoding()
    {
        FixtureRoute login = FixtureRoute::text("welcome");
        login.checkLogin = true;
        m_server.setRoute(QStringLiteral("/private/login"), login);
        CHttpHelp client;
        const Outcome out = runExchange(client, [&] {
            client.login(m_server.url("/private/login"), QStringLiteral("ann+1 &=%é"),
                         QStringLiteral("p+a&s=s w%rd"));
        });
        QCOMPARE(out.code, 0);
        QCOMPARE(out.response, QStringLiteral("welcome"));
        const auto sent = m_server.requests("/private/login");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // A count of two proves that the values weren't split. Sent raw, the password "p+a&s=s
        // w%rd" alone would break at its & and add a third field named s.
        QCOMPARE(sent.at(0).form().size(), 2);
    }

    void formBody_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("plain") << QByteArray("a") << QStringLiteral("b") << QByteArray("a=b");
        // A blank becomes %20 and a real plus becomes %2B, so a plus sign never appears in the
        // body and a reader can't confuse the two.
        QTest::newRow("plus and blank")
            << QByteArray("a") << QStringLiteral("1+1 2") << QByteArray("a=1%2B1%202");
        // Keys are escaped by the same rules as values; otherwise the = inside "k&=" would end the
        // key early.
        QTest::newRow("delimiters") << QByteArray("k&=") << QStringLiteral("x=y&z")
                                    << QByteArray("k%26%3D=x%3Dy%26z");
        QTest::newRow("utf-8") << QByteArray("n") << QStringLiteral("é") << QByteArray("n=%C3%A9");
    }

    void formBody()
    {
        QFETCH(QByteArray, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, body);
        AArray data;
        data[key.constData()] = AArray::Value(value);
        // The entry without a key, the nested array and the null value must all be left out
        // without a trace. The expected body holds just the one field, so an empty field or a
        // stray & would fail the comparison.
        data.append("list entries are not fields");
        data["nested"] = AArray::Value(AArray());
        data["null"] = AArray::Value();
        QCOMPARE(CHttpHelp::formBody(data), body);
    }

    // The fields are set as b, a, c and come out sorted by key, so the same data gives the same
    // body whatever the order of assignment. Numbers and booleans use their text form: true as
    // "true", and 0.5 with six decimals.
    void formFieldsInKeyOrder()
    {
        AArray data;
        data["b"] = AArray::Value(2);
        data["a"] = AArray::Value(true);
        data["c"] = AArray::Value(0.5);
        QCOMPARE(CHttpHelp::formBody(data), QByteArray("a=true&b=2&c=0.500000"));
    }

    // Cookies follow the cookie rules (host and path) and are carried across clients.
    void cookies()
    {
        FixtureRoute login = FixtureRoute::text("welcome");
        login.checkLogin = true;
        m_server.setRoute(QStringLiteral("/private/login"), login);
        FixtureRoute inside = FixtureRoute::text("secret");
        inside.requireCookie = true;
        m_server.setRoute(QStringLiteral("/private/app.xml"), inside);
        m_server.setRoute(QStringLiteral("/public/app.xml"), FixtureRoute::text("public"));
        {
            // The braces destroy each client before the next one is made, so a cookie can reach
            // the next exchange only through the shared store.
            CHttpHelp client;
            QCOMPARE(runExchange(client,
                                 [&] {
                                     client.login(m_server.url("/private/login"),
                                                  QStringLiteral("ann+1 &=%é"),
                                                  QStringLiteral("p+a&s=s w%rd"));
                                 })
                         .code,
                     0);
        }
        QCOMPARE(CHttpHelp::sharedCookies().size(), 1);
        {
            CHttpHelp client; // a new client, as the HTTP worker makes for each exchange
            const Outcome out =
                runExchange(client, [&] { client.post(m_server.url("/private/app.xml"), AArray()); });
            QCOMPARE(out.code, 0);
            QCOMPARE(out.response, QStringLiteral("secret"));
        }
        {
            CHttpHelp client;
            QCOMPARE(
                runExchange(client, [&] { client.post(m_server.url("/public/app.xml"), AArray()); }).code, 0);
            // The session cookie is bound to /private, so a request to /public on the same host
            // and port must go out without it.
            QVERIFY2(!m_server.requests("/public/app.xml").at(0).hasHeader("Cookie"),
                     "cookie sent outside its path");
        }
        // The same server is addressed under a second host name, which works only if localhost
        // resolves to the IPv4 loopback address. Where it doesn't, this step is skipped. To the
        // cookie rules the names are different hosts, so the cookie stays back and the page is
        // denied.
        const QHostInfo local = QHostInfo::fromName(QStringLiteral("localhost"));
        bool v4 = false;
        for (const QHostAddress& a : local.addresses())
            v4 = v4 || a == QHostAddress(QHostAddress::LocalHost);
        if (v4) {
            CHttpHelp client;
            const QString otherHost =
                QStringLiteral("http://localhost:%1/private/app.xml").arg(m_server.port());
            const Outcome out = runExchange(client, [&] { client.post(otherHost, AArray()); });
            QCOMPARE(out.code, int(QNetworkReply::ContentAccessDenied));
        }
        // A failed exchange forgets the login.
        {
            // This comes after the checks that need the login, because a failed exchange empties
            // the store for all clients.
            CHttpHelp client;
            runExchange(client, [&] { client.post(m_server.url("/none"), AArray()); });
        }
        QVERIFY(CHttpHelp::sharedCookies().isEmpty());
        // The earlier request for /private/app.xml carried the cookie. Without clearing it, at(0)
        // below would look at that one instead of the new request.
        m_server.clearRequests();
        {
            CHttpHelp client;
            const Outcome out =
                runExchange(client, [&] { client.post(m_server.url("/private/app.xml"), AArray()); });
            QCOMPARE(out.code, int(QNetworkReply::ContentAccessDenied));
            QVERIFY(!m_server.requests("/private/app.xml").at(0).hasHeader("Cookie"));
        }
    }

    // Content type: the caller's wins over the form type, a download always sends octet-stream.
    void contentType_data()
    {
        QTest::addColumn<QByteArray>("callerName");
        QTest::addColumn<bool>("isDownload");
        QTest::addColumn<QByteArray>("expected");
        // An empty caller name means that no header setting is passed at all, so this row shows
        // the client's own default for a form.
        QTest::newRow("form default")
            << QByteArray() << false << QByteArray("application/x-www-form-urlencoded");
        // Header names are matched without regard to case. If the client compared them literally,
        // the form type would win or be sent next to the caller's.
        QTest::newRow("caller lower case") << QByteArray("content-type") << false << QByteArray("text/plain");
        QTest::newRow("caller upper case") << QByteArray("CONTENT-TYPE") << false << QByteArray("text/plain");
        QTest::newRow("download") << QByteArray("Content-type") << true
                                  << QByteArray("application/octet-stream");
    }

    void contentType()
    {
        QFETCH(QByteArray, callerName);
        QFETCH(bool, isDownload);
        QFETCH(QByteArray, expected);
        m_server.setRoute(QStringLiteral("/echo"), FixtureRoute::text("ok"));
        AArray settings;
        if (!callerName.isEmpty()) {
            AArray headers;
            headers[callerName.constData()] = AArray::Value("text/plain");
            // A second header with a numeric value shows that the caller's other headers are sent
            // too, as text, even for a download that replaces the content type.
            headers["X-Extra"] = AArray::Value(7);
            settings["header"] = AArray::Value(headers);
        }
        CHttpHelp client;
        client.setDefaults(settings);
        const QString file = target(QStringLiteral("ct/echo.txt"));
        const Outcome out = runExchange(client, [&] {
            if (isDownload)
                client.download(m_server.url("/echo"), file, AArray());
            else
                client.post(m_server.url("/echo"), AArray());
        });
        QCOMPARE(out.code, 0);
        // value(0) yields an empty request if none arrived, so the comparisons fail with a message
        // where at(0) would abort the whole run.
        const FixtureRequest sent = m_server.requests("/echo").value(0);
        QCOMPARE(sent.header("Content-Type"), expected);
        // A download is a POST as well, with an empty body when there are no fields.
        QCOMPARE(sent.method, QByteArray("POST"));
        QVERIFY(sent.body.isEmpty());
        if (!callerName.isEmpty())
            QCOMPARE(sent.header("X-Extra"), QByteArray("7"));
    }

    void getSendsNoForm()
    {
        m_server.setRoute(QStringLiteral("/get"), FixtureRoute::text("got"));
        AArray data;
        data["field"] = AArray::Value("x");
        CHttpHelp client;
        // The false at the end selects GET. The data is then dropped altogether: it goes neither
        // into the body nor into the query of the address.
        const Outcome out =
            runExchange(client, [&] { client.request(m_server.url("/get"), data, AArray(), false); });
        QCOMPARE(out.code, 0);
        const FixtureRequest sent = m_server.requests("/get").value(0);
        QCOMPARE(sent.method, QByteArray("GET"));
        QVERIFY(sent.body.isEmpty());
        QVERIFY(!sent.target.contains("field"));
    }

    void upload()
    {
        const QString file = target(QStringLiteral("up/photo.jpg"));
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The content holds a line break followed by two dashes, which looks like the start of a
        // boundary. It has to pass through unchanged, since only the full boundary text ends the
        // part.
        f.write("JPEGDATA\r\n--x");
        f.close();
        m_server.setRoute(QStringLiteral("/upload"), FixtureRoute::text("stored"));
        AArray settings;
        settings["upload"] = AArray::Value(file);
        CHttpHelp client;
        // The last argument is false as in the GET test, yet the request goes out as a POST,
        // because the "upload" setting decides the method.
        const Outcome out =
            runExchange(client, [&] { client.request(m_server.url("/upload"), AArray(), settings, false); });
        QCOMPARE(out.code, 0);
        const FixtureRequest sent = m_server.requests("/upload").value(0);
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.header("Content-Type"),
                 QByteArray("multipart/form-data; boundary=WebKitFormBoundaryYsr0q9fqwjz8sc5e"));
        // The expected body is compared byte for byte. The file name is only the last part of the
        // path, the content is followed by a line break of its own, and the closing boundary has
        // two more dashes at its end.
        const QByteArray body = "--WebKitFormBoundaryYsr0q9fqwjz8sc5e\r\n"
                                "Content-Disposition: form-data; name=\"archive\"; filename=\"photo.jpg\"\r\n"
                                "Content-Type: image/jpeg\r\n\r\n"
                                "JPEGDATA\r\n--x\r\n"
                                "--WebKitFormBoundaryYsr0q9fqwjz8sc5e--\r\n";
        QCOMPARE(sent.body, body);
    }

    // A folder target in the work folder takes the server's file name, reduced to a plain name
    // inside the folder.
    void serverFileName_data()
    {
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << QByteArray("attachment; filename=pkg.7z") << QStringLiteral("pkg.7z");
        QTest::newRow("quoted") << QByteArray("attachment; filename=\"pkg 2.7z\"")
                                << QStringLiteral("pkg 2.7z");
        // Only the last part of the path counts, whether it is split by slashes or backslashes, so
        // the name can't lead out of the folder.
        QTest::newRow("traversal") << QByteArray("attachment; filename=\"../../evil.7z\"")
                                   << QStringLiteral("evil.7z");
        QTest::newRow("absolute") << QByteArray("attachment; filename=/etc/evil.7z")
                                  << QStringLiteral("evil.7z");
        QTest::newRow("backslashes") << QByteArray("attachment; filename=\"..\\..\\win.7z\"")
                                     << QStringLiteral("win.7z");
        // What is left of ".." is no file name, so the client falls back to "download", just as it
        // does without the header.
        QTest::newRow("dot dot only")
            << QByteArray("attachment; filename=\"..\"") << QStringLiteral("download");
        QTest::newRow("none") << QByteArray() << QStringLiteral("download");
    }

    void serverFileName()
    {
        QFETCH(QByteArray, disposition);
        QFETCH(QString, written);
        FixtureRoute route;
        // The body comes as four chunks of 50000 bytes with pauses between them. The file gets its
        // name while data is still arriving, and the content check shows that no chunk is lost on
        // the way.
        route.body = pattern(200000);
        route.contentDisposition = disposition;
        route.chunkSize = 50000;
        route.chunkIntervalMs = 5;
        m_server.setRoute(QStringLiteral("/named"), route);
        // Each row gets a folder of its own, such as named-dot_dot_only, so that the listing below
        // sees the files of this row alone.
        const QString folder =
            workDir() + QStringLiteral("/named-%1").arg(QTest::currentDataTag()).replace(' ', '_');
        QVERIFY(QDir().mkpath(folder));
        CHttpHelp client;
        // The slash at the end is what marks the target as a folder.
        const Outcome out =
            runExchange(client, [&] { client.download(m_server.url("/named"), folder + "/", AArray()); });
        QCOMPARE(out.code, 0);
        const QString expected = folder + "/" + written;
        QCOMPARE(CTestFiles::read(expected), route.body);
        // Exactly one file may exist, so no "download" is left beside a file that got the server's
        // name.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{written});
        QCOMPARE(client.downloadPath(), expected);
        const AArray request = client.currentRequest();
        const AArray::Value settings = request.get("settings");
        QVERIFY(settings.array());
        // The stored request must name the real file, so that code reading the settings later
        // finds it. The fallback rows are left out of this check.
        if (written != QLatin1String("download"))
            QCOMPARE(settings.array()->get("file").toQString(), expected);
        QVERIFY(!QFile::exists(workDir() + "/evil.7z"));
        QVERIFY(!QFile::exists(workDir() + "/win.7z"));
    }

    // Outside the work folder the server names nothing: a folder target keeps "download".
    void folderOutsideWorkFolder()
    {
        FixtureRoute route = FixtureRoute::text("body");
        route.contentDisposition = "attachment; filename=pkg.7z";
        m_server.setRoute(QStringLiteral("/named"), route);
        const QString folder = target(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(folder));
        CHttpHelp client;
        QCOMPARE(runExchange(client, [&] { client.download(m_server.url("/named"), folder + "/", AArray()); })
                     .code,
                 0);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"download"});
        QCOMPARE(CTestFiles::read(folder + "/download"), QByteArray("body"));
    }

    // With a full file path the caller has already chosen the name, and the header is ignored.
    void fileTargetKeepsItsName()
    {
        FixtureRoute route = FixtureRoute::text("body");
        route.contentDisposition = "attachment; filename=other.7z";
        m_server.setRoute(QStringLiteral("/named"), route);
        const QString file = target(QStringLiteral("keep/pkg.7z"));
        CHttpHelp client;
        QCOMPARE(runExchange(client, [&] { client.download(m_server.url("/named"), file, AArray()); }).code,
                 0);
        QCOMPARE(CTestFiles::read(file), QByteArray("body"));
        QVERIFY(!QFile::exists(target(QStringLiteral("keep/other.7z"))));
    }

    // A target that is no absolute path is refused: nothing goes to the current folder, nothing
    // is sent.
    void relativeTarget_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("bare name") << "pkg.7z";
        QTest::newRow("relative folder") << "sub/pkg.7z";
        QTest::newRow("relative folder target") << "sub/";
        QTest::newRow("empty") << "";
    }

    void relativeTarget()
    {
        QFETCH(QString, file);
        // The current folder is a fresh empty one for each row, so any file the client wrote
        // relative to it would show up in the check below.
        const QString cwd = target(QStringLiteral("cwd-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(QDir().mkpath(cwd));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd));
        FixtureRoute route = FixtureRoute::text("bare body");
        route.contentDisposition = "attachment; filename=victim";
        m_server.setRoute(QStringLiteral("/bare"), route);
        CHttpHelp client;
        const int code =
            runExchange(client, [&] { client.download(m_server.url("/bare"), file, AArray()); }).code;
        // The current folder belongs to the whole process. It is restored before the comparisons
        // because a failed one returns from the test at once and would leave later tests in the
        // wrong place.
        QDir::setCurrent(previous);
        QCOMPARE(code, int(HTTP_ERR_WRITE));
        QVERIFY(QDir(cwd).isEmpty());
        QVERIFY(m_server.requests("/bare").isEmpty());
    }

    void progress()
    {
        FixtureRoute route;
        // Six chunks of 50000 bytes at 200 ms take about a second, so more than one report gets
        // past Qt's time limit.
        route.body = pattern(300000);
        route.chunkSize = 50000;
        route.chunkIntervalMs = 200; // Qt reports progress at most every 150 ms
        m_server.setRoute(QStringLiteral("/progress"), route);
        CHttpHelp client;
        QSignalSpy progress(&client, &CHttpHelp::setProgress);
        const QString file = target(QStringLiteral("progress/p.bin"));
        QCOMPARE(
            runExchange(client, [&] { client.download(m_server.url("/progress"), file, AArray()); }).code, 0);
        QVERIFY(progress.size() >= 2);
        const QList<QVariant> last = progress.last();
        // A report holds the fraction, the bytes received and the total. The last one must be
        // exactly complete: 300000 of 300000 gives 1.0 without rounding.
        QCOMPARE(last.at(0).toFloat(), 1.0f);
        QCOMPARE(last.at(1).toLongLong(), 300000LL);
        QCOMPARE(last.at(2).toLongLong(), 300000LL);
        float previous = 0.0f;
        for (const QList<QVariant>& report : progress) {
            // The fraction may stand still between two reports but must not go back, or a progress
            // bar would jump.
            QVERIFY(report.at(0).toFloat() >= previous);
            previous = report.at(0).toFloat();
        }
    }

    // The reply's read buffer is bounded: while the client's thread is held up (a slow disk),
    // the network layer does not read ahead of it, so a large body waits at the server instead
    // of piling up in memory; the download is whole afterwards.
    void readAheadBounded()
    {
        const qint64 size = 64LL * 1024 * 1024;
        const QString served = target(QStringLiteral("served/large.bin"));
        QVERIFY(QDir().mkpath(QFileInfo(served).path()));
        {
            QFile file(served);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // resize() gives the file its 64 MiB length without the test having to build that much
            // data in memory. The braces close it before the server reads it.
            QVERIFY(file.resize(size));
        }
        FixtureRoute route;
        route.filePath = served;
        m_server.setRoute(QStringLiteral("/large"), route);
        // The server counts body bytes over all tests, so only the difference from this value
        // belongs to this download.
        const qint64 sentBefore = m_server.bodyBytesSent();

        CHttpHelp client;
        // runExchange() isn't used here because the test must reach the reply after the download
        // has started and before it waits.
        QSignalSpy response(&client, &CHttpHelp::setResponse);
        const QString file = target(QStringLiteral("large/large.bin"));
        client.download(m_server.url("/large"), file, AArray());
        // Finds the reply as a child object of the client, so the client has to own it and create
        // it within download().
        QNetworkReply* reply = client.findChild<QNetworkReply*>();
        QVERIFY(reply);
        qint64 sentWhileHeld = -1;
        // After the client's own handler: its first read has been done.
        connect(reply, &QNetworkReply::readyRead, this, [&]() {
            // Only the first readyRead is held up. Later ones return here, so the rest of the
            // download runs at full speed.
            if (sentWhileHeld >= 0)
                return;
            // The slow disk: this thread is busy while the server sends what it is let.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            sentWhileHeld = m_server.bodyBytesSent() - sentBefore;
        });
        QVERIFY(response.wait(60000));
        QCOMPARE(response.at(0).at(0).toInt(), 0);
        QCOMPARE(QFileInfo(file).size(), size);
        // The start value of -1 also fails here, which catches the case that the handler never
        // ran.
        QVERIFY(sentWhileHeld > 0);
        // The socket buffers of both ends hold a few MiB; without the bound all of it came.
        QVERIFY2(sentWhileHeld < size / 4, qPrintable(QString::number(sentWhileHeld)));
    }

    void dispositionFileName_data()
    {
        QTest::addColumn<QByteArray>("header");
        // An empty name means that the header offers nothing usable; serverFileName() shows that a
        // download then uses its fallback.
        QTest::addColumn<QString>("name");
        QTest::newRow("after other parameters")
            << QByteArray("attachment; size=3; filename=a.7z") << QStringLiteral("a.7z");
        QTest::newRow("followed by a parameter")
            << QByteArray("attachment; filename=\"a.7z\"; x=1") << QStringLiteral("a.7z");
        QTest::newRow("blanks") << QByteArray("attachment; filename =  b.zip  ") << QStringLiteral("b.zip");
        // A Windows path is cut down in the same way as a Unix one: drive and folders go, and c.7z
        // remains.
        QTest::newRow("drive") << QByteArray("attachment; filename=\"C:\\t\\c.7z\"")
                               << QStringLiteral("c.7z");
        // Nothing follows the last slash, so there is no name; the folder part isn't used in its
        // place.
        QTest::newRow("trailing slash") << QByteArray("attachment; filename=\"dir/\"") << QString();
        QTest::newRow("dot") << QByteArray("attachment; filename=.") << QString();
        // The value ends at the first semicolon even inside quotes, so "a;b.7z" yields a.
        QTest::newRow("quoted semicolon")
            << QByteArray("attachment; filename=\"a;b.7z\"") << QStringLiteral("a");
        QTest::newRow("no filename") << QByteArray("inline") << QString();
    }

    void dispositionFileName()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, name);
        QCOMPARE(CHttpHelp::dispositionFileName(header), name);
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop that the network classes
// and the spies need, without a display. The moc output is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHttpHelp)
#include "tst_httphelp.moc"
