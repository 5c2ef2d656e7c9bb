#include "net/packagecheck.h"

#include "core/apppaths.h"
#include "core/localmodel.h"
#include "core/pathguard.h"
#include "support/7zhelp.h"
#include "support/packagemanifest.h"
#include "support/processrunner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>

#include <sodium.h>
#include <sys/stat.h>

namespace {

// Bytes per read, 1 << 20 = 1048576; this bounds the memory that hashing needs, whatever the file
// size.
constexpr qint64 ChunkSize = 1 << 20;

// Drops white space, so wrapped text is accepted, but any other stray character fails. The exact
// size is required because libsodium reads a fixed number of bytes from the result: a 32-byte key
// takes 44 characters, while 40 characters give 30 bytes and are refused. out is untouched on
// failure.
bool decodeBase64(const QString& text, int size, QByteArray* out)
{
    QString compact = text;
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    const auto result =
        QByteArray::fromBase64Encoding(compact.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.size() != size)
        return false;
    *out = result.decoded;
    return true;
}

// The file's SHA-256 in one streaming pass, so that a large package never sits in memory.
bool hashFile(const QString& path, QString* sha256Hex)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    crypto_hash_sha256_state sha;
    crypto_hash_sha256_init(&sha);
    QByteArray chunk;
    while (!(chunk = file.read(ChunkSize)).isEmpty())
        crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(chunk.constData()),
                                  quint64(chunk.size()));
    if (file.error() != QFileDevice::NoError)
        return false;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&sha, digest);
    *sha256Hex =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof(digest)).toHex());
    return true;
}

bool removeEntry(const QString& path)
{
    const QFileInfo info(path);
    // isDir() follows links, so links are tested first: the link itself is removed, not the
    // content of the folder it points to.
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

} // namespace

// sodium_init() gives 0 on the first start, 1 if it has already run and -1 on failure, so only a
// negative value blocks verify().
CPackageCheck::CPackageCheck()
{
    // Safe to call more than once and from several threads.
    m_cryptoReady = sodium_init() >= 0;
    m_sevenZip = CAppPaths::getPath(PATH_7Z_EXE);
}

void CPackageCheck::setPublicKey(const QString& base64)
{
    m_publicKey = base64.trimmed();
    m_keyConfigured = !m_publicKey.isEmpty();
}

void CPackageCheck::setVersion(const QString& version)
{
    m_version = version.trimmed();
}

void CPackageCheck::setSignature(const QString& base64)
{
    m_signature = base64.trimmed();
}

void CPackageCheck::setSha256(const QString& hex)
{
    // Lower case, because verify() compares it as text with the output of toHex().
    m_sha256 = hex.trimmed().toLower();
}

void CPackageCheck::setSevenZip(const QString& program)
{
    m_sevenZip = program;
}

void CPackageCheck::loadAppXml(const CLocalModel& model)
{
    bool present = false;
    setPublicKey(model.publicKey(&present));
    m_keyConfigured = present;
    setSignature(model.serverSignature());
    setSha256(model.serverSha256());
    setVersion(model.serverVersion());
}

// Always returns false, so that a check can store its reason and leave in one statement.
bool CPackageCheck::fail(const QString& message)
{
    m_error = message;
    return false;
}

