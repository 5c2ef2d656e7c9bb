#include "core/pathguard.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Windows paths ignore letter case; Linux paths do not.
#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity PathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity PathCase = Qt::CaseSensitive;
#endif

bool isAbsolute(const QString& path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    return path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
           drive.match(path).hasMatch();
}

bool hasDotDot(const QString& path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return path.split(separators).contains(QStringLiteral(".."));
}

} // namespace

QString CPathGuard::partProblem(const QString& part)
{
    if (part.contains(QChar(0)))
        return QStringLiteral("NUL character");
    if (isAbsolute(part))
        return QStringLiteral("absolute path");
    if (hasDotDot(part))
        return QStringLiteral("'..' component");
    return QString();
}

QString CPathGuard::relativeProblem(const QString& path)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("empty");
    return partProblem(path);
}

QString CPathGuard::belowProblem(const QString& path, const QString& root)
{
    if (path.contains(QChar(0)))
        return QStringLiteral("NUL character");
    if (hasDotDot(QDir::fromNativeSeparators(path)))
        return QStringLiteral("'..' component");
    const QString top = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString full = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (full != top && !full.startsWith(top + QLatin1Char('/'), PathCase))
        return QStringLiteral("it lies outside %1").arg(top);
    QString walk = top;
    const QStringList below = full.mid(top.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : below) {
        walk += QLatin1Char('/') + part;
        if (QFileInfo(walk).isSymLink())
            return QStringLiteral("%1 is a link").arg(walk);
    }
    return QString();
}

bool CPathGuard::isInside(const QString& path, const QString& folder)
{
    const QString f = QFileInfo(folder).canonicalFilePath();
    QString p = QFileInfo(path).absoluteFilePath();
    // The path may not exist yet: resolve its nearest existing ancestor.
    QString tail;
    while (!QFileInfo::exists(p) && p != QDir::rootPath()) {
        tail = QFileInfo(p).fileName() + (tail.isEmpty() ? QString() : QStringLiteral("/") + tail);
        p = QFileInfo(p).path();
    }
    QString resolved = QFileInfo(p).canonicalFilePath();
    if (!tail.isEmpty())
        resolved = QDir::cleanPath(resolved + QStringLiteral("/") + tail);
    if (f.isEmpty() || resolved.isEmpty())
        return false;
    return resolved.compare(f, PathCase) == 0 || resolved.startsWith(f + QStringLiteral("/"), PathCase);
}
