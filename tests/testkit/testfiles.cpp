/*
 * Reads and writes whole files, with failure shown by the result: read() gives an empty array, as
 * it does for an empty file.
 */
#include "tests/testkit/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

QByteArray CTestFiles::read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool CTestFiles::write(const QString& path, const QByteArray& content, int mode)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    // A negative mode keeps the permissions from creation; chmod() ignores the umask.
    return mode < 0 || ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}
