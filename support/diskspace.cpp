/*
 * Tells whether a write fits on a file system while part of it stays free. shortage takes the free
 * space from the probe or from available, sets aside what reserve asks for, and words the refusal
 * with sizeText.
 */
#include "support/diskspace.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <limits>

qint64 CDiskSpace::available(const QString& path)
{
    // The folder may not exist yet: its file system is that of the nearest one that does.
    QString dir = QFileInfo(path).absoluteFilePath();
    // With only /opt present, /opt/app/new climbs to /opt; the root ends the loop.
    while (!QFileInfo(dir).isDir() && dir != QDir::rootPath())
        dir = QFileInfo(dir).path();
    const QStorageInfo storage(dir);
    if (!storage.isValid() || !storage.isReady())
        return -1;
    return storage.bytesAvailable();
}

qint64 CDiskSpace::reserve(qint64 available)
{
    // 500 MiB free keeps 100 MiB, 2000 MiB free keeps 200 MiB.
    return qMax(MinimumReserve, available / 10);
}

QString CDiskSpace::shortage(quint64 needed, const QString& dir, const Probe& probe)
{
    const qint64 free = probe ? probe(dir) : available(dir);
    if (free < 0)
        return QString();
    const qint64 keep = reserve(free);
    // Testing free > keep first keeps the difference positive; a negative one would turn huge as
    // quint64.
    if (free > keep && needed <= quint64(free - keep))
        return QString();
    return QStringLiteral("the file system of '%1' has %2 free, and %3 of that must stay free")
        .arg(dir, sizeText(quint64(free)), sizeText(quint64(keep)));
}

QString CDiskSpace::sizeText(quint64 bytes)
{
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = double(bytes);
    int unit = -1;
    // 1536 bytes give 1.5 with unit 0, "KiB".
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    const QString size = unit < 0
                             ? QStringLiteral("%1 bytes").arg(bytes)
                             : QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
    return unit < 0 ? size : QStringLiteral("%1 (%2 bytes)").arg(size).arg(bytes);
}

quint64 CDiskSpace::add(quint64 a, quint64 b)
{
    return b > std::numeric_limits<quint64>::max() - a ? std::numeric_limits<quint64>::max() : a + b;
}
