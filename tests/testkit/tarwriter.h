#pragma once

#include <QByteArray>
#include <QString>

// Writes small ustar archives with whatever names and entry kinds a test needs, including
// the hostile ones ("../x", "/abs", links) that ordinary archivers refuse to make. 7z reads
// them whatever the file is called.
class CTarWriter
{
public:
    void addFile(const QByteArray& name, const QByteArray& content, int mode = 0644);
    void addDir(const QByteArray& name, int mode = 0755);
    void addSymlink(const QByteArray& name, const QByteArray& target);
    void addHardlink(const QByteArray& name, const QByteArray& target);
    void addFifo(const QByteArray& name);
    QByteArray data() const;
    bool save(const QString& path) const;

private:
    void addEntry(const QByteArray& name, char type, const QByteArray& content, const QByteArray& link,
                  int mode);
    QByteArray m_data;
};
