#pragma once

// The one rule by which two version texts are ordered: the Setting page offers Update, and the
// download worker accepts a package, only for a server version this rule finds newer.
//
// A version is a run of whole numbers separated by dots at the start of the (trimmed) text,
// compared number by number, missing numbers counting as 0: "1.10" is newer than "1.9", "1.0.0"
// is the same as "1.0", numbers of any length are compared exactly. Anything behind the numbers
// marks a pre-release of them (one leading "-", "_", "." or "~" is dropped): it ranks below the
// same numbers without it, so 1.0-rc1 < 1.0 < 1.1beta < 1.1. Two pre-releases of the same
// numbers compare their suffixes without regard to case, digit runs as numbers: alpha < beta <
// rc1 < rc2 < rc10. A text that does not start with a digit ("", "latest", "v1.2", "-1.0") is no
// version: it ranks below every version and is never newer than anything.
//
// Threading: stateless; any thread.

class QString;

class CVersionRule
{
public:
    static bool isVersion(const QString& text);
    // Negative, 0 or positive as a is older than, the same as or newer than b.
    static int compare(const QString& a, const QString& b);
    // Whether offered is a version and newer than installed.
    static bool isNewer(const QString& offered, const QString& installed);
};
