// An update as the user makes it from the Settings page: the versions and the Update button, the
// download's progress, the real updater installing a signed package and starting the new version;
// a package whose signature does not hold, which changes nothing, leaves the program running and
// says why on the page; and a server that cannot be reached, which offers nothing.

#include "tests/testkit/e2eapp.h"
#include "tests/testkit/httpfixture.h"
#include "tests/testkit/testfiles.h"
#include "tests/testkit/treesnapshot.h"
#include "tests/testkit/updatepackage.h"
#include "tests/testkit/xserver.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString NewVersion = QStringLiteral("1.2.0");
// The archive's top folder is its name up to the first dot.
const QString PackageName = QStringLiteral("Tessaro-1.2.0.7z");
const QString PackageTop = QStringLiteral("Tessaro-1");
const QByteArray PackageRoute = "/Tessaro-1.2.0.7z";
const QString SettingsIni = QStringLiteral("Resources/ini/language.ini");
// Settings of the user's own, which no package carries.
const QByteArray UserSettings = "[Global]\nlanguage=English\ntimeInterv=400\n";
const QString StartupDone = QStringLiteral("Task finish(type: '1', ret: '1')!");

} // namespace

class TestUpdate : public QObject
{
    Q_OBJECT

private:
    CXServer m_x;
    CHttpFixture m_server;
    QTemporaryDir m_keys;
    QByteArray m_publicKey; // the <publickey> element of our key
    QString m_keyFile;
    QString m_otherKeyFile;

    // The user clicks the Settings tab of the main view and the page is shown.
    static void openSettings(CE2eApp& app)
    {
        // The Settings tab is the fourth.
        QVERIFY(app.chooseTab("tvwMain", 3));
        QVERIFY(!app.waitForWidget("btnUpdate").isEmpty());
    }

    static QString textOf(CE2eApp& app, const QString& path)
    {
        return app.probe().find(path).value("text").toString();
    }

    // Waits until a program answers and the n-th start-up task of all the starts so far is done
    // (the server's app.xml read); the pid of that program, 0 when it does not come. A restart
    // by the updater waits for the old program to quit first, hence the longer wait.
    static qint64 waitForStartup(CE2eApp& app, int n = 1)
    {
        const qint64 pid = app.waitForProbe(2 * CE2eApp::WaitMs);
        return pid && app.waitForLine(StartupDone, n) ? pid : 0;
    }

    // The package for NewVersion in app's root folder: the local app.xml of the new version (with
    // our key, so the new version checks its own updates the same way) and the built updater.
    // Returns the archive; source gets the package folder.
    QString makePackage(CE2eApp& app, QString* source)
    {
        const QString src = app.rootDir() + "/src";
        *source = src + "/" + PackageTop;
        if (!CTestFiles::write(*source + "/Resources/configs/app.xml",
                               CE2eApp::localAppXml(m_server.url("/app.xml"), m_publicKey, NewVersion)) ||
            !CUpdatePackage::addUpdater(*source))
            return QString();
        const QString archive = app.rootDir() + "/site/" + PackageName;
        return CUpdatePackage::pack(src, PackageTop, archive) ? archive : QString();
    }

