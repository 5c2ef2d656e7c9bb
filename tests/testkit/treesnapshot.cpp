/*
 * Walks a folder tree with QDirIterator and turns each entry into a line of text, keyed by its
 * path relative to the root, so that two snapshots can be compared as maps. The same walk, with
 * the same filters, also serves the search by file name prefix.
 */
#include "tests/testkit/treesnapshot.h"

#include "tests/testkit/testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

QMap<QString, QString> CTreeSnapshot::take(const QString& root)
{
    QMap<QString, QString> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        struct stat st;
        // lstat describes a link itself, where stat would describe its target. An entry that
        // cannot be examined stays in the map as "?".
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            tree.insert(rel, QStringLiteral("?"));
            continue;
        }
        // Drops the file type bits and keeps the permission, setuid, setgid and sticky bits:
        // 0100644 becomes "644".
        const QString mode = QString::number(st.st_mode & 07777, 8);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof(target));
            // readlink adds no terminating zero, so the length comes from n; a failure (-1) is
            // recorded as an empty target.
            tree.insert(rel, QStringLiteral("link -> ") +
                                 QFile::decodeName(QByteArray(target, int(qMax<ssize_t>(n, 0)))));
        } else if (S_ISDIR(st.st_mode)) {
            tree.insert(rel, QStringLiteral("dir ") + mode);
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            // Hex keeps binary content exact in a string: a file holding "hi" gives "file 644
            // 6869".
            tree.insert(rel,
                        QStringLiteral("file %1 %2").arg(mode, QString::fromUtf8(file.readAll().toHex())));
        }
    }
    return tree;
}

bool CTreeSnapshot::writeFile(const QString& path, const QByteArray& content, int mode)
{
    return CTestFiles::write(path, content, mode);
}

QStringList CTreeSnapshot::find(const QString& root, const QString& prefix)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(prefix))
            found << path;
    }
    return found;
}
