/*
 * Writes a shell script into a folder, creating the folder first; a failure to make the folder,
 * open the file or set its permissions gives an empty path.
 */
#include "tests/testkit/fakeprogram.h"

#include <QDir>
#include <QFile>

namespace TestKit {

QString writeScript(const QString& dir, const QString& name, const QByteArray& body)
{
    if (!QDir().mkpath(dir))
        return QString();
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write("#!/bin/sh\n" + body + '\n');
    // Closing flushes the buffered text, so the script is complete before its path is returned.
    file.close();
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                             QFileDevice::ReadGroup | QFileDevice::ExeGroup))
        return QString();
    return path;
}

} // namespace TestKit
