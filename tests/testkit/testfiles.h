#pragma once

#include <QByteArray>
#include <QString>

// Reading and writing whole files in tests.
class CTestFiles
{
public:
    // The file's content; empty when it cannot be read.
    static QByteArray read(const QString& path);
    // Writes (or replaces) a file, creating its folders; true when all of it was written. A mode
    // of 0 or more sets the permission bits afterwards; a negative one leaves them as they are.
    static bool write(const QString& path, const QByteArray& content, int mode = -1);
};
