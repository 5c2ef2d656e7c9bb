#pragma once

#include <QString>

#include <functional>

// How much an update may write to a file system: it must leave at least 100 MiB, or a tenth of
// what was free, whichever is more. The free space is measured (what this user may still write),
// never assumed.
//
// Threading: no state; any thread (a probe set by a caller is that caller's to share).
class CDiskSpace
{
public:
    // Where the free space of a path comes from (a test may fake it); -1 for "cannot be told".
    using Probe = std::function<qint64(const QString& path)>;
    // Bytes this user may still write on the file system of path (its nearest existing folder);
    // -1 when that cannot be told.
    static qint64 available(const QString& path);

    static constexpr qint64 MinimumReserve = qint64(100) << 20;
    // What must stay free of `available` bytes.
    static qint64 reserve(qint64 available);

    // Why `needed` bytes cannot be written below dir ("the file system of '<dir>' has ... free, and
    // ... of that must stay free"), the free space from probe, or from available() without one;
    // empty when they fit or the free space cannot be told.
    static QString shortage(quint64 needed, const QString& dir, const Probe& probe = Probe());

    // A size for a log line: "10.0 GiB (10737418240 bytes)".
    static QString sizeText(quint64 bytes);
    // a + b, kept at the largest value instead of wrapping.
    static quint64 add(quint64 a, quint64 b);
};
