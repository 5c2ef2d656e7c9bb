#include "core/runlogs.h"

#include "core/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// More runs than this in one second do not happen; the bound only ends the search.
const int kMaxAttempts = 1000;

const QRegularExpression& namePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^run-(\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2})(?:-(\\d{1,9}))?\\.log$"));
    return pattern;
}

} // namespace

QString CRunLogs::fileName(const QDateTime& time, int attempt)
{
    const QString stamp = time.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
    if (attempt <= 1)
        return QStringLiteral("run-%1.log").arg(stamp);
    return QStringLiteral("run-%1-%2.log").arg(stamp).arg(attempt);
}

QString CRunLogs::write(const QString& workDir, const QDateTime& time)
{
    QString written;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const QString path = QDir::cleanPath(workDir + QLatin1Char('/') + fileName(time, attempt));
        QFile file(path);
        // NewOnly: an existing file, or a link put in its place, is never written through.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (CLog::writeTo(file) && file.flush())
                written = path;
            break;
        }
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
            break; // not a taken name: the folder cannot be written
    }
    prune(workDir);
    return written;
}

QStringList CRunLogs::list(const QString& workDir)
{
    struct Entry
    {
        QString stamp;
        int attempt;
        QString name;
    };
    QList<Entry> entries;
    const QFileInfoList files =
        QDir(workDir).entryInfoList({QStringLiteral("run-*.log")}, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& info : files) {
        const QRegularExpressionMatch m = namePattern().match(info.fileName());
        if (m.hasMatch())
            entries.append(
                {m.captured(1), m.captured(2).isEmpty() ? 1 : m.captured(2).toInt(), info.fileName()});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.attempt < b.attempt;
    });
    QStringList names;
    for (const Entry& e : qAsConst(entries))
        names << e.name;
    return names;
}

void CRunLogs::prune(const QString& workDir, int keep)
{
    const QStringList names = list(workDir);
    for (int i = 0; i < names.size() - qMax(0, keep); ++i)
        QFile::remove(QDir::cleanPath(workDir + QLatin1Char('/') + names.at(i)));
}
