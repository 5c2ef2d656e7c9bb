#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// What a checked update package tree holds, written beside it by the package check and checked
// by the updater before it installs anything, so that a tree changed or removed in between is
// never installed.
//
// The file is "<tree>.manifest" next to the folder "<tree>": UTF-8 text, one entry a line, each
// line ended by '\n':
//
//     tessaro-manifest 1
//     d <path>
//     f <size> <sha256> <path>
//
// "d" is a folder, "f" a regular file with its size in bytes and its SHA-256 in lowercase hex.
// <path> is relative to the tree, '/'-separated, and runs to the end of the line (it may hold
// blanks, never a line break). Every folder and file below the tree is listed once, in any
// order; the tree itself is not. Nothing else (links, devices, pipes) may be in the tree.
//
// Threading: no shared state; an object is used on one thread.
class CPackageManifest
{
public:
    struct Entry
    {
        bool isDir = false;
        qint64 size = 0;
        QByteArray sha256; // lowercase hex; empty for a folder
    };

    static QString pathFor(const QString& tree);

    // Lists and hashes the tree; false (with the reason) on a link, special file or read error.
    bool build(const QString& tree, QString* error);
    // Written under a temporary name and renamed into place.
    bool save(const QString& file, QString* error) const;
    // False (with the reason) when the file is missing or any line is malformed.
    bool load(const QString& file, QString* error);

    const QMap<QString, Entry>& entries() const { return m_entries; }
    void insert(const QString& path, const Entry& entry) { m_entries.insert(path, entry); }

    // A path as both lists hold them: relative, '/'-separated, no empty, "." or ".." part, no
    // NUL or line break.
    static bool isPlainPath(const QString& path);

    // Lowercase hex SHA-256 of a file; empty when it cannot be read.
    static QByteArray fileSha256(const QString& file);

private:
    QMap<QString, Entry> m_entries;
};