bool CPackageCheck::verify(const QString& package)
{
    m_verified = false;
    m_notice.clear();
    m_error.clear();
    if (!m_cryptoReady)
        return fail(QStringLiteral("The crypto library cannot start!"));
    const bool ok = [&] {
        const QString invalid = QStringLiteral("Update package signature is invalid!");
        QByteArray key;
        QByteArray signature;
        // A key element that is there but unusable must not turn into "no key".
        if (m_keyConfigured && !decodeBase64(m_publicKey, crypto_sign_PUBLICKEYBYTES, &key))
            return fail(invalid);
        if (m_keyConfigured && m_signature.isEmpty())
            return fail(QStringLiteral("Update package signature is missing!"));
        if (m_keyConfigured && !decodeBase64(m_signature, crypto_sign_BYTES, &signature))
            return fail(invalid);
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
        if (!m_sha256.isEmpty() && !hex.match(m_sha256).hasMatch())
            return fail(QStringLiteral("Update package SHA-256 is malformed!"));

        QString actual;
        if (!QFileInfo(package).isFile() || !hashFile(package, &actual))
            return fail(QStringLiteral("Update package '%1' cannot be read!").arg(package));
        if (!m_sha256.isEmpty() && actual != m_sha256)
            return fail(QStringLiteral("Update package SHA-256 mismatch!"));
        if (!m_keyConfigured) {
            m_notice = QStringLiteral("Update package '%1' was not verified: no public key is configured")
                           .arg(QFileInfo(package).fileName());
            return true;
        }
        const QByteArray text = statement(actual, m_version, QSysInfo::productType());
        if (text.isEmpty() ||
            crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                        reinterpret_cast<const unsigned char*>(text.constData()),
                                        quint64(text.size()),
                                        reinterpret_cast<const unsigned char*>(key.constData())) != 0)
            return fail(invalid);
        m_verified = true;
        return true;
    }();
    if (!ok)
        QFile::remove(package);
    return ok;
}

QString CPackageCheck::fileSha256(const QString& path)
{
    QString hex;
    if (sodium_init() < 0 || !hashFile(path, &hex))
        return QString();
    return hex;
}

QByteArray CPackageCheck::statement(const QString& sha256Hex, const QString& version, const QString& os)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    const QString v = version.trimmed();
    const QString system = os.trimmed().toLower();
    // One line each: a line break inside a value would let one statement read as another.
    if (!hex.match(sha256Hex).hasMatch() || v.isEmpty() || system.isEmpty() || CPathGuard::hasControl(v) ||
        CPathGuard::hasControl(system))
        return QByteArray();
    return "tessaro-update-statement-1\nsha256 " + sha256Hex.toLatin1() + "\nversion " + v.toUtf8() +
           "\nos " + system.toUtf8() + "\n";
}

QByteArray CPackageCheck::signFile(const QString& path, const QString& version, const QString& os,
                                   const QByteArray& secretKey)
{
    QString hex;
    if (sodium_init() < 0 || secretKey.size() != crypto_sign_SECRETKEYBYTES || !hashFile(path, &hex))
        return QByteArray();
    const QByteArray text = statement(hex, version, os);
    if (text.isEmpty())
        return QByteArray();
    QByteArray signature(crypto_sign_BYTES, '\0');
    if (crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(text.constData()), quint64(text.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData())) != 0)
        return QByteArray();
    return signature;
}

bool CPackageCheck::isSafeRelativePath(const QString& path, QString* reason)
{
    // An empty text from the guard means that it found no problem.
    const QString why = CPathGuard::relativeProblem(path);
    if (reason)
        *reason = why;
    return why.isEmpty();
}

