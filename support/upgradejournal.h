#pragma once

#include <QChar>
#include <QList>
#include <QString>

#include <functional>

// The updater's record of one install, kept in the application folder as ".upgrade-journal"
// from before its first change there until its last, so that an install cut short (killed,
// power lost) is finished or undone by the next updater or by the application at start-up.
// It lives in the application folder, not the work folder: it must survive a reboot and sit on
// the same file system as the files it names.
//
// Format: UTF-8 lines, each ended by '\n' (a last line without one was cut short and counts as
// not written):
//
//     tessaro-upgrade-journal 1
//     d <mode, octal> <path>                   a folder the install creates
//     f <0|1> <new name> <old name> <path>     a file the install writes; 1 when one was there
//     ...
//     commit                                   every new file is written: finish from here on
//     rollback                                 the updater gave up: undo
//
// <path> is relative to the application folder and runs to the end of the line; <new name> and
// <old name> are the file names, in the target's folder, of the new content before it is
// swapped in (".upgrade-new-...") and of the replaced file until the end (".upgrade-old-...").
//
// Recovery never follows a link and never touches a name outside the journal but the
// ".upgrade-*" leftovers, which it removes everywhere in the application folder.
//
// Threading: no shared state; use on one thread. recover() takes the updater's lock, so it never
// runs while an updater works on the folder.
class CUpgradeJournal
{
public:
    // A message for the caller's log: 'x' a failure, '!' a notice (the log's type characters).
    using LogFn = std::function<void(const QString& message, QChar type)>;

    struct Folder
    {
        QString path;
        uint mode = 0755;
    };
    struct File
    {
        QString path;
        QString newName;
        QString oldName;
        bool existed = false;
    };
    enum State
    {
        Staging,
        Commit,
        Rollback
    };

    explicit CUpgradeJournal(const QString& appDir);

    static QString journalPath(const QString& appDir);
    // Leftover names start with this; the updater refuses package entries that do.
    static QString reservedPrefix();

    void addFolder(const Folder& folder) { m_folders << folder; }
    void addFile(const File& file) { m_files << file; }
    const QList<Folder>& folders() const { return m_folders; }
    const QList<File>& files() const { return m_files; }
    State state() const { return m_state; }

    // Writes the journal in full (flushed to disk) before anything is changed.
    bool begin(QString* error);
    // Appends a state line, flushed to disk.
    bool mark(State state, QString* error);
    // Removes the journal once the folder is wholly new or wholly old again.
    bool remove(QString* error);
    // Reads the journal; false when it is missing (error empty) or malformed.
    bool load(QString* error);

    // Completes an install whose new files are all written: swaps in what is still staged,
    // removes the replaced files and gives the new folders their modes. When a file cannot be
    // finished (its new copy gone or no plain file, its folder a link) it changes nothing and
    // returns false: every backup stays for another try.
    bool rollForward(const LogFn& log);
    // Undoes an install: puts every replaced file back, removes the added files, the staged
    // copies and the new folders.
    bool rollBack(const LogFn& log);

    // Called after each change to the folder (test seam for crash tests).
    void setStepHook(std::function<void()> hook) { m_stepHook = std::move(hook); }

    // Brings the application folder back to one whole version after an install that was cut
    // short, and removes ".upgrade-*" leftovers. Does nothing while an updater holds the lock in
    // workDir. Returns false when something could not be put right (the log says what).
    static bool recover(const QString& appDir, const QString& workDir, const LogFn& log);
    // The same for a caller that already holds the lock (the updater).
    static bool recoverLocked(const QString& appDir, const LogFn& log);

private:
    QString target(const QString& path) const;
    QString sibling(const QString& path, const QString& name) const;
    bool parentIsReal(const QString& path) const;
    void step();
    static bool removeLeftovers(const QString& appDir, const LogFn& log);

    QString m_appDir;
    QList<Folder> m_folders;
    QList<File> m_files;
    State m_state = Staging;
    std::function<void()> m_stepHook;
};
