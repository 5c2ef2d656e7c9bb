// A whole update over loopback: the fixture serves app.xml and a signed package, the download
// worker fetches, verifies and unpacks it, and the real updater installs it into a copy of the
// application folder. Hostile packages, replayed or older signed packages, broken keys and
// server paths are refused with nothing written outside the work folder.
#include "app/controller.h"
#include "core/localmodel.h"
#include "core/workthread.h"
#include "net/downloadthread.h"
#include "net/packagecheck.h"
#include "tests/testkit/httpfixture.h"
#include "tests/testkit/tarwriter.h"
#include "tests/testkit/testappfolder.h"
#include "tests/testkit/treesnapshot.h"
#include "tests/testkit/updatepackage.h"
#include "tests/testkit/workerprobe.h"
#include "tools/upgrade/upgrader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QtTest>

#include <csignal>
#include <sodium.h>
#include <unistd.h>

namespace {

// Serves both as the application name of the test process and as the third argument handed to the
// updater.
const QString AppName = QStringLiteral("Tessaro");

// Pids of this user's processes that run the executable at path.
QList<pid_t> processesRunning(const QString& path)
{
    QList<pid_t> pids;
    const QByteArray wanted = QFile::encodeName(path);
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        // /proc also holds folders such as "sys" and "net". Only names that are numbers belong to
        // processes.
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        char target[4096];
        const ssize_t n =
            ::readlink(("/proc/" + entry.toLatin1() + "/exe").constData(), target, sizeof(target));
        // readlink() adds no terminating NUL, so the returned length is used to build the string.
        // It is negative for processes that have ended or may not be inspected, and these are
        // passed over. The link holds a resolved path, so callers must pass a canonical one.
        if (n > 0 && QByteArray(target, int(n)) == wanted)
            pids << pid_t(pid);
    }
    return pids;
}

} // namespace

// init() builds an application folder, a server and a worker for each row, and cleanup() takes
// them down. Only the key pair and the saved TMPDIR last for the whole run. A test writes the
// local app.xml, calls serve(), then fetchAppXml() and downloadPackage().
class TestUpdate : public QObject
{
    Q_OBJECT

private:
    CTestAppFolder* m_app = nullptr;
    CHttpFixture* m_server = nullptr;
    CDownloadThread* m_download = nullptr;
    // Collects the worker's messages and finish signals. It outlives the workers, so init() clears
    // it before each test.
    CWorkerProbe m_probe;
    QByteArray m_publicKey;
    QByteArray m_secretKey;
    QString m_packageSrc;
    QByteArray m_savedTmpDir;

    QString workDir() const { return m_app->workDir(); }

    QByteArray ourKey() const { return "<publickey>" + m_publicKey.toBase64() + "</publickey>"; }

    // The local app.xml with a <publickey> element as given (none when empty).
    void writeLocalAppXml(const QByteArray& keyElement)
    {
        // The installed version is 1.0.0, which makes the usual offer of 2.0.0 an update and 0.9.0
        // a step back.
        QByteArray xml = "<app><url>" + m_server->url("/app.xml").toUtf8() + "</url>" + keyElement;
        xml += "<file><os>" + QSysInfo::productType().toUtf8() +
               "</os><version>1.0.0</version><path>Tessaro-1.7z</path></file></app>";
        QVERIFY(CTreeSnapshot::writeFile(m_app->appDir() + "/Resources/configs/app.xml", xml));
        // Read into the shared model at once, so that the key and the server address are in place
        // before the worker runs.
        QVERIFY(CController::instance()->localModel()->loadAppXml(true));
    }