bool CPackageCheck::parseListing(const QString& output, QList<Entry>* entries)
{
    entries->clear();
    const QStringList lines = output.split(QLatin1Char('\n'));
    int i = 0;
    while (i < lines.size() && lines.at(i).trimmed() != QLatin1String("----------"))
        ++i;
    if (i == lines.size())
        return false;
    Entry current;
    bool open = false;
    auto close = [&] {
        if (open)
            entries->append(current);
        current = Entry();
        open = false;
    };
    for (++i; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty()) {
            close();
            continue;
        }
        const int eq = line.indexOf(QLatin1String(" = "));
        const QString key = eq < 0 ? line.trimmed() : line.left(eq).trimmed();
        const QString value = eq < 0 ? QString() : line.mid(eq + 3);
        if (key == QLatin1String("Path")) {
            close();
            current.path = value;
            open = true;
            continue;
        }
        if (!open) {
            // Lines after the table (warnings, totals) carry no entry.
            continue;
        }
        if (eq < 0) {
            // A name with a line break would shift every field after it: treat it as unsafe.
            current.isSpecial = true;
            continue;
        }
        if (key == QLatin1String("Size")) {
            bool ok = false;
            const quint64 size = value.trimmed().toULongLong(&ok);
            current.size = ok ? size : 0;
        } else if (key == QLatin1String("Folder")) {
            current.isDir = value == QLatin1String("+");
        } else if (key == QLatin1String("Link") || key.endsWith(QLatin1String(" Link"))) {
            // "Symbolic Link", "Hard Link", "Link" name a target: any target makes it a link.
            // "Links" (cpio, disk images, wim) is the hard-link count and says nothing.
            if (!value.trimmed().isEmpty())
                current.isLink = true;
        } else if (key == QLatin1String("Attributes") || key == QLatin1String("Mode")) {
            // "D drwxr-xr-x", "A -rw-r--r--", "lrwxrwxrwx": the POSIX type letter when there is one.
            static const QRegularExpression mode(
                QStringLiteral("(?:^|\\s)([-dlcbps])[-rwxsStT]{9}(?:\\s|$)"));
            const auto match = mode.match(value);
            if (value.startsWith(QLatin1Char('D')))
                current.isDir = true;
            if (match.hasMatch()) {
                const QChar type = match.captured(1).at(0);
                if (type == QLatin1Char('l'))
                    current.isLink = true;
                else if (type == QLatin1Char('d'))
                    current.isDir = true;
                else if (type != QLatin1Char('-'))
                    current.isSpecial = true;
            }
        }
    }
    close();
    return true;
}

quint64 CPackageCheck::unpackedSize(const QList<Entry>& entries)
{
    quint64 total = 0;
    for (const Entry& entry : entries)
        total = CDiskSpace::add(total, entry.size);
    return total;
}

QString CPackageCheck::entryProblem(const Entry& entry)
{
    // Kind comes before path, so a link with a bad path is reported as a link.
    if (entry.isLink)
        return QStringLiteral("link");
    if (entry.isSpecial)
        return QStringLiteral("not a plain file or folder");
    QString reason;
    if (!isSafeRelativePath(entry.path, &reason))
        return reason;
    return QString();
}

bool CPackageCheck::listArchive(const QString& archive, QList<Entry>* entries)
{
    // The technical listing names every entry's kind; the wrapper's plain listing does not.
    QByteArray output;
    int exitCode = RunNoExitCode;
    // The "--" ends the switches, so an archive name that starts with "-" is still taken as a
    // name.
    const int result = runProcess(
        m_sevenZip, {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("--"), archive},
        [&output](const QByteArray& chunk) {
            output += chunk;
            return true;
        },
        &exitCode);
    // A failed run, a non-zero exit code and unreadable output all refuse the package, so nothing
    // is extracted on a partial listing.
    if (result != RUN_OK || exitCode != 0 || !parseListing(QString::fromUtf8(output), entries))
        return fail(QStringLiteral("Fail to list update package '%1'!").arg(archive));
    return true;
}

// Looks at what is really on disk after extraction, because the listing only tells what the
// archive claims to hold.
bool CPackageCheck::checkTree(const QString& root)
{
    // The root may itself be reached through a link, so both sides of the comparison below are
    // made canonical.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    // Hidden and System bring in dot files, broken links and special files that would otherwise go
    // unchecked. Links are not descended into.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // lstat() describes the link itself, where stat() would describe its target and hide it.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return fail(QStringLiteral("Update package entry '%1' vanished while checked!").arg(path));
        const QString rel = QDir(root).relativeFilePath(path);
        if (S_ISLNK(st.st_mode))
            return fail(QStringLiteral("Update package entry '%1' is refused: link!").arg(rel));
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return fail(
                QStringLiteral("Update package entry '%1' is refused: not a plain file or folder!").arg(rel));
        const QString real = QFileInfo(path).canonicalFilePath();
        // The added slash matters: for the root "/w/out", the path "/w/out2/x" would pass a plain
        // prefix test. An entry that no longer resolves gives an empty path and is refused too.
        if (!real.startsWith(canonicalRoot + QLatin1Char('/')))
            return fail(QStringLiteral("Update package entry '%1' lies outside '%2'!").arg(rel, root));
    }
    return true;
}

