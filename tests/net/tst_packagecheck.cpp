// Update package checks: signature and SHA-256, reading them from app.xml, refusing unsafe
// archives before and after unpacking, server paths, and the signing tool.
#include "app/controller.h"
#include "core/localmodel.h"
#include "net/packagecheck.h"
#include "support/diskspace.h"
#include "support/packagemanifest.h"
#include "tests/testkit/tarwriter.h"
#include "tests/testkit/treesnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sodium.h>
#include <sys/stat.h>

#include <limits>
#include <unistd.h>

namespace {

// Raw libsodium signing keys, not text. The tests hand the public half to setPublicKey() as base64
// and the secret half to signFile() as plain bytes.
struct KeyPair
{
    QByteArray publicKey;
    QByteArray secretKey;
};

KeyPair makeKeyPair()
{
    // Both buffers need their full length up front, because crypto_sign_keypair() writes through
    // bare pointers and never learns how much room there is.
    KeyPair keys{QByteArray(crypto_sign_PUBLICKEYBYTES, '\0'), QByteArray(crypto_sign_SECRETKEYBYTES, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(keys.publicKey.data()),
                        reinterpret_cast<unsigned char*>(keys.secretKey.data()));
    return keys;
}

QString sevenZip()
{
    return qEnvironmentVariable("TESSARO_BUILD_APP_DIR") + "/Frameworks/7z";
}

// True only when the program starts within 10 seconds, ends by itself within another 30 and
// returns 0. A crash, a timeout and a missing program all give the same false, and the tool's
// output is dropped.
bool runTool(const QString& program, const QStringList& args, const QString& dir,
             const QByteArray& input = QByteArray())
{
    QProcess proc;
    proc.setWorkingDirectory(dir);
    proc.start(program, args);
    if (!proc.waitForStarted(10000))
        return false;
    proc.write(input);
    // Ends the tool's standard input. cpio reads its list of names until end of file, so with the
    // channel left open it would sit there until the 30 second limit.
    proc.closeWriteChannel();
    return proc.waitForFinished(30000) && proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
}

bool run7z(const QStringList& args, const QString& dir)
{
    return runTool(sevenZip(), args, dir);
}

// Packs the folder "pkg" below src with a real archiver: 7z, wim, cpio (newc) or an ext2 image.
bool pack(const QString& format, const QString& src, const QString& archive)
{
    // -snl stores a symbolic link as a link instead of the file it points to, which the symlink
    // cases depend on. Running in src with the bare name "pkg" makes every stored path start with
    // pkg.
    if (format == "7z" || format == "wim")
        return run7z({"a", "-t" + format, "-snl", archive, "pkg"}, src);
    if (format == "cpio") {
        // In copy-out mode cpio takes the names to pack from standard input, one a line.
        // QDir::System makes the walk include fifos, and without FollowSymlinks it lists a linked
        // folder but does not enter it.
        QByteArray names;
        QDirIterator it(src + "/pkg", QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        // The iterator yields only what lies below pkg, so the folder's own name is put in by
        // hand, ahead of its contents.
        names += "pkg\n";
        while (it.hasNext())
            names += QFile::encodeName(QDir(src).relativeFilePath(it.next())) + "\n";
        return runTool("cpio", {"-o", "-H", "newc", "-F", archive}, src, names);
    }
    // Builds an image of 512 blocks of 1024 bytes, so the packed tree must fit in less than 512
    // KiB. -F is needed because the target is an ordinary file, and -d src rather than src/pkg
    // keeps pkg as a folder inside the image.
    if (format == "ext2")
        return runTool("mke2fs", {"-q", "-F", "-t", "ext2", "-b", "1024", "-d", src, archive, "512"}, src);
    return false;
}

// A 7z archive of "pkg/zeros.bin", that many zero bytes: a few kilobytes that unpack to it all.
// The file packed is sparse, so making the archive writes next to nothing; each size is packed once.
bool packZeros(qint64 bytes, const QString& archive)
{
    // Lives until the program ends, so test rows that ask for the same size share one archive. The
    // byte count in the file name is the key.
    static QTemporaryDir cache;
    const QString packed = cache.filePath(QStringLiteral("zeros-%1.7z").arg(bytes));
    if (!QFile::exists(packed)) {
        QTemporaryDir src;
        QFile zeros(src.filePath("pkg/zeros.bin"));
        // The order counts: the folder must exist before open(), since QFile creates a file but
        // not its parent folders. resize() then gives the length without writing data.
        if (!src.isValid() || !QDir().mkpath(src.filePath("pkg")) || !zeros.open(QIODevice::WriteOnly) ||
            !zeros.resize(bytes))
            return false;
        zeros.close();
        if (!run7z({"a", "-t7z", "-mx=1", packed, "pkg"}, src.path()))
            return false;
    }
    // Hands out a copy because a refused package is deleted by the check, which would otherwise
    // empty the cache. QFile::copy() does not overwrite, so the call fails if the target already
    // exists.
    return QFile::copy(packed, archive);
}

// A small tmpfs of its own, for a file system that really is nearly full; unmounted at the end.
struct ScratchMount
{
    QTemporaryDir dir;
    bool mounted = false;
    explicit ScratchMount(int megabytes)
    {
        // QProcess::execute() returns the exit code, or a negative number if mount cannot start or
        // crashes. Everything but 0 leaves mounted false, and the test that uses it then skips.
        mounted = dir.isValid() &&
                  QProcess::execute("mount", {"-t", "tmpfs", "-o", QStringLiteral("size=%1m").arg(megabytes),
                                              "tmpfs", dir.path()}) == 0;
    }
    ~ScratchMount()
    {
        // The destructor body runs before the members are destroyed, so the file system is gone
        // from the folder by the time QTemporaryDir removes the mount point.
        if (mounted)
            QProcess::execute("umount", {dir.path()});
    }
};

// The cast comes before the shift so that products such as 50 * MiB are worked out in 64 bits.
constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 GiB = qint64(1) << 30;

} // namespace

// The package check reads its values from a model holding the two copies.
static void loadAppXml(CPackageCheck& check, const QString& local, const QString& server)
{
    // The model is gone when this function returns, while the callers go on reading the check. The
    // flag chooses the copy: true fills the local one, false the server's.
    CLocalModel model;
    model.loadAppXmlFile(true, local);
    model.loadAppXmlFile(false, server);
    check.loadAppXml(model);
}

// Each slot with a _data partner runs once for each row of it. The slots work in temporary folders
// of their own and share only what initTestCase() sets, so they can run alone or in another order.
class TestPackageCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // sodium_init() returns 1 when the library was already set up, so only a negative value is
        // a failure. It has to come before keys are made.
        QVERIFY(sodium_init() >= 0);
        // Points the controller at the same built application folder from which sevenZip() takes
        // its archiver.
        CController::setAppDirForTests(qEnvironmentVariable("TESSARO_BUILD_APP_DIR"));
    }

