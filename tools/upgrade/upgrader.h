#pragma once

#include "support/diskspace.h"
#include "support/packagemanifest.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CUpgradeJournal;
class CUpgradeLock;
class QFile;

// Installs an unpacked update package over the application folder, after the application has
// quit, and starts the application again.
//
// One updater at a time: the run holds CUpgradeLock in the work folder from its start to its
// end; a second one stops at once, changes nothing and starts nothing.
//
// Only the tree the package check saw is installed: the package folder must match its manifest
// ("<package folder>.manifest", CPackageManifest) entry for entry, and every file is hashed as
// it is copied; any difference installs nothing.
//
// The copy never follows links and never writes outside the application folder: a link or a
// special file in the package refuses the package, a link in the application folder where the
// package has a folder refuses it too, and a link where the package has a file is replaced as
// the link itself. It is all or nothing: every new file is first written beside its target
// under a temporary name; only when all are written are the targets swapped in by rename,
// keeping each replaced file as a backup until the end. Any failure puts back what was there.
// The new files sit beside the old ones until the end, so the application folder's file system
// must take the whole package with room to spare (CDiskSpace), or nothing is installed.
// A journal (CUpgradeJournal) records the renames, so an install cut short by a kill or a power
// loss is finished or undone by the next run, which recovers before it installs.
//
// Threading: single-threaded; everything runs on the calling thread (the program's main thread).
class CUpgrader
{
public:
    CUpgrader(const QString& packageDir, const QString& appDir, const QString& appName);
    ~CUpgrader();

    // How long to wait for the application to quit, and how often to look.
    void setWaitTimeout(int ms) { m_waitTimeout = ms; }
    void setPollInterval(int ms) { m_pollInterval = ms; }
    // The work folder the log goes into; default "<temporary folder>/<appName>-<uid>".
    void setWorkDir(const QString& dir) { m_workDir = dir; }
    // Test seam: called before each file is written ("stage") and swapped in ("commit") with
    // its path relative to the application folder; returning false makes that step fail.
    void setFaultHook(std::function<bool(const QString& step, const QString& path)> hook)
    {
        m_faultHook = std::move(hook);
    }

    // Test seam: where install() learns the application folder's free space; default
    // CDiskSpace::available.
    void setFreeSpaceProbe(CDiskSpace::Probe probe) { m_freeSpace = std::move(probe); }

    // Test seam for crash tests: the process kills itself (SIGKILL) right after its n-th change
    // to the application folder; 0 never.
    void setCrashAfterStep(int n) { m_crashAfterStep = n; }

    // The whole run: lock, check the arguments, wait, recover, install, restart. Returns the exit code:
    // 0 installed and restarted, 1 not installed (the application folder is unchanged). Once
    // the application has quit it is started again, also when nothing could be installed; only
    // an updater that finds another one running stops at once and starts nothing.
    int run();

    // The application folder exists and the name is a plain file name.
    bool checkApplication();
    // The package folder exists and neither folder lies inside the other.
    bool checkPackage();
    bool waitForExit();
    // Finishes or undoes an earlier install that was cut short; the lock must be held.
    bool recover();
    bool install();
    bool restart();

    QString logPath() const { return m_logPath; }
    QStringList logLines() const { return m_lines; }

    // Whether a process of this user runs the executable at `path` (looked up in /proc).
    static bool isRunning(const QString& path);
    // The work folder as the application names it.
    static QString defaultWorkDir(const QString& appName);

private:
    struct Item;
    void log(const QString& line);
    QString usableWorkDir();
    void openLog();
    bool loadManifest();
    bool plan(const QString& rel, QList<Item>* items);
    bool undo(CUpgradeJournal& journal);
    bool fault(const char* step, const QString& rel);
    void step();

    QString m_packageDir;
    QString m_manifestPath;
    CPackageManifest m_manifest;
    QSet<QString> m_seen;
    QString m_appDir;
    QString m_appName;
    QString m_workDir;
    QString m_logPath;
    QStringList m_lines;
    QFile* m_logFile = nullptr;
    int m_waitTimeout = 30000;
    int m_pollInterval = 100;
    int m_crashAfterStep = 0;
    int m_steps = 0;
    std::unique_ptr<CUpgradeLock> m_lock;
    std::function<bool(const QString&, const QString&)> m_faultHook;
    CDiskSpace::Probe m_freeSpace;
};
