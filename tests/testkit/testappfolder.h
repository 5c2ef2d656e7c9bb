#pragma once

// A private copy of the built application folder ($TESSARO_BUILD_APP_DIR) in a temporary folder,
// with its own TMPDIR and runtime folder, so a test can change resources and run the real
// program without touching the build or other tests.

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class QProcess;

class CTestAppFolder
{
public:
    // copyApp false: only the temporary, runtime and work folders, for tests that use the built app.
    explicit CTestAppFolder(bool copyApp = true);

    bool isValid() const { return m_valid; }
    // The temporary folder holding everything below.
    QString rootDir() const { return m_root.path(); }
    QString appDir() const { return m_appDir; }
    QString executable() const { return m_appDir + QLatin1String("/Tessaro"); }
    QString tmpDir() const { return m_root.path() + QLatin1String("/tmp"); }
    QString runtimeDir() const { return m_root.path() + QLatin1String("/runtime"); }
    // The program's work folder under tmpDir(): "<tmp>/Tessaro-<uid>".
    QString workDir() const;
    // TMPDIR and XDG_RUNTIME_DIR pointing into this folder, headless.
    QProcessEnvironment environment() const;
    // Starts the program with environment(); the caller owns the process.
    QProcess* start(const QStringList& arguments = {}) const;

    // The built application folder.
    static QString builtAppDir();

private:
    QTemporaryDir m_root;
    QString m_appDir;
    bool m_valid = false;
};
