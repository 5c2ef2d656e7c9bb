#pragma once

// The run logs in the work folder: "run-<yyyy-MM-dd-hh-mm-ss>.log" named after the time of exit,
// with "-2", "-3", ... added when a run in the same second took the name. Only the KeepCount most
// recent run logs stay; older ones are removed at start and when a new one is written.
//
// Threading: any thread; two processes writing at once still get different files (each is
// created exclusively).

#include <QDateTime>
#include <QString>
#include <QStringList>

class CRunLogs
{
public:
    static constexpr int KeepCount = 50;

    // Writes the log (CLog) into a new run log in workDir, then removes the oldest ones beyond
    // KeepCount. Returns the file written, or "" when none could be made.
    static QString write(const QString& workDir, const QDateTime& time = QDateTime::currentDateTime());
    // Removes the oldest run logs in workDir beyond keep (regular files with a run-log name only).
    static void prune(const QString& workDir, int keep = KeepCount);
    // The run logs in workDir, oldest first (by the time in the name, then by the suffix).
    static QStringList list(const QString& workDir);
    // The name of the attempt'th run log of a second: attempt 1 has no suffix.
    static QString fileName(const QDateTime& time, int attempt);
};
