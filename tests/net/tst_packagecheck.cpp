// Update package checks: signature and SHA-256, reading them from app.xml, refusing unsafe
// archives before and after unpacking, server paths, and the signing tool.
#include "app/controller.h"
#include "core/localmodel.h"
#include "net/packagecheck.h"
#include "tests/testkit/tarwriter.h"
#include "tests/testkit/treesnapshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sodium.h>

namespace {

struct KeyPair
{
    QByteArray publicKey;
    QByteArray secretKey;
};

KeyPair makeKeyPair()
{
    KeyPair keys{QByteArray(crypto_sign_PUBLICKEYBYTES, '\0'), QByteArray(crypto_sign_SECRETKEYBYTES, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(keys.publicKey.data()),
                        reinterpret_cast<unsigned char*>(keys.secretKey.data()));
    return keys;
}

QString sevenZip()
{
    return qEnvironmentVariable("TESSARO_BUILD_APP_DIR") + "/Frameworks/7z";
}

bool run7z(const QStringList& args, const QString& dir)
{
    QProcess proc;
    proc.setWorkingDirectory(dir);
    proc.start(sevenZip(), args);
    return proc.waitForFinished(30000) && proc.exitCode() == 0;
}

} // namespace

// The package check reads its values from a model holding the two copies.
static void loadAppXml(CPackageCheck& check, const QString& local, const QString& server)
{
    CLocalModel model;
    model.loadAppXmlFile(true, local);
    model.loadAppXmlFile(false, server);
    check.loadAppXml(model);
}

class TestPackageCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        CController::setAppDirForTests(qEnvironmentVariable("TESSARO_BUILD_APP_DIR"));
    }

    void verify_data()
    {
        QTest::addColumn<QString>("key");       // "ours", "other", "bad", ""
        QTest::addColumn<QString>("signature"); // "good", "other-content", "garbage", ""
        QTest::addColumn<QString>("sha");       // "good", "GOOD", "wrong", "malformed", ""
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("verified");

        QTest::newRow("good signature and hash") << "ours"
                                                 << "good"
                                                 << "good"
                                                 << "" << true;
        QTest::newRow("good signature, hash in capitals") << "ours"
                                                          << "good"
                                                          << "GOOD"
                                                          << "" << true;
        QTest::newRow("good signature, no hash") << "ours"
                                                 << "good"
                                                 << ""
                                                 << "" << true;
        QTest::newRow("signature of other content") << "ours"
                                                    << "other-content"
                                                    << ""
                                                    << "Update package signature is invalid!" << false;
        QTest::newRow("signature by another key") << "other"
                                                  << "good"
                                                  << ""
                                                  << "Update package signature is invalid!" << false;
        QTest::newRow("signature not base64") << "ours"
                                              << "garbage"
                                              << ""
                                              << "Update package signature is invalid!" << false;
        QTest::newRow("key but no signature") << "ours"
                                              << ""
                                              << "good"
                                              << "Update package signature is missing!" << false;
        QTest::newRow("good signature, wrong hash") << "ours"
                                                    << "good"
                                                    << "wrong"
                                                    << "Update package SHA-256 mismatch!" << false;
        QTest::newRow("malformed key") << "bad"
                                       << "good"
                                       << ""
                                       << "Update public key is invalid!" << false;
        QTest::newRow("no key, good hash") << ""
                                           << ""
                                           << "good"
                                           << "" << false;
        QTest::newRow("no key, signature ignored") << ""
                                                   << "garbage"
                                                   << ""
                                                   << "" << false;
        QTest::newRow("no key, wrong hash") << ""
                                            << ""
                                            << "wrong"
                                            << "Update package SHA-256 mismatch!" << false;
        QTest::newRow("no key, malformed hash") << ""
                                                << ""
                                                << "malformed"
                                                << "Update package SHA-256 is malformed!" << false;
    }

    void verify()
    {
        QFETCH(QString, key);
        QFETCH(QString, signature);
        QFETCH(QString, sha);
        QFETCH(QString, error);
        QFETCH(bool, verified);

        QTemporaryDir dir;
        const QString package = dir.filePath("pkg.7z");
        // Larger than one read chunk, so the streaming path is what is checked.
        QByteArray content(3 * 1024 * 1024 + 17, '\0');
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 31 + i / 4096);
        QVERIFY(CTreeSnapshot::writeFile(package, content));
        QVERIFY(CTreeSnapshot::writeFile(dir.filePath("other"), content + "x"));

        const KeyPair ours = makeKeyPair();
        const KeyPair other = makeKeyPair();
        CPackageCheck check;
        if (key == "ours")
            check.setPublicKey(ours.publicKey.toBase64());
        else if (key == "other")
            check.setPublicKey(other.publicKey.toBase64());
        else if (key == "bad")
            check.setPublicKey(ours.publicKey.left(16).toBase64());
        if (signature == "good")
            check.setSignature(CPackageCheck::signFile(package, ours.secretKey).toBase64());
        else if (signature == "other-content")
            check.setSignature(CPackageCheck::signFile(dir.filePath("other"), ours.secretKey).toBase64());
        else if (signature == "garbage")
            check.setSignature("not*base64!");
        const QString hash = CPackageCheck::fileSha256(package);
        QCOMPARE(hash.size(), 64);
        if (sha == "good")
            check.setSha256(hash);
        else if (sha == "GOOD")
            check.setSha256(hash.toUpper());
        else if (sha == "wrong")
            check.setSha256(QString(hash).replace(0, 1, hash.at(0) == 'a' ? "b" : "a"));
        else if (sha == "malformed")
            check.setSha256("abc");

        const bool ok = check.verify(package);
        QCOMPARE(ok, error.isEmpty());
        QCOMPARE(check.errorString(), error);
        QCOMPARE(check.isVerified(), verified);
        // Unverified but accepted: a notice says so. A refused package is gone.
        QCOMPARE(!check.notice().isEmpty(), ok && !verified);
        if (!check.notice().isEmpty())
            QVERIFY(check.notice().contains("not verified"));
        QCOMPARE(QFile::exists(package), ok);
    }

    void loadsValuesFromAppXml()
    {
        QTemporaryDir dir;
        const QString os = QSysInfo::productType();
        QVERIFY(CTreeSnapshot::writeFile(
            dir.filePath("local.xml"),
            "<app><url>http://x/app.xml</url><PublicKey>\n  AAAA\n  BBBB\n</PublicKey>"
            "<publickey>second</publickey></app>"));
        const QByteArray server = "<app>"
                                  "<file><os>windows</os><signature>WIN</signature><sha256>00</sha256></file>"
                                  "<file><OS>" +
                                  os.toUpper().toUtf8() +
                                  "</OS><version>2</version><Signature>first</Signature>"
                                  "<signature> SIG </signature><SHA256>ABCDEF</SHA256></file>"
                                  "<file><os>" +
                                  os.toUtf8() + "</os><signature>LATER</signature></file></app>";
        QVERIFY(CTreeSnapshot::writeFile(dir.filePath("server.xml"), server));

        CPackageCheck check;
        loadAppXml(check, dir.filePath("local.xml"), dir.filePath("server.xml"));
        QCOMPARE(check.publicKey(), QString("AAAA\n  BBBB"));
        QCOMPARE(check.signature(), QString("SIG"));
        QCOMPARE(check.sha256(), QString("abcdef"));

        loadAppXml(check, dir.filePath("missing.xml"), dir.filePath("missing.xml"));
        QVERIFY(check.publicKey().isEmpty() && check.signature().isEmpty() && check.sha256().isEmpty());
    }

    void safeRelativePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("plain") << "pkg.7z"
                               << "";
        QTest::newRow("nested") << "win/x86/pkg.7z"
                                << "";
        QTest::newRow("dots inside a name") << "pkg..7z"
                                            << "";
        QTest::newRow("version") << "1.2.0"
                                 << "";
        QTest::newRow("empty") << ""
                               << "empty";
        QTest::newRow("blank") << "  "
                               << "empty";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "absolute path";
        QTest::newRow("backslash root") << "\\x"
                                        << "absolute path";
        QTest::newRow("drive") << "C:x"
                               << "absolute path";
        QTest::newRow("parent") << "../../x"
                                << "'..' component";
        QTest::newRow("parent inside") << "a/../../x"
                                       << "'..' component";
        QTest::newRow("parent with backslashes") << "a\\..\\..\\x"
                                                 << "'..' component";
        QTest::newRow("just ..") << ".."
                                 << "'..' component";
        QTest::newRow("NUL") << QString("a") + QChar(0) + "b"
                             << "NUL character";
    }

    void safeRelativePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QString why;
        QCOMPARE(CPackageCheck::isSafeRelativePath(path, &why), reason.isEmpty());
        QCOMPARE(why, reason);
    }

    void unpacksSafeArchive()
    {
        QTemporaryDir dir;
        const QString src = dir.filePath("src");
        QVERIFY(CTreeSnapshot::writeFile(src + "/pkg/Tessaro", "#!/bin/sh\n", 0755));
        QVERIFY(CTreeSnapshot::writeFile(src + "/pkg/Resources/css/dark.css", "body {}"));
        QVERIFY(CTreeSnapshot::writeFile(src + "/pkg/Frameworks/upgrade", "updater", 0755));
        const QString out = dir.filePath("work/1.2.0");
        QVERIFY(QDir().mkpath(out));
        QVERIFY(run7z({"a", "-t7z", out + "/pkg.7z", "pkg"}, src));
        // A previous unpack of the same version gives way to this one.
        QVERIFY(CTreeSnapshot::writeFile(out + "/pkg/stale.txt", "old"));

        CPackageCheck check;
        QVERIFY2(check.unpack(out + "/pkg.7z", out), qPrintable(check.errorString()));
        QCOMPARE(CTreeSnapshot::take(out + "/pkg"), CTreeSnapshot::take(src + "/pkg"));
        QVERIFY(QFile::exists(out + "/pkg.7z"));
        QVERIFY(CTreeSnapshot::find(out, ".unpack-").isEmpty());
    }

    void refusesUnsafeArchives_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("parent in a tar") << "tar-dotdot"
                                         << "is refused: '..' component!";
        QTest::newRow("parent deep in a tar") << "tar-deep-dotdot"
                                              << "is refused: '..' component!";
        QTest::newRow("absolute in a tar") << "tar-absolute"
                                           << "is refused: absolute path!";
        QTest::newRow("symlink in a tar") << "tar-symlink"
                                          << "is refused: link!";
        QTest::newRow("hard link in a tar") << "tar-hardlink"
                                            << "is refused: link!";
        QTest::newRow("fifo in a tar") << "tar-fifo"
                                       << "is refused: not a plain file or folder!";
        QTest::newRow("symlink in a 7z") << "7z-symlink"
                                         << "is refused: link!";
        QTest::newRow("link, then a file through it") << "tar-link-then-file"
                                                      << "is refused: link!";
        QTest::newRow("not an archive") << "garbage"
                                        << "Fail to list update package";
    }

    void refusesUnsafeArchives()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString outside = dir.filePath("outside");
        QVERIFY(QDir().mkpath(outside));
        const QString out = dir.filePath("work/1.2.0");
        QVERIFY(QDir().mkpath(out));
        const QString archive = out + "/pkg.7z";
        const QByteArray escape = QDir(out).relativeFilePath(outside + "/evil.txt").toUtf8();

        CTarWriter tar;
        tar.addDir("pkg/");
        tar.addFile("pkg/ok.txt", "fine");
        if (kind == "tar-dotdot")
            tar.addFile(escape, "evil");
        else if (kind == "tar-deep-dotdot")
            tar.addFile("pkg/a/../../" + escape, "evil");
        else if (kind == "tar-absolute")
            tar.addFile(QFile::encodeName(outside + "/evil.txt"), "evil");
        else if (kind == "tar-symlink")
            tar.addSymlink("pkg/out", QFile::encodeName(outside));
        else if (kind == "tar-hardlink")
            tar.addHardlink("pkg/passwd", "/etc/passwd");
        else if (kind == "tar-fifo")
            tar.addFifo("pkg/pipe");
        else if (kind == "tar-link-then-file") {
            tar.addSymlink("pkg/out", QFile::encodeName(outside));
            tar.addFile("pkg/out/evil.txt", "evil");
        }
        if (kind.startsWith("tar")) {
            QVERIFY(tar.save(archive));
        } else if (kind == "7z-symlink") {
            const QString src = dir.filePath("src");
            QVERIFY(CTreeSnapshot::writeFile(src + "/pkg/ok.txt", "fine"));
            QVERIFY(QFile::link(outside, src + "/pkg/out"));
            QVERIFY(run7z({"a", "-t7z", "-snl", archive, "pkg"}, src));
        } else {
            QVERIFY(CTreeSnapshot::writeFile(archive, "this is no archive"));
        }

        CPackageCheck check;
        QVERIFY(!check.unpack(archive, out));
        QVERIFY2(check.errorString().contains(error), qPrintable(check.errorString()));
        // Refused: the archive is removed and nothing was written, inside or outside.
        QVERIFY(!QFile::exists(archive));
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(CTreeSnapshot::take(outside), (QMap<QString, QString>()));
    }

    void parsesListingTricks_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("problem");
        const QString head = "Path = x.7z\nType = 7z\n\n----------\n";
        QTest::newRow("plain file") << head + "Path = a/b.txt\nFolder = -\nAttributes = A -rw-r--r--\n\n"
                                    << "";
        QTest::newRow("windows attributes only") << head + "Path = a/b.txt\nAttributes = A\n\n"
                                                 << "";
        QTest::newRow("folder") << head + "Path = a\nAttributes = D drwxr-xr-x\n\n"
                                << "";
        QTest::newRow("unix link bits") << head + "Path = a\nAttributes = A lrwxrwxrwx\n\n"
                                        << "link";
        QTest::newRow("link field") << head + "Path = a\nLink = /etc\n\n"
                                    << "link";
        QTest::newRow("device") << head + "Path = a\nMode = crw-rw-rw-\n\n"
                                << "not a plain file or folder";
        QTest::newRow("line break in a name") << head + "Path = a\nb\nSize = 1\n\n"
                                              << "not a plain file or folder";
        QTest::newRow("carriage returns") << head + "Path = ../a\r\nSize = 1\r\n\r\n"
                                          << "'..' component";
    }

    void parsesListingTricks()
    {
        QFETCH(QString, listing);
        QFETCH(QString, problem);
        QList<CPackageCheck::Entry> entries;
        QVERIFY(CPackageCheck::parseListing(listing, &entries));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(CPackageCheck::entryProblem(entries.first()), problem);
        QVERIFY(!CPackageCheck::parseListing("no table here\n", &entries));
    }

    void signingTool()
    {
        const QString tool = qEnvironmentVariable("TESSARO_BUILD_APP_DIR") + "/../bin/sign-package";
        QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool));
        QTemporaryDir dir;
        const QString keyFile = dir.filePath("update.key");
        QProcess proc;
        proc.start(tool, {"--generate", keyFile});
        QVERIFY(proc.waitForFinished(10000));
        QCOMPARE(proc.exitCode(), 0);
        const QString generated = QString::fromLatin1(proc.readAllStandardOutput());
        QCOMPARE(QFileInfo(keyFile).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());

        // Never overwrites a key.
        const QByteArray keyBefore = [&] {
            QFile f(keyFile);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        proc.start(tool, {"--generate", keyFile});
        QVERIFY(proc.waitForFinished(10000));
        QCOMPARE(proc.exitCode(), 1);
        QFile key(keyFile);
        QVERIFY(key.open(QIODevice::ReadOnly));
        QCOMPARE(key.readAll(), keyBefore);

        proc.start(tool, {"--public", keyFile});
        QVERIFY(proc.waitForFinished(10000));
        QCOMPARE(QString::fromLatin1(proc.readAllStandardOutput()), generated);

        const QString package = dir.filePath("pkg.7z");
        QVERIFY(CTreeSnapshot::writeFile(package, QByteArray(100000, 'p')));
        proc.start(tool, {"--key", keyFile, package});
        QVERIFY(proc.waitForFinished(10000));
        QCOMPARE(proc.exitCode(), 0);
        const QString elements = QString::fromLatin1(proc.readAllStandardOutput());

        // What it prints, pasted into the two app.xml files, is what the check accepts.
        QVERIFY(
            CTreeSnapshot::writeFile(dir.filePath("local.xml"), ("<app>" + generated + "</app>").toUtf8()));
        QVERIFY(CTreeSnapshot::writeFile(
            dir.filePath("server.xml"),
            ("<app><file><os>" + QSysInfo::productType() + "</os>" + elements + "</file></app>").toUtf8()));
        CPackageCheck check;
        loadAppXml(check, dir.filePath("local.xml"), dir.filePath("server.xml"));
        QCOMPARE(check.sha256().size(), 64);
        QVERIFY2(check.verify(package), qPrintable(check.errorString()));
        QVERIFY(check.isVerified());

        proc.start(tool, {"--key", dir.filePath("missing.key"), package});
        QVERIFY(proc.waitForFinished(10000));
        QCOMPARE(proc.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPackageCheck)
#include "tst_packagecheck.moc"
