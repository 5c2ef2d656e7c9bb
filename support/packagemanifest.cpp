/*
 * Lists the folders and files below a tree with their sizes and hashes, and writes that list to a
 * text file or reads it back. build and load both replace the contents of m_entries, keyed by
 * relative path, and save writes them out. Both pass each path through isPlainPath, so a name that
 * would break the line format is refused while building. Failures return false and write to
 * *error, which must not be null.
 */
#include "support/packagemanifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

namespace {

const QByteArray Header = QByteArrayLiteral("tessaro-manifest 1");

bool isHex64(const QByteArray& text)
{
    // 32 hash bytes make 64 digits. Uppercase is refused, so equal hashes are also equal as bytes
    // to what fileSha256 returns.
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

bool CPackageManifest::isPlainPath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)) ||
        path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
        return false;
    // split keeps empty parts, so "a//b" and "a/" fail on one. Refusing ".." keeps a path from
    // climbing out of the tree, while a name such as "..b" passes.
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

QString CPackageManifest::pathFor(const QString& tree)
{
    // cleanPath drops a trailing slash: "/x/pkg/" gives "/x/pkg.manifest", beside the tree and not
    // inside it.
    return QDir::cleanPath(tree) + QStringLiteral(".manifest");
}

QByteArray CPackageManifest::fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // An empty file still has a 64-digit hash, so an empty result can only mean failure.
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return QByteArray();
    return hash.result().toHex();
}

bool CPackageManifest::build(const QString& tree, QString* error)
{
    m_entries.clear();
    // Hidden and System bring in dot files, special files and broken links, so that the check
    // below can refuse what is not allowed instead of missing it. Links to folders are not
    // followed.
    QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(tree).relativeFilePath(path);
        struct stat st;
        // lstat looks at the link itself; stat would report its target and let the link pass as a
        // plain file.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !isPlainPath(rel) ||
            !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
            *error = QStringLiteral("'%1' is not a plain file or folder").arg(rel);
            return false;
        }
        Entry entry;
        entry.isDir = S_ISDIR(st.st_mode);
        if (!entry.isDir) {
            entry.size = qint64(st.st_size);
            entry.sha256 = fileSha256(path);
            if (entry.sha256.isEmpty()) {
                *error = QStringLiteral("'%1' cannot be read").arg(rel);
                return false;
            }
        }
        m_entries.insert(rel, entry);
    }
    return true;
}

bool CPackageManifest::save(const QString& file, QString* error) const
{
    QByteArray text = Header + '\n';
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->isDir)
            text += "d " + it.key().toUtf8() + '\n';
        else
            text += "f " + QByteArray::number(it->size) + ' ' + it->sha256 + ' ' + it.key().toUtf8() + '\n';
    }
    // The target is replaced only by commit, so a failed open or write leaves an earlier manifest
    // as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        *error = QStringLiteral("cannot write '%1': %2").arg(file, out.errorString());
        return false;
    }
    return true;
}

bool CPackageManifest::load(const QString& file, QString* error)
{
    m_entries.clear();
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("'%1' cannot be read: %2").arg(file, in.errorString());
        return false;
    }
    const QByteArray text = in.readAll();
    const QList<QByteArray> lines = text.split('\n');
    // A last line without its line break was cut short: the whole file is suspect.
    if (in.error() != QFileDevice::NoError || lines.size() < 2 || lines.first() != Header ||
        !lines.last().isEmpty()) {
        *error = QStringLiteral("'%1' is not a package manifest").arg(file);
        return false;
    }
    // The first element is the header and the last the empty piece after the final line break; a
    // header alone is a valid, empty list.
    for (int i = 1; i < lines.size() - 1; ++i) {
        const QByteArray& line = lines.at(i);
        Entry entry;
        QString path;
        bool ok = false;
        if (line.startsWith("d ")) {
            entry.isDir = true;
            path = QString::fromUtf8(line.mid(2));
            ok = true;
        } else if (line.startsWith("f ")) {
            // With "f 5 ", 64 digits and " a b", sizeEnd is 3, hashEnd is 68 and the path is "a b"
            // from 69 on. A missing blank leaves ok false.
            const int sizeEnd = line.indexOf(' ', 2);
            const int hashEnd = sizeEnd < 0 ? -1 : line.indexOf(' ', sizeEnd + 1);
            if (hashEnd > 0) {
                entry.size = line.mid(2, sizeEnd - 2).toLongLong(&ok);
                entry.sha256 = line.mid(sizeEnd + 1, hashEnd - sizeEnd - 1);
                ok = ok && entry.size >= 0 && isHex64(entry.sha256);
                path = QString::fromUtf8(line.mid(hashEnd + 1));
            }
        }
        // A repeated path is refused because insert would silently replace the first entry.
        // Clearing the map keeps a half-read list from being used.
        if (!ok || !isPlainPath(path) || m_entries.contains(path)) {
            *error = QStringLiteral("'%1' line %2 is malformed").arg(file).arg(i + 1);
            m_entries.clear();
            return false;
        }
        m_entries.insert(path, entry);
    }
    return true;
}