    // The server's app.xml for a package file, pretty-printed as a publisher would write it;
    // signature/sha256 elements only when given.
    void serve(const QString& package, const QString& path, const QByteArray& signature, const QString& sha,
               const QString& version = QStringLiteral("2.0.0"))
    {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<app>\n  <file>\n    <os>" +
                         QSysInfo::productType().toUtf8() + "</os>\n    <version>\n      " +
                         version.toUtf8() + "\n    </version>\n    <path>\n      " + path.toUtf8() +
                         "\n    </path>\n    <url>\n      " + m_server->url("/pkg").toUtf8() +
                         "\n    </url>\n";
        // An empty signature leaves the element out altogether, so the row without one tests a
        // missing element and not an empty one.
        if (!signature.isEmpty())
            xml += "    <signature>\n      " + signature.toBase64() + "\n    </signature>\n";
        if (!sha.isEmpty())
            xml += "    <sha256>" + sha.toUtf8() + "</sha256>\n";
        xml += "  </file>\n</app>\n";
        m_server->setRoute("/app.xml", FixtureRoute::text(xml));
        // The download address is always /pkg, whatever path the app.xml names. A row can thus
        // give a hostile or differently named path while the file sent stays the same.
        FixtureRoute file;
        file.filePath = package;
        m_server->setRoute("/pkg", file);
    }

    // Returns the worker's own verdict. False can also mean that the previous run did not end
    // within 10 seconds, that the task was not taken, or that no finish came within 60 seconds.
    bool runTask(int type, const AArray& param)
    {
        // Counted before the start, so that the wait below is for one more finish and an earlier
        // task's result is not taken for this one.
        const int finished = m_probe.finishes().size();
        // finish is sent from the end of run(); the thread itself ends just after.
        if (!m_download->wait(10000) || !m_download->setTask(type, param))
            return false;
        m_download->start();
        if (!m_probe.waitForFinish(finished + 1, 60000))
            return false;
        return m_probe.finishes().last().second;
    }

    bool fetchAppXml()
    {
        AArray param;
        param["prepare-tmp"] = true;
        return runTask(RUN_TYPE_APP_XML, param);
    }

    bool downloadPackage()
    {
        AArray param;
        // Both values come from the model as fetchAppXml() left it, so that call has to succeed
        // first.
        param["url"] = CController::instance()->localModel()->serverUrl();
        param["file"] = CController::instance()->localModel()->downloadTarget();
        return runTask(RUN_TYPE_DOWNLOAD, param);
    }

    // A package folder "Tessaro-2" with a changed style sheet and the built updater, packed.
    void makePackage(const QString& name, QString* archive)
    {
        const QString top = m_packageSrc + "/Tessaro-2";
        QVERIFY(CTreeSnapshot::writeFile(top + "/Resources/css/dark.css", "/* the new style */\n"));
        QVERIFY(CUpdatePackage::addUpdater(top));
        *archive = m_packageSrc + "/" + name;
        QVERIFY(CUpdatePackage::pack(m_packageSrc, "Tessaro-2", *archive));
    }

    // The entries of a snapshot of the temporary folder that lie outside the work folder.
    QMap<QString, QString> outsideWorkDir(QMap<QString, QString> tree) const
    {
        // The snapshot's keys are relative to the temporary folder, so the work folder is put in
        // the same form before comparing.
        const QString work = QDir(m_app->tmpDir()).relativeFilePath(workDir());
        for (auto it = tree.begin(); it != tree.end();) {
            // The slash keeps a neighbour whose name merely begins like the work folder's in the
            // result. Erasing returns the next position, which is why the loop header does not
            // advance.
            if (it.key() == work || it.key().startsWith(work + "/"))
                it = tree.erase(it);
            else
                ++it;
        }
        return tree;
    }

    static QByteArray fileContent(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The signed statement as the README gives it: the package's SHA-256, its version and the
    // system it is for, signed with plain Ed25519.
    QByteArray sign(const QString& file, const QString& version = QStringLiteral("2.0.0"),
                    const QString& os = QSysInfo::productType()) const
    {
        const QByteArray sha =
            QCryptographicHash::hash(fileContent(file), QCryptographicHash::Sha256).toHex();
        // Put together here instead of calling CPackageCheck::signFile(), so a change of format
        // there makes these tests fail. Each byte counts: the hash is in lower-case hex, and the
        // last line ends with a line break too.
        const QByteArray statement = "tessaro-update-statement-1\nsha256 " + sha + "\nversion " +
                                     version.toUtf8() + "\nos " + os.toUtf8() + "\n";
        QByteArray signature(crypto_sign_BYTES, '\0');
        // The null pointer says that the length is not wanted; a detached signature always has
        // crypto_sign_BYTES bytes, for which the buffer was sized.
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(statement.constData()),
                             quint64(statement.size()),
                             reinterpret_cast<const unsigned char*>(m_secretKey.constData()));
        return signature;
    }

