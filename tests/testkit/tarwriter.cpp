/*
 * Builds a ustar archive in memory, entry by entry in the order of the calls. The public add
 * functions differ in the type byte and the fields they fill; addEntry() lays out the header and
 * content. Names go in unchecked. data() puts the end marker on a copy, so more entries may
 * follow.
 */
#include "tests/testkit/tarwriter.h"

#include <QFile>

#include <cstring>

namespace {

// Zero-padded octal digits and a NUL: 0644 in a field of 8 becomes "0000644". The value must fit
// in width - 1 digits, as only that many are copied.
void putOctal(char* field, int width, qint64 value)
{
    const QByteArray text = QByteArray::number(value, 8).rightJustified(width - 1, '0');
    memcpy(field, text.constData(), size_t(width - 1));
    field[width - 1] = '\0';
}

} // namespace

void CTarWriter::addEntry(const QByteArray& name, char type, const QByteArray& content,
                          const QByteArray& link, int mode)
{
    char header[512];
    memset(header, 0, sizeof(header));
    // Longer names are cut at 100 bytes; one of exactly 100 has no NUL, which ustar allows.
    memcpy(header, name.constData(), size_t(qMin(name.size(), 100)));
    putOctal(header + 100, 8, mode);
    putOctal(header + 108, 8, 0);
    putOctal(header + 116, 8, 0);
    putOctal(header + 124, 12, content.size());
    putOctal(header + 136, 12, 1700000000);
    header[156] = type;
    memcpy(header + 157, link.constData(), size_t(qMin(link.size(), 100)));
    memcpy(header + 257, "ustar", 6);
    memcpy(header + 263, "00", 2);
    // The checksum counts its own field as blanks, so it comes after the other fields are filled.
    memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header)
        sum += c;
    // Six digits, a NUL and then a blank. The largest possible sum, 512 * 255, still fits.
    putOctal(header + 148, 7, sum);
    header[155] = ' ';
    m_data.append(header, sizeof(header));
    m_data.append(content);
    // Pads to a full block: 700 bytes get 324 zeros, 1024 bytes get none.
    m_data.append(QByteArray((512 - content.size() % 512) % 512, '\0'));
}

void CTarWriter::addFile(const QByteArray& name, const QByteArray& content, int mode)
{
    addEntry(name, '0', content, QByteArray(), mode);
}

void CTarWriter::addDir(const QByteArray& name, int mode)
{
    addEntry(name, '5', QByteArray(), QByteArray(), mode);
}

void CTarWriter::addSymlink(const QByteArray& name, const QByteArray& target)
{
    addEntry(name, '2', QByteArray(), target, 0777);
}

void CTarWriter::addHardlink(const QByteArray& name, const QByteArray& target)
{
    addEntry(name, '1', QByteArray(), target, 0644);
}

void CTarWriter::addFifo(const QByteArray& name)
{
    addEntry(name, '6', QByteArray(), QByteArray(), 0644);
}

QByteArray CTarWriter::data() const
{
    // Two zero blocks mark the end of a tar archive.
    return m_data + QByteArray(1024, '\0');
}

bool CTarWriter::save(const QString& path) const
{
    QFile file(path);
    const QByteArray bytes = data();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
