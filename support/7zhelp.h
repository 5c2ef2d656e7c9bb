#pragma once

// Wrapper around the 7z command-line archiver: builds the extract, add, list and delete
// commands, runs them hidden through runProcess and judges success from 7z's output and exit
// code. Strings given as const char* are in the local 8-bit encoding; a null pointer leaves the
// piece out.
//
// Every command is run from an argument list ending in "--" and the archive, so no character in
// an archive path, an output folder or a name can add a 7z switch. args() keeps the classic
// command text of the last command for the log; it is never executed.
//
// Threading: an object belongs to the thread that made it, and its commands block that thread
// until 7z is done. Each command judges its own output. The last command's output (output(),
// isOk()) is kept process-wide under a lock, so it is safe to read from any thread, but it only
// means "this command's output" when one 7z command runs at a time in the process.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class C7zHelp
{
public:
    // 7z from "<current folder>/../../external/tools/7z/7z".
    C7zHelp();
    explicit C7zHelp(const char* exePath);
    ~C7zHelp();

    // Unpacks with full paths into outDir (or the current folder).
    bool extract(const char* archive, const char* password = nullptr, const char* outDir = nullptr,
                 const char* filter = nullptr);
    // Adds path (recursively as a wildcard when recursive) to a 7z archive.
    bool add(const char* archive, const char* path, const char* password = nullptr, bool recursive = false);
    // The names in the archive (empty when 7z could not run); a reference to the kept list.
    const std::vector<std::string>& list(const char* archive, const char* filter = nullptr);
    // The list-file forms: the names are written to listFile() first, one a line.
    bool extractList(const char* archive, const char* password, const char* outDir,
                     const std::vector<std::string>& names);
    bool addList(const char* archive, const std::vector<std::string>& names, const char* password = nullptr);
    bool removeList(const char* archive, const std::vector<std::string>& names,
                    const char* password = nullptr);

    // The last command's output holds "Everything is Ok" (any letter case).
    static bool isOk();
    // The last command's output, decoded from UTF-8.
    static QString output();

    const QString& exePath() const { return m_exePath; }
    // Where the list-file commands write their names; callers put it in their work folder.
    const QString& listFile() const { return m_listFile; }
    void setListFile(const QString& path) { m_listFile = path; }
    // Command text of the last command (without the program), as 7z's own syntax writes it.
    const QString& args() const { return m_args; }
    // Full command text of the last command for the log: "\"<7z>\" <args>", with a password
    // shown as "***".
    QString commandText() const;
    // The arguments that were actually run.
    const QStringList& arguments() const { return m_arguments; }
    // runProcess's result and 7z's exit code of the last command (-1 when it did not end normally).
    int runResult() const { return m_runResult; }
    int exitCode() const { return m_exitCode; }

private:
    static bool containsOk(const QString& text);
    void start(const char* text, const QStringList& arguments);
    void addPiece(const QString& text, const QString& argument);
    void addOutDir(const char* outDir);
    void addPassword(const char* password);
    bool run();
    // The archive at the end of an extract, then the run judged by exit code and phrase.
    bool runExtract(const char* archive);
    // The rest of addList (pack) and removeList after the list file is written.
    bool runListFileCommand(const char* archive, const char* password, bool pack);
    bool writeListFile(const std::vector<std::string>& names);
    void parseListing(const QString& text);

    QString m_exePath;
    QString m_listFile;
    QString m_args;
    std::vector<std::string> m_names;
    QStringList m_arguments;
    int m_runResult = -1;
    int m_exitCode = -1;
    QString m_lastOutput;
    QString m_password;
};