    // The former signature over the package bytes alone (Ed25519ph).
    QByteArray signBytesOnly(const QString& file) const
    {
        const QByteArray content = fileContent(file);
        crypto_sign_state state;
        // The multi-part calls sign a hash of the data in a mode of their own, so the result would
        // not pass as a plain signature even over the same bytes.
        crypto_sign_init(&state);
        crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(content.constData()),
                           quint64(content.size()));
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_final_create(&state, reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                                 reinterpret_cast<const unsigned char*>(m_secretKey.constData()));
        return signature;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        m_publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        m_secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(m_publicKey.data()),
                            reinterpret_cast<unsigned char*>(m_secretKey.data()));
        QCoreApplication::setApplicationName(AppName);
        m_savedTmpDir = qgetenv("TMPDIR");
    }

    void cleanupTestCase() { qputenv("TMPDIR", m_savedTmpDir); }

    void init()
    {
        m_probe.clear();
        m_app = new CTestAppFolder;
        QVERIFY(m_app->isValid());
        // Qt takes its temporary folder from TMPDIR on Unix, so this comes before the controller
        // and the worker are used and keeps their files inside the test's folder.
        qputenv("TMPDIR", QFile::encodeName(m_app->tmpDir()));
        CController::setAppDirForTests(m_app->appDir());
        m_packageSrc = m_app->tmpDir() + "/src";
        QVERIFY(QDir().mkpath(m_packageSrc));
        m_server = new CHttpFixture;
        QVERIFY(m_server->start());
        m_download = new CDownloadThread(nullptr);
        m_download->setMinimumTaskMs(0);
        // Attached before a task can run, so that no message or finish signal is missed.
        QVERIFY(m_probe.attach(m_download));
    }

    void cleanup()
    {
        // The worker goes first, while the server and the controller it works with still exist.
        // The controller is released afterwards, so the next test starts with a model that holds
        // nothing from this one.
        delete m_download;
        m_download = nullptr;
        delete m_server;
        m_server = nullptr;
        CController::releaseInstance();
        CController::setAppDirForTests(QString());
        delete m_app;
        m_app = nullptr;
        qputenv("TMPDIR", m_savedTmpDir);
    }

    void updatesEndToEnd()
    {
        writeLocalAppXml(ourKey());
        QString package;
        makePackage("Tessaro-2.7z", &package);
        // Signature and hash are taken from the finished archive, so it must not be packed again
        // after this point.
        serve(package, "Tessaro-2.7z", sign(package), CPackageCheck::fileSha256(package));

        QVERIFY2(fetchAppXml(), qPrintable(m_probe.messages().join('\n')));
        CLocalModel* model = CController::instance()->localModel();
        QCOMPARE(model->serverVersion(), QString("2.0.0"));
        QVERIFY2(downloadPackage(), qPrintable(m_probe.messages().join('\n')));
        // The download unpacks into a folder named after the offered version, and the package's
        // own top folder lies inside that.
        const QString unpacked = workDir() + "/2.0.0/Tessaro-2";
        QVERIFY2(QFileInfo(unpacked + "/Frameworks/upgrade").isExecutable(),
                 qPrintable(m_probe.messages().join('\n')));
        QVERIFY(QFileInfo(unpacked + "/Frameworks/upgrade").isExecutable());

        // The hand-over as the application makes it: the package's updater replaces its own,
        // then runs with the package folder, the application folder and the application name.
        const QMap<QString, QString> before = CTreeSnapshot::take(m_app->appDir());
        QVERIFY(
            CWorkThread::copyPath(unpacked + "/Frameworks/upgrade", m_app->appDir() + "/Frameworks", true));
        QProcess updater;
        updater.setProcessEnvironment(m_app->environment());
        updater.start(m_app->appDir() + "/Frameworks/upgrade", {unpacked, m_app->appDir(), AppName});
        QVERIFY(updater.waitForFinished(60000));
        // Links are resolved because processesRunning() compares with the targets of
        // /proc/<pid>/exe.
        const QString exe = QFileInfo(m_app->executable()).canonicalFilePath();
        // The updater started the new version; end it.
        QTRY_VERIFY_WITH_TIMEOUT(!processesRunning(exe).isEmpty(), 10000);
        for (pid_t pid : processesRunning(exe))
            ::kill(pid, SIGTERM);
        // Waits until the application has really ended, as it could otherwise still write files
        // while the snapshot below is taken.
        QTRY_VERIFY_WITH_TIMEOUT(processesRunning(exe).isEmpty(), 10000);
        QCOMPARE(updater.exitCode(), 0);

        // The update overlays and does not replace: files missing from the package stay, files in
        // it win. Its folder entries are left out, so a folder that was there before is still
        // expected as it was.
        QMap<QString, QString> expected = before;
        const auto installed = CTreeSnapshot::take(unpacked);
        for (auto it = installed.cbegin(); it != installed.cend(); ++it)
            if (!it.value().startsWith("dir"))
                expected.insert(it.key(), it.value());
        QMap<QString, QString> after = CTreeSnapshot::take(m_app->appDir());
        // The restarted application may have written its settings.
        after.remove("Resources/ini/language.ini");
        expected.remove("Resources/ini/language.ini");
        QCOMPARE(after, expected);
        QFile css(m_app->appDir() + "/Resources/css/dark.css");
        QVERIFY(css.open(QIODevice::ReadOnly));
        QCOMPARE(css.readAll(), QByteArray("/* the new style */\n"));
        QCOMPARE(QDir(workDir()).entryList({"upgrade-*.log"}).size(), 1);
    }

    // With no key element, a package that has neither signature nor hash is installed as far as
    // unpacking, but the user is told. An element that is present but blank is refused, as the
    // hostile rows show.
    void unverifiedWithoutKey()
    {
        writeLocalAppXml(QByteArray());
        QString package;
        makePackage("Tessaro-2.7z", &package);
        serve(package, "Tessaro-2.7z", QByteArray(), QString());
        QVERIFY(fetchAppXml());
        QVERIFY2(downloadPackage(), qPrintable(m_probe.messages().join('\n')));
        QVERIFY(m_probe.messages().join('\n').contains("not verified"));
        QVERIFY(QFile::exists(workDir() + "/2.0.0/Tessaro-2/Resources/css/dark.css"));
    }

    void refusesHostilePackages_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("path traversal in the archive") << "traversal"
                                                       << "is refused: '..' component!";
        QTest::newRow("link out in the archive") << "link"
                                                 << "is refused: link!";
        QTest::newRow("bad signature") << "bad-signature"
                                       << "Update package signature is invalid!";
        QTest::newRow("bad signature on a package left packed") << "zip-bad-signature"
                                                                << "Update package signature is invalid!";
        QTest::newRow("no signature") << "no-signature"
                                      << "Update package signature is missing!";
        QTest::newRow("wrong SHA-256") << "wrong-sha"
                                       << "Update package SHA-256 mismatch!";
        QTest::newRow("server path out of the work folder") << "server-path"
                                                            << "Refused the package path";
        QTest::newRow("older package replayed as a newer version") << "replay"
                                                                   << "Update package signature is invalid!";
        QTest::newRow("package signed for another system") << "other-os"
                                                           << "Update package signature is invalid!";
        QTest::newRow("signature over the bytes only") << "bytes-only"
                                                       << "Update package signature is invalid!";
        QTest::newRow("blank public key") << "blank-key"
                                          << "Update package signature is invalid!";
        QTest::newRow("malformed public key") << "malformed-key"
                                              << "Update package signature is invalid!";
        QTest::newRow("older version on offer") << "downgrade"
                                                << "is not newer than the local version";
    }

    void refusesHostilePackages()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // A blank key differs from no key. If an empty element counted as none, clearing it would
        // turn the signature check off and let the package through with a mere notice.
        if (kind == "blank-key")
            writeLocalAppXml("<publickey/>");
        else if (kind == "malformed-key")
            writeLocalAppXml("<publickey>" + m_publicKey.left(16).toBase64() + "</publickey>");
        else
            writeLocalAppXml(ourKey());
        // Lies in the temporary folder but beside the work folder, so outsideWorkDir() keeps it
        // and a file written there shows up in the comparison.
        const QString outside = m_app->tmpDir() + "/outside";
        QVERIFY(QDir().mkpath(outside));
        QString package;
        makePackage("Tessaro-2.7z", &package);
        QString path = kind.startsWith("zip") ? "Tessaro-2.zip" : "Tessaro-2.7z";
        if (kind == "traversal" || kind == "link") {
            // Signed by the right key: only the unpacking checks stand in the way.
            CTarWriter tar;
            tar.addDir("Tessaro-2/");
            if (kind == "traversal")
                tar.addFile("../../outside/evil.txt", "evil");
            else {
                // The second name looks harmless but leads through the link, so evil.txt would
                // land in the outside folder if the link were created.
                tar.addSymlink("Tessaro-2/out", QFile::encodeName(outside));
                tar.addFile("Tessaro-2/out/evil.txt", "evil");
            }
            package = m_packageSrc + "/hostile.7z";
            QVERIFY(tar.save(package));
        }
        QString version = QStringLiteral("2.0.0");
        // The signature below is made for 0.9.0 as well and is therefore valid. Only the
        // comparison with the local 1.0.0 can refuse this offer.
        if (kind == "downgrade")
            version = QStringLiteral("0.9.0");
        QByteArray signature = sign(package, version);
        QString sha = CPackageCheck::fileSha256(package);
        // The replay row offers the package as 2.0.0 with a statement signed for 1.5.0: the key
        // and the bytes are right, only the version differs. The bad-signature rows flip one bit,
        // so the length stays correct and the refusal comes from the mathematics and not the
        // format.
        if (kind == "replay")
            signature = sign(package, QStringLiteral("1.5.0")); // what was published for 1.5.0
        else if (kind == "other-os")
            signature = sign(package, version, QStringLiteral("windows"));
        else if (kind == "bytes-only")
            signature = signBytesOnly(package);
        else if (kind == "bad-signature" || kind == "zip-bad-signature")
            signature[5] = char(signature[5] ^ 0x20);
        else if (kind == "no-signature")
            signature.clear();
        else if (kind == "wrong-sha")
            sha = QString(64, 'a');
        else if (kind == "server-path")
            path = "../../x";
        serve(package, path, signature, sha, version);

        // Taken once everything is prepared, so that differences can come only from the fetch and
        // the download.
        const auto tmpBefore = CTreeSnapshot::take(m_app->tmpDir());
        const auto appBefore = CTreeSnapshot::take(m_app->appDir());
        // Reading the app.xml succeeds in every row, even with a hostile path or an older version
        // in it. The refusal belongs to the download step.
        QVERIFY(fetchAppXml());
        QVERIFY(!downloadPackage());
        QVERIFY2(m_probe.messages().join('\n').contains(message), qPrintable(m_probe.messages().join('\n')));
        // An older version is turned down on what the app.xml says, before the package is even
        // requested.
        if (kind == "downgrade")
            QVERIFY(m_server->requests("/pkg").isEmpty());

        // Nothing outside the work folder changed, and nothing of the package stays in it.
        auto tmpAfter = CTreeSnapshot::take(m_app->tmpDir());
        QCOMPARE(outsideWorkDir(tmpAfter), outsideWorkDir(tmpBefore));
        QCOMPARE(CTreeSnapshot::take(m_app->appDir()), appBefore);
        QVERIFY(!QFile::exists(outside + "/evil.txt"));
        // QDir lists a folder that does not exist as empty, so this also holds where the refusal
        // came before 2.0.0 was created, as with the offer of 0.9.0.
        QCOMPARE(QDir(workDir() + "/2.0.0").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(TestUpdate)
#include "tst_update.moc"
