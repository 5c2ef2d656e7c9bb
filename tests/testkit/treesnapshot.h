#pragma once

#include <QMap>
#include <QString>

// A folder tree as plain text, for comparing "before" and "after" in tests: one entry per
// relative path, holding the kind, the permission bits and the content or link target.
// Links are recorded, never followed.
class CTreeSnapshot
{
public:
    static QMap<QString, QString> take(const QString& root);

    // CTestFiles::write with the permission bits always set.
    static bool writeFile(const QString& path, const QByteArray& content, int mode = 0644);
    // Every path below root whose file name starts with prefix.
    static QStringList find(const QString& root, const QString& prefix);
};