bool CPackageCheck::unpack(const QString& archive, const QString& outDir)
{
    m_error.clear();
    const bool ok = [&] {
        if (!QFileInfo(archive).isFile())
            return fail(QStringLiteral("Update package '%1' not found!").arg(archive));
        if (!QDir().mkpath(outDir))
            return fail(QStringLiteral("make dir of %1 fail").arg(outDir));

        QList<Entry> entries;
        if (!listArchive(archive, &entries))
            return false;
        for (const Entry& entry : qAsConst(entries)) {
            const QString problem = entryProblem(entry);
            if (!problem.isEmpty())
                return fail(
                    QStringLiteral("Update package entry '%1' is refused: %2!").arg(entry.path, problem));
        }

        // A few megabytes may unpack to gigabytes: what the listing adds up to must fit.
        const quint64 size = unpackedSize(entries);
        const QString shortage = CDiskSpace::shortage(size, outDir, m_freeSpace);
        if (!shortage.isEmpty())
            return fail(QStringLiteral("Update package '%1' is refused: it unpacks to %2, but %3!")
                            .arg(QFileInfo(archive).fileName(), CDiskSpace::sizeText(size), shortage));

        // A fresh, empty, private folder beside the target: 7z writes nowhere else.
        QTemporaryDir staging(QDir(outDir).filePath(QStringLiteral(".unpack-XXXXXX")));
        if (!staging.isValid())
            return fail(QStringLiteral("make dir of %1 fail").arg(outDir));
        C7zHelp sevenZip(m_sevenZip.toLocal8Bit().constData());
        const bool extracted = sevenZip.extract(QFile::encodeName(archive).constData(), nullptr,
                                                QFile::encodeName(staging.path()).constData());
        if (!extracted)
            return fail(QStringLiteral("Fail to decopress '%1' to '%2'!").arg(archive, outDir));
        if (!checkTree(staging.path()))
            return false;

        // What each checked folder holds, for the updater to hold the tree against later.
        const QStringList top =
            QDir(staging.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QMap<QString, CPackageManifest> manifests;
        for (const QString& name : top) {
            if (!QFileInfo(staging.filePath(name)).isDir())
                continue;
            const QString manifestName = QFileInfo(CPackageManifest::pathFor(name)).fileName();
            if (top.contains(manifestName))
                return fail(
                    QStringLiteral("Update package entry '%1' is refused: it takes the name of the manifest "
                                   "of '%2'!")
                        .arg(manifestName, name));
            QString why;
            if (!manifests[name].build(staging.filePath(name), &why))
                return fail(QStringLiteral("Update package entry '%1' is refused: %2!").arg(name, why));
        }

        // Move the checked result into place; a previous unpack of the same names gives way.
        const QString archiveName = QFileInfo(archive).absoluteFilePath();
        QStringList moved;
        auto undo = [&moved] {
            for (const QString& done : qAsConst(moved))
                removeEntry(done);
        };
        for (const QString& name : top) {
            const QString target = QDir(outDir).absoluteFilePath(name);
            bool placed = target != archiveName;
            if (placed && (QFileInfo::exists(target) || QFileInfo(target).isSymLink()))
                placed = removeEntry(target);
            placed = placed && QDir().rename(staging.filePath(name), target);
            if (!placed) {
                undo();
                return fail(QStringLiteral("Fail to decopress '%1' to '%2'!").arg(archive, outDir));
            }
            moved << target;
        }
        for (auto it = manifests.cbegin(); it != manifests.cend(); ++it) {
            const QString file = CPackageManifest::pathFor(QDir(outDir).absoluteFilePath(it.key()));
            QString why;
            if (!it->save(file, &why)) {
                undo();
                return fail(QStringLiteral("Fail to write the manifest of '%1': %2!").arg(it.key(), why));
            }
            moved << file;
        }
        return true;
    }();
    if (!ok)
        QFile::remove(archive);
    return ok;
}
