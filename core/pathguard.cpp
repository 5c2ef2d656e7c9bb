#include "core/pathguard.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

bool isAbsolute(const QString& path)
{
    // Tested on every platform, so "C:x" and "\x" are refused on Linux too.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    return path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
           drive.match(path).hasMatch();
}

bool hasDotDot(const QString& path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Compares whole components: "a/../b" and "a\..\b" match, "a..b" does not.
    return path.split(separators).contains(QStringLiteral(".."));
}

} // namespace

QString CPathGuard::partProblem(const QString& part)
{
    // NUL is itself a control character, so it must be tested first to get its own reason.
    if (part.contains(QChar(0)))
        return QStringLiteral("NUL character");
    if (CPathGuard::hasControl(part))
        return QStringLiteral("control character");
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
    if (CPathGuard::hasControl(path))
        return QStringLiteral("control character");
    if (hasDotDot(QDir::fromNativeSeparators(path)))
        return QStringLiteral("'..' component");
    const QString top = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString full = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The added slash stops a mere common beginning: for root "/work", "/work/a" passes but
    // "/work2/a" does not.
    if (full != top && !full.startsWith(top + QLatin1Char('/'), CPathGuard::PathCase))
        return QStringLiteral("it lies outside %1").arg(top);
    // The comparison above is textual, so links need this walk. For "/work/a/b" it tests "/work/a"
    // and "/work/a/b", but not the root itself. Parts that do not exist yet pass.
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
    return resolved.compare(f, CPathGuard::PathCase) == 0 ||
           resolved.startsWith(f + QStringLiteral("/"), CPathGuard::PathCase);
}

// A line break or other control character never belongs in a name from outside: split, logged
// or shown, it changes what the name says.
bool CPathGuard::hasControl(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

QString CPathGuard::printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
