#pragma once

// The one rule for paths that come from outside (the server's app.xml, archive entries, the
// package target): no NUL or other control character, not absolute (nor a drive letter), no ".."
// component, and, for a path below a root, inside that root with no link on the way.
//
// Threading: no state; any thread.

#include <QString>

class CPathGuard
{
public:
    // Windows paths ignore letter case; Linux paths do not.
#ifdef Q_OS_WIN
    static constexpr Qt::CaseSensitivity PathCase = Qt::CaseInsensitive;
#else
    static constexpr Qt::CaseSensitivity PathCase = Qt::CaseSensitive;
#endif

    // Why a relative path from outside cannot be used ("empty", "NUL character", "control
    // character", "absolute path", "'..' component"); empty when it can.
    static QString relativeProblem(const QString& path);
    // Like relativeProblem, but an empty text is allowed (an optional path part).
    static QString partProblem(const QString& part);
    // Why path may not be written below root: a relativeProblem of the part below root, a place
    // outside root, or a link between root and path. Empty when it may.
    static QString belowProblem(const QString& path, const QString& root);
    // True when path is folder itself or lies below it, both resolved through links (the path
    // need not exist yet).
    static bool isInside(const QString& path, const QString& folder);
    // True when the text holds a control character (a line break, a tab, NUL, ...).
    static bool hasControl(const QString& text);
    // The text with its control characters escaped ("\n", "\x01"), fit for a log line.
    static QString printable(const QString& text);
};