    // The rows hold two rules apart. With a key configured, a valid signature is required and a
    // matching hash cannot stand in for it. Without a key the hash is still enforced when present,
    // but a pass never counts as verified.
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
                                       << "Update package signature is invalid!" << false;
        QTest::newRow("no key, good hash") << ""
                                           << ""
                                           << "good"
                                           << "" << false;
        // The same unreadable signature is an error once a key is configured. With no key there is
        // nothing to hold it against, so the package is accepted as unverified.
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
        // i * 31 alone repeats every 256 bytes, so i / 4096 shifts the pattern from one 4 KiB
        // block to the next. Byte 0 is 0, while byte 4096 is 4096 * 31 + 1, which is 1 modulo 256.
        // Blocks read twice or out of order would thus change the hash.
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 31 + i / 4096);
        QVERIFY(CTreeSnapshot::writeFile(package, content));
        // One byte longer than the package. A signature over it is well formed and made by the
        // right key, so it can fail only on the content.
        QVERIFY(CTreeSnapshot::writeFile(dir.filePath("other"), content + "x"));

        const KeyPair ours = makeKeyPair();
        const KeyPair other = makeKeyPair();
        CPackageCheck check;
        // "other" configures a key that did not sign the package. "bad" is readable base64 but
        // decodes to 16 bytes where a public key has 32, so it tests the length and not the
        // decoding.
        if (key == "ours")
            check.setPublicKey(ours.publicKey.toBase64());
        else if (key == "other")
            check.setPublicKey(other.publicKey.toBase64());
        else if (key == "bad")
            check.setPublicKey(ours.publicKey.left(16).toBase64());
        const QString os = QSysInfo::productType();
        // signFile() covers version and system besides the file, so this value has to equal the
        // "2.0" signed below for the good rows to pass.
        check.setVersion("2.0");
        if (signature == "good")
            check.setSignature(CPackageCheck::signFile(package, "2.0", os, ours.secretKey).toBase64());
        else if (signature == "other-content")
            check.setSignature(
                CPackageCheck::signFile(dir.filePath("other"), "2.0", os, ours.secretKey).toBase64());
        else if (signature == "garbage")
            check.setSignature("not*base64!");
        const QString hash = CPackageCheck::fileSha256(package);
        QCOMPARE(hash.size(), 64);
        // "wrong" changes the first digit to one that surely differs: 'a' becomes 'b', everything
        // else becomes 'a'. The result is still 64 hex digits and so reaches the comparison,
        // whereas "abc" is turned down for its form.
        if (sha == "good")
            check.setSha256(hash);
        else if (sha == "GOOD")
            check.setSha256(hash.toUpper());
        else if (sha == "wrong")
            check.setSha256(QString(hash).replace(0, 1, hash.at(0) == 'a' ? "b" : "a"));
        else if (sha == "malformed")
            check.setSha256("abc");

        const bool ok = check.verify(package);
        // An empty error column stands for acceptance, so the result and the message are tied
        // together: a refusal without a reason fails the test, and so does a success that leaves
        // one.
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
        // Three entries test the choice. The first is for another system, the second matches this
        // one despite the capitals in tag and value, and the third matches as well but comes too
        // late.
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
        // The first of two key elements is taken, not "second". Whitespace is trimmed at the ends
        // only: the line break and two spaces between AAAA and BBBB stay.
        QCOMPARE(check.publicKey(), QString("AAAA\n  BBBB"));
        // Within the matching entry the later of two signature elements wins, trimmed, so "first"
        // gives way to "SIG". The value LATER from the following entry for the same system is not
        // used.
        QCOMPARE(check.signature(), QString("SIG"));
        QCOMPARE(check.sha256(), QString("abcdef"));

        // Loading again from files that do not exist must clear the earlier values. Otherwise a
        // key or hash from a previous load would be applied to the next package.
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
        // Two dots are refused only as a whole path component, so a file name that merely contains
        // them is accepted.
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
        // A drive letter with a colon counts as absolute even without a slash after it, and on
        // every platform the test runs on.
        QTest::newRow("drive") << "C:x"
                               << "absolute path";
        QTest::newRow("parent") << "../../x"
                                << "'..' component";
        // The first '..' only undoes "a", the second climbs above the starting folder. A check of
        // the beginning of the path alone would miss this.
        QTest::newRow("parent inside") << "a/../../x"
                                       << "'..' component";
        QTest::newRow("parent with backslashes") << "a\\..\\..\\x"
                                                 << "'..' component";
        QTest::newRow("just ..") << ".."
                                 << "'..' component";
        // Put together with QChar(0) because a plain literal would be cut at the NUL when turned
        // into a QString, leaving a harmless "a".
        QTest::newRow("NUL") << QString("a") + QChar(0) + "b"
                             << "NUL character";
    }

    void safeRelativePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        // Starts empty and is compared for accepted paths too, so the check must not leave a
        // reason behind when it returns true.
        QString why;
        QCOMPARE(CPackageCheck::isSafeRelativePath(path, &why), reason.isEmpty());
        QCOMPARE(why, reason);
    }

    void unpacksSafeArchive_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("7z") << "7z";
        QTest::newRow("wim") << "wim";
        QTest::newRow("cpio") << "cpio";
        QTest::newRow("ext2 image") << "ext2";
    }

    void unpacksSafeArchive()
    {
        QFETCH(QString, format);
        QTemporaryDir dir;
        const QString src = dir.filePath("src");
        QVERIFY(CTreeSnapshot::writeFile(src + "/pkg/Tessaro", "#!/bin/sh\n", 0755));
        QVERIFY(CTreeSnapshot::writeFile(src + "/pkg/Resources/css/dark.css", "body {}"));
        QVERIFY(CTreeSnapshot::writeFile(src + "/pkg/Frameworks/upgrade", "updater", 0755));
        // Two names of one file: listings show "Links = 2", which is a count, not a link.
        QCOMPARE(::link(QFile::encodeName(src + "/pkg/Resources/css/dark.css").constData(),
                        QFile::encodeName(src + "/pkg/Resources/css/light.css").constData()),
                 0);
        const QString out = dir.filePath("work/1.2.0");
        QVERIFY(QDir().mkpath(out));
        // The file is called pkg.7z whatever the format, so the name gives no hint and the
        // unpacker has to recognise a wim, cpio or ext2 image by its content.
        QVERIFY(pack(format, src, out + "/pkg.7z"));
        // A previous unpack of the same version gives way to this one.
        QVERIFY(CTreeSnapshot::writeFile(out + "/pkg/stale.txt", "old"));

        CPackageCheck check;
        QVERIFY2(check.unpack(out + "/pkg.7z", out), qPrintable(check.errorString()));
        // Comparing whole trees also proves that stale.txt is gone, since the source never had it:
        // the old folder is replaced and not merged into.
        QCOMPARE(CTreeSnapshot::take(out + "/pkg"), CTreeSnapshot::take(src + "/pkg"));
        // An accepted archive stays where it is. Only a refused one is deleted.
        QVERIFY(QFile::exists(out + "/pkg.7z"));
        // Beside the tree: its manifest, as the updater will hold the tree against it.
        CPackageManifest written;
        QString error;
        QVERIFY2(written.load(CPackageManifest::pathFor(out + "/pkg"), &error), qPrintable(error));
        CPackageManifest fresh;
        // Built from the source folder and not from the unpacked one, so that a file damaged on
        // the way out shows up as a different hash or size.
        QVERIFY(fresh.build(src + "/pkg", &error));
        // The paths are compared first, so the loop below finds each of them in both manifests.
        QCOMPARE(written.entries().keys(), fresh.entries().keys());
        for (const QString& path : fresh.entries().keys()) {
            QCOMPARE(written.entries()[path].sha256, fresh.entries()[path].sha256);
            QCOMPARE(written.entries()[path].size, fresh.entries()[path].size);
            QCOMPARE(written.entries()[path].isDir, fresh.entries()[path].isDir);
        }
        // Two manifests that were both empty would have passed the comparisons above. These names
        // rule that out and show that paths are relative to the top folder and that folders have
        // entries of their own.
        QVERIFY(written.entries().contains("Resources/css") && written.entries().contains("Tessaro"));
        QVERIFY(CTreeSnapshot::find(out, ".unpack-").isEmpty());
    }

    // The part of the kind before the first dash picks the packer: tar goes through CTarWriter,
    // which can write entries a normal archiver would not, while 7z, cpio and ext2 go through
    // pack(). The error column is only a piece of the full message.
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
        QTest::newRow("symlink in a cpio") << "cpio-symlink"
                                           << "is refused: link!";
        QTest::newRow("symlink in an ext2 image") << "ext2-symlink"
                                                  << "is refused: link!";
        QTest::newRow("fifo in a cpio") << "cpio-fifo"
                                        << "is refused: not a plain file or folder!";
        QTest::newRow("link, then a file through it") << "tar-link-then-file"
                                                      << "is refused: link!";
        QTest::newRow("file in the manifest's place") << "tar-manifest"
                                                      << "takes the name of the manifest";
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
        // Leads from the unpack folder to the file outside it: from work/1.2.0 up two levels and
        // down again, which is "../../outside/evil.txt".
        const QByteArray escape = QDir(out).relativeFilePath(outside + "/evil.txt").toUtf8();

        CTarWriter tar;
        // A sound folder and file come first in every tar. Since the unpack folder must be empty
        // afterwards, one bad entry has to refuse the whole archive, not just itself.
        tar.addDir("pkg/");
        tar.addFile("pkg/ok.txt", "fine");
        // In the deep variant "pkg/a/../../" leads back to the unpack folder before the real climb
        // starts, so the path begins like a normal member of pkg and the '..' is found only by
        // looking at each component.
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
        else if (kind == "tar-manifest")
            tar.addFile("pkg.manifest", "tessaro-manifest 1\n");
        else if (kind == "tar-link-then-file") {
            // The second name holds no '..' and is not absolute, yet with the link in place
            // writing it would create evil.txt in the outside folder. The link itself must
            // therefore be refused before extraction begins.
            tar.addSymlink("pkg/out", QFile::encodeName(outside));
            tar.addFile("pkg/out/evil.txt", "evil");
        }
        if (kind.startsWith("tar")) {
            QVERIFY(tar.save(archive));
        } else if (kind.endsWith("-symlink") || kind.endsWith("-fifo")) {
            const QString src = dir.filePath("src");
            QVERIFY(CTreeSnapshot::writeFile(src + "/pkg/ok.txt", "fine"));
            if (kind.endsWith("-fifo"))
                QCOMPARE(::mkfifo(QFile::encodeName(src + "/pkg/pipe").constData(), 0600), 0);
            else
                QVERIFY(QFile::link(outside, src + "/pkg/out"));
            // Takes the text before the first dash as the format, so "cpio-fifo" is packed as
            // "cpio".
            QVERIFY(pack(kind.section('-', 0, 0), src, archive));
        } else {
            QVERIFY(CTreeSnapshot::writeFile(archive, "this is no archive"));
        }

        CPackageCheck check;
        QVERIFY(!check.unpack(archive, out));
        QVERIFY2(check.errorString().contains(error), qPrintable(check.errorString()));
        // Refused: the archive is removed and nothing was written, inside or outside.
        QVERIFY(!QFile::exists(archive));
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // The extra parentheses keep the comma between the template arguments from being read as
        // an argument separator of the QCOMPARE macro.
        QCOMPARE(CTreeSnapshot::take(outside), (QMap<QString, QString>()));
    }

    void refusesAPackageTheDiskCannotHold_data()
    {
        QTest::addColumn<qint64>("unpacked");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<bool>("fits");
        // It must leave 100 MiB, or a tenth of what is free, whichever is more.
        QTest::newRow("1 GiB into 1 GiB") << GiB << GiB << false;
        // Free space is 1181116006 bytes, so a tenth, 118111600, must stay. Unpacking leaves
        // 107374182, which is above 100 MiB but below that tenth, so only the second half of the
        // rule refuses this row.
        QTest::newRow("1 GiB into 1.1 GiB: a tenth must stay") << GiB << GiB + GiB / 10 << false;
        QTest::newRow("1 GiB into a nearly full disk") << GiB << 50 * MiB << false;
        // Leaves 100 MiB less one byte. The next row has one byte more and passes, so the limit
        // itself is still allowed.
        QTest::newRow("1 MiB that would cut into the 100 MiB") << MiB << 101 * MiB - 1 << false;
        QTest::newRow("1 MiB leaving 100 MiB") << MiB << 101 * MiB << true;
        // A negative figure means the space could not be determined. That is not treated as a full
        // disk, so the package goes through.
        QTest::newRow("free space unknown") << MiB << qint64(-1) << true;
    }

    void refusesAPackageTheDiskCannotHold()
    {
        QFETCH(qint64, unpacked);
        QFETCH(qint64, free);
        QFETCH(bool, fits);
        QTemporaryDir dir;
        const QString out = dir.filePath("work/1.2.0");
        QVERIFY(QDir().mkpath(out));
        const QString archive = out + "/pkg.7z";
        QVERIFY(packZeros(unpacked, archive));
        // Shows that the archive itself is small, so a refusal can only come from the size it
        // would unpack to.
        QVERIFY(QFileInfo(archive).size() < 1024 * 1024);

        CPackageCheck check;
        QStringList asked;
        // Replaces the measured free space by the row's figure and notes which folder was asked
        // about. The lambda captures by reference, so asked and free have to outlive unpack(), as
        // they do here.
        check.setFreeSpaceProbe([&](const QString& path) {
            asked << path;
            return free;
        });
        QCOMPARE(check.unpack(archive, out), fits);
        // Exactly one question, about the folder unpacked into. Another path could lie on a
        // different file system and give an unrelated answer.
        QCOMPARE(asked, QStringList{out});
        if (fits) {
            QCOMPARE(QFileInfo(out + "/pkg/zeros.bin").size(), unpacked);
            return;
        }
        QVERIFY2(check.errorString().startsWith("Update package 'pkg.7z' is refused: it unpacks to "),
                 qPrintable(check.errorString()));
        QVERIFY2(check.errorString().contains(
                     QStringLiteral("(%1 bytes), but the file system of '%2' has ").arg(unpacked).arg(out)),
                 qPrintable(check.errorString()));
        // Refused before 7z wrote anything; the package is gone like any refused one.
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A real small file system: the free space is measured, not assumed.
    void measuresTheWorkFolderFileSystem()
    {
        ScratchMount scratch(160);
        if (!scratch.mounted)
            QSKIP("cannot mount a tmpfs here (needs root)");
        const QString out = scratch.dir.filePath("1.2.0");
        QVERIFY(QDir().mkpath(out));
        // The archive lies on the small file system too, so it takes part of the space that is
        // measured.
        QVERIFY(packZeros(GiB, out + "/big.7z"));
        CPackageCheck check;
        QVERIFY(!check.unpack(out + "/big.7z", out));
        QVERIFY2(check.errorString().contains("unpacks to 1.0 GiB (1073741824 bytes)"),
                 qPrintable(check.errorString()));
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // A GiB written even in part would have used up most of the 160 MiB. More than 150 still
        // being free shows that nothing was extracted and that the archive is gone.
        QVERIFY(CDiskSpace::available(out) > 150 * MiB);

        // What fits is unpacked there: 20 MiB leaves more than 100 MiB of the 160.
        QVERIFY(packZeros(20 * MiB, out + "/small.7z"));
        // Uses the same check object that just refused a package, so an earlier refusal must not
        // affect the next unpack.
        QVERIFY2(check.unpack(out + "/small.7z", out), qPrintable(check.errorString()));
        QCOMPARE(QFileInfo(out + "/pkg/zeros.bin").size(), 20 * MiB);
    }

    void addsListedSizes_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<quint64>("size");
        // Everything above the dashes describes the archive, so its Path is no entry and its
        // Physical Size of 300 is not added. In the first row only Size counts: 10 + 5 = 15,
        // without the Packed Size of 3 and with an empty Size taken as nothing.
        const QString head = "Path = x.7z\nType = 7z\nPhysical Size = 300\n\n----------\n";
        QTest::newRow("files and a folder without a size")
            << head + "Path = a\nSize = \nFolder = +\n\nPath = a/b\nSize = 10\nPacked Size = 3\n\n"
                      "Path = a/c\nSize = 5\n\n"
            << quint64(15);
        // The first size is the largest 64-bit value, so a plain sum with 2 would wrap round to 1
        // and look like a tiny package. Staying at the maximum keeps the disk check meaningful.
        QTest::newRow("sums past 64 bits stay at the top")
            << head + "Path = a\nSize = 18446744073709551615\n\nPath = b\nSize = 2\n\n"
            << std::numeric_limits<quint64>::max();
        QTest::newRow("a size that is no number counts nothing") << head + "Path = a\nSize = -5\n\n"
                                                                 << quint64(0);
    }

    void addsListedSizes()
    {
        QFETCH(QString, listing);
        QFETCH(quint64, size);
        QList<CPackageCheck::Entry> entries;
        QVERIFY(CPackageCheck::parseListing(listing, &entries));
        QCOMPARE(CPackageCheck::unpackedSize(entries), size);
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
        // Attributes can hold the Windows letters followed by the Unix mode. Here the 'l' that
        // starts the second part gives the link away, although the first part looks like a plain
        // file.
        QTest::newRow("unix link bits") << head + "Path = a\nAttributes = A lrwxrwxrwx\n\n"
                                        << "link";
        QTest::newRow("link field") << head + "Path = a\nLink = /etc\n\n"
                                    << "link";
        QTest::newRow("hard link field") << head + "Path = a\nMode = -rw-r--r--\nHard Link = /etc/passwd\n\n"
                                         << "link";
        QTest::newRow("symbolic link field")
            << head + "Path = a\nMode = -rw-r--r--\nLinks = 1\nSymbolic Link = /etc\n\n"
            << "link";
        // Link fields that are present but empty do not make an entry a link. Only a Symbolic Link
        // or Hard Link with a value does.
        QTest::newRow("hard-link count") << head + "Path = a\nFolder = -\nMode = -rw-r--r--\nLinks = 2\n"
                                                   "iNode = 13\nSymbolic Link = \nHard Link = \n\n"
                                         << "";
        QTest::newRow("folder link count") << head + "Path = a\nFolder = +\nMode = drwxr-xr-x\nLinks = 3\n\n"
                                           << "";
        QTest::newRow("device") << head + "Path = a\nMode = crw-rw-rw-\n\n"
                                << "not a plain file or folder";
        // The name spills into a line "b" that has no "key = value" form. The entry is refused,
        // since reading it as plain "a" would mean checking another name than the one unpacked.
        QTest::newRow("line break in a name") << head + "Path = a\nb\nSize = 1\n\n"
                                              << "not a plain file or folder";
        // Line ends of CR and LF must work as well: the line with only a CR has to end the entry,
        // and the path is still recognised as climbing.
        QTest::newRow("carriage returns") << head + "Path = ../a\r\nSize = 1\r\n\r\n"
                                          << "'..' component";
    }

    void parsesListingTricks()
    {
        QFETCH(QString, listing);
        QFETCH(QString, problem);
        QList<CPackageCheck::Entry> entries;
        QVERIFY(CPackageCheck::parseListing(listing, &entries));
        // One entry exactly, so the archive's own Path above the dashes must not be counted as a
        // member.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(CPackageCheck::entryProblem(entries.first()), problem);
        // Without the line of dashes there is no table, and parsing fails instead of returning an
        // empty list that would pass as an archive with nothing to object to.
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
        // Read before the process object is started again, as each start begins with empty output.
        // The text is the public key element that goes into the local app.xml below.
        const QString generated = QString::fromLatin1(proc.readAllStandardOutput());
        // Masks out reading and writing for the owner; whatever is left would be access for group
        // or others, or an execute bit, and must be nothing.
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

        // The public key can be printed again from the secret key file alone, and in the same form
        // as when the key was made.
        proc.start(tool, {"--public", keyFile});
        QVERIFY(proc.waitForFinished(10000));
        QCOMPARE(QString::fromLatin1(proc.readAllStandardOutput()), generated);

        const QString package = dir.filePath("pkg.7z");
        QVERIFY(CTreeSnapshot::writeFile(package, QByteArray(100000, 'p')));
        const QString os = QSysInfo::productType();
        // Version and system go into the signature, so both must appear unchanged in the
        // server.xml written below or the package would be refused.
        proc.start(tool, {"--key", keyFile, "--version", "2.0", "--os", os, package});
        QVERIFY(proc.waitForFinished(10000));
        QCOMPARE(proc.exitCode(), 0);
        const QString elements = QString::fromLatin1(proc.readAllStandardOutput());

        // What it prints, pasted into the two app.xml files, is what the check accepts.
        QVERIFY(
            CTreeSnapshot::writeFile(dir.filePath("local.xml"), ("<app>" + generated + "</app>").toUtf8()));
        QVERIFY(CTreeSnapshot::writeFile(
            dir.filePath("server.xml"),
            ("<app><file><os>" + os + "</os><version>2.0</version>" + elements + "</file></app>").toUtf8()));
        CPackageCheck check;
        loadAppXml(check, dir.filePath("local.xml"), dir.filePath("server.xml"));
        // No setSha256() is called here, so 64 digits show that the tool printed a hash along with
        // the signature and that it was read back.
        QCOMPARE(check.sha256().size(), 64);
        QVERIFY2(check.verify(package), qPrintable(check.errorString()));
        QVERIFY(check.isVerified());

        // A key file that cannot be found ends with code 1, like the refused overwrite, so a
        // script can tell failure from the exit code.
        proc.start(tool, {"--key", dir.filePath("missing.key"), "--version", "2.0", "--os", os, package});
        QVERIFY(proc.waitForFinished(10000));
        QCOMPARE(proc.exitCode(), 1);
    }
};

// Runs on a QCoreApplication and needs no display. The moc file is included after it because the
// class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPackageCheck)
#include "tst_packagecheck.moc"
