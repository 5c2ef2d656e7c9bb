#pragma once

// The one rule for paths that come from outside (the server's app.xml, archive entries, the
// package target): no NUL, not absolute (nor a drive letter), no ".." component, and, for a path
// below a root, inside that root with no link on the way.
//
// Threading: no state; any thread.

#include <QString>

class CPathGuard
{
public:
    // Why a relative path from outside cannot be used ("empty", "NUL character", "absolute path",
    // "'..' component"); empty when it can.
    static QString relativeProblem(const QString& path);
    // Like relativeProblem, but an empty text is allowed (an optional path part).
    static QString partProblem(const QString& part);
    // Why path may not be written below root: a relativeProblem of the part below root, a place
    // outside root, or a link between root and path. Empty when it may.
    static QString belowProblem(const QString& path, const QString& root);
    // True when path is folder itself or lies below it, both resolved through links (the path
    // need not exist yet).
    static bool isInside(const QString& path, const QString& folder);
};