    // The server's app.xml offering the package with the given <signature>/<sha256> elements.
    void serve(const QString& archive, const QByteArray& elements, const FixtureRoute& route = FixtureRoute())
    {
        m_server.setRoute("/app.xml", FixtureRoute::text(CE2eApp::serverAppXml(
                                          NewVersion, PackageName, m_server.url(PackageRoute), elements)));
        FixtureRoute file = route;
        file.filePath = archive;
        m_server.setRoute(PackageRoute, file);
        m_server.clearRequests();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_x.start(), qPrintable(m_x.errorString()));
        QVERIFY(m_server.start());
        QVERIFY(m_keys.isValid());
        m_keyFile = m_keys.filePath("update.key");
        m_otherKeyFile = m_keys.filePath("other.key");
        m_publicKey = CUpdatePackage::generateKey(m_keyFile);
        QVERIFY2(m_publicKey.startsWith("<publickey>"), m_publicKey.constData());
        QVERIFY(!CUpdatePackage::generateKey(m_otherKeyFile).isEmpty());
    }

    void signedUpdate()
    {
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        QVERIFY(app.writeLocalAppXml(m_server.url("/app.xml"), m_publicKey));
        QVERIFY(app.writeAppFile(SettingsIni, UserSettings));
        QString source;
        const QString archive = makePackage(app, &source);
        QVERIFY(!archive.isEmpty());
        const QByteArray elements =
            CUpdatePackage::sign(m_keyFile, NewVersion, QSysInfo::productType(), archive);
        QVERIFY(!elements.isEmpty());
        // A slow link, so the progress can be seen midway: a tenth of the package at a time.
        // (A burst and a stall would show nothing: the network layer reports progress at most
        // every 100 ms, and only when data comes.)
        FixtureRoute slow;
        slow.chunkSize = int(qMax<qint64>(1, QFileInfo(archive).size() / 10));
        slow.chunkIntervalMs = 300;
        serve(archive, elements, slow);

        app.start();
        const qint64 pid = waitForStartup(app);
        QVERIFY(pid);
        openSettings(app);
        E2E_COMPARE(textOf(app, "lblAppCurVerNo"), QStringLiteral("1.0.0"));
        E2E_COMPARE(textOf(app, "lblAppNewVerNo"), NewVersion);
        QJsonObject update = app.probe().find("btnUpdate");
        QVERIFY(update.value("enabled").toBool());
        QCOMPARE(update.value("text").toString(), QStringLiteral("Update"));
        QVERIFY(!app.probe().find("pbr").value("visible").toBool());
        app.screenshot("offered");
        const QMap<QString, QString> before = CTreeSnapshot::take(app.appDir());

        QVERIFY(app.clickWidget("btnUpdate"));
        // Midway: the bar shows a part done, and Update waits.
        QJsonObject bar;
        E2E_VERIFY((bar = app.probe().find("pbr")).value("visible").toBool() &&
                   bar.value("value").toInt() > 0 && bar.value("value").toInt() < 100);
        update = app.probe().find("btnUpdate");
        QVERIFY(!update.value("enabled").toBool());
        QCOMPARE(update.value("text").toString(), QStringLiteral("Updating..."));
        app.screenshot("downloading");

        // The program hands over to the updater and quits.
        QVERIFY(app.waitForExit(2 * CE2eApp::WaitMs));
        QCOMPARE(app.process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process()->exitCode(), 0);
        // Checked against our key, and found good.
        QCOMPARE(app.countLines("Update package signature is invalid!"), 0);
        QCOMPARE(app.countLines("not verified"), 0);
        QCOMPARE(app.countLines("Updater "), 1);
        QCOMPARE(m_server.requests(PackageRoute).size(), 1);

        // The updater installed the package and started the new version, which reads the server
        // again and offers nothing more.
        const qint64 restarted = waitForStartup(app, 2);
        QVERIFY(restarted);
        QVERIFY(restarted != pid);
        const QStringList upgradeLogs = QDir(app.workDir()).entryList({"upgrade-*.log"}, QDir::Files);
        QCOMPARE(upgradeLogs.size(), 1);
        const QByteArray upgradeLog = CTestFiles::read(app.workDir() + "/" + upgradeLogs.first());
        QVERIFY2(upgradeLog.contains("Installed: ") && upgradeLog.contains("Started '"),
                 upgradeLog.constData());
        openSettings(app);
        E2E_COMPARE(textOf(app, "lblAppCurVerNo"), NewVersion);
        E2E_COMPARE(textOf(app, "lblAppNewVerNo"), NewVersion);
        QVERIFY(!app.probe().find("btnUpdate").value("enabled").toBool());
        app.screenshot("restarted");

        // The package's files came in; everything else, the user's settings too, stayed.
        QMap<QString, QString> expected = before;
        const QMap<QString, QString> package = CTreeSnapshot::take(source);
        for (auto it = package.cbegin(); it != package.cend(); ++it) {
            if (!it.value().startsWith("dir"))
                expected.insert(it.key(), it.value());
        }
        QMap<QString, QString> after = CTreeSnapshot::take(app.appDir());
        // Written back at the old version's exit, compared below.
        expected.remove(SettingsIni);
        after.remove(SettingsIni);
        QCOMPARE(after, expected);
        const QByteArray settings = CTestFiles::read(app.appDir() + "/" + SettingsIni);
        QVERIFY2(settings.contains("timeInterv=400"), settings.constData());
    }

    void refusedSignature_data()
    {
        QTest::addColumn<bool>("otherKey");
        QTest::newRow("signed with another key") << true;
        QTest::newRow("corrupted signature") << false;
    }

    void refusedSignature()
    {
        QFETCH(bool, otherKey);
        const QString row = otherKey ? QStringLiteral("other-key-") : QStringLiteral("corrupted-");
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        QVERIFY(app.writeLocalAppXml(m_server.url("/app.xml"), m_publicKey));
        QString source;
        const QString archive = makePackage(app, &source);
        QVERIFY(!archive.isEmpty());
        QByteArray elements = CUpdatePackage::sign(otherKey ? m_otherKeyFile : m_keyFile, NewVersion,
                                                   QSysInfo::productType(), archive);
        QVERIFY(!elements.isEmpty());
        if (!otherKey) {
            // One bit of the signature flipped.
            const int start = elements.indexOf("<signature>") + int(qstrlen("<signature>"));
            const int end = elements.indexOf("</signature>");
            QByteArray signature = QByteArray::fromBase64(elements.mid(start, end - start));
            QVERIFY(!signature.isEmpty());
            signature[7] = char(signature.at(7) ^ 0x01);
            elements.replace(start, end - start, signature.toBase64());
        }
        serve(archive, elements);

        app.start();
        const qint64 pid = waitForStartup(app);
        QVERIFY(pid);
        openSettings(app);
        E2E_COMPARE(textOf(app, "lblAppNewVerNo"), NewVersion);
        QVERIFY(!app.probe().find("btnStatusFail").value("visible").toBool());
        const QMap<QString, QString> before = CTreeSnapshot::take(app.appDir());
        app.screenshot(row + "offered");

        QVERIFY(app.clickWidget("btnUpdate"));
        QVERIFY(app.waitForLine("Update package signature is invalid!"));
        // The page shows the failure with its reason beside the icon, and offers Update again.
        QVERIFY(!app.waitForWidget("btnStatusFail").isEmpty());
        const QJsonObject reason = app.waitForWidget("lblUpdateReason");
        QCOMPARE(reason.value("text").toString(), QStringLiteral("Update package signature is invalid!"));
        const QJsonObject icon = app.probe().find("btnStatusFail");
        const QRect iconRect = CProbeClient::rectOf(icon);
        const QRect reasonRect = CProbeClient::rectOf(reason);
        // Beside it: to its right, on its line.
        QVERIFY2(reasonRect.left() >= iconRect.right() && reasonRect.top() <= iconRect.center().y() &&
                     reasonRect.bottom() >= iconRect.center().y(),
                 qPrintable(QStringLiteral("icon %1,%2 %3x%4, reason %5,%6 %7x%8")
                                .arg(iconRect.x())
                                .arg(iconRect.y())
                                .arg(iconRect.width())
                                .arg(iconRect.height())
                                .arg(reasonRect.x())
                                .arg(reasonRect.y())
                                .arg(reasonRect.width())
                                .arg(reasonRect.height())));
        // The full bar no longer reads as success.
        const QJsonArray barClasses = app.probe().find("pbr").value("classes").toArray();
        QVERIFY(barClasses.contains(QStringLiteral("pro-failed")));
        QVERIFY(!barClasses.contains(QStringLiteral("pro-success")));
        E2E_VERIFY(app.probe().find("btnUpdate").value("enabled").toBool());
        QCOMPARE(textOf(app, "btnUpdate"), QStringLiteral("Update"));
        QVERIFY(!app.probe().find("btnStatusOK").value("visible").toBool());
        QVERIFY(app.waitForLine("Task finish(type: '3', ret: '0')!"));
        app.screenshot(row + "refused");
        const int afterFailure = app.simCalls().size();

        // The same program runs on, nothing was installed, and the package is gone.
        QCOMPARE(app.probe().ping(), pid);
        QCOMPARE(app.process()->state(), QProcess::Running);
        QCOMPARE(m_server.requests(PackageRoute).size(), 1);
        QCOMPARE(app.countLines("Updater "), 0);
        QCOMPARE(CTreeSnapshot::take(app.appDir()), before);
        QVERIFY(QDir(app.workDir()).entryList({"upgrade-*.log"}, QDir::Files).isEmpty());
        QVERIFY(!QFile::exists(app.workDir() + "/" + NewVersion + "/" + PackageName));
        QVERIFY(!QFile::exists(app.workDir() + "/" + NewVersion + "/" + PackageTop));

        // Detection is on again: the device is read, and read again at the next tick.
        const int read = app.waitForSimCall(afterFailure, "AT_Get_OSD_Mode", 0);
        QVERIFY(read);
        QVERIFY(app.waitForSimCall(read, "AT_Get_OSD_Mode", 0));
        QCOMPARE(app.probe().ping(), pid);
    }

    // No server: the page says it could not be reached instead of offering the local version as
    // the new one (a dash stands there), and Update stays disabled.
    void unreachableServer()
    {
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        m_server.removeRoute("/app.xml");
        QVERIFY(app.writeLocalAppXml(m_server.url("/app.xml"), m_publicKey));
        app.start();
        QVERIFY(app.waitForProbe());
        QVERIFY(app.waitForLine("Task finish(type: '1'"));
        openSettings(app);
        E2E_COMPARE(textOf(app, "lblAppCurVerNo"), QStringLiteral("1.0.0"));
        E2E_COMPARE(textOf(app, "lblUpdateReason"), QStringLiteral("Update server could not be reached!"));
        QVERIFY(app.probe().find("lblUpdateReason").value("visible").toBool());
        QCOMPARE(textOf(app, "lblAppNewVerNo"), QStringLiteral("\u2013"));
        QVERIFY(!app.probe().find("btnUpdate").value("enabled").toBool());
        QVERIFY(!app.probe().find("btnStatusFail").value("visible").toBool());
        app.screenshot("unreachable");
    }
};

QTEST_GUILESS_MAIN(TestUpdate)
#include "tst_update.moc"
