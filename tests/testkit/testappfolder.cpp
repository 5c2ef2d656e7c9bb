/*
 * Lays out a temporary root with its own tmp and runtime folders and, on request, a copy of the
 * application, then starts the program with an environment that points there. The constructor
 * returns at the first failure and leaves m_valid false. The root is deleted with the object, so
 * the object should outlive the processes it starts.
 */
#include "tests/testkit/testappfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace {

// Stops at the first failure and leaves what it has copied so far. QFile::copy() does not
// overwrite, so the target should not hold files of the same names.
bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir src(from);
    const auto entries =
        src.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : entries) {
        const QString target = to + QLatin1Char('/') + info.fileName();
        // Tested before isDir(), which follows links: a link to a folder would otherwise be copied
        // as a whole tree. symLinkTarget() is an absolute path.
        if (info.isSymLink()) {
            if (!QFile::link(info.symLinkTarget(), target))
                return false;
        } else if (info.isDir()) {
            if (!copyTree(info.filePath(), target))
                return false;
        } else if (!QFile::copy(info.filePath(), target)) {
            return false;
        }
    }
    return true;
}

} // namespace

CTestAppFolder::CTestAppFolder(bool copyApp)
{
    if (!m_root.isValid())
        return;
    m_root.setAutoRemove(true);
    if (!QDir().mkpath(tmpDir()) || !QDir().mkpath(runtimeDir()))
        return;
    // Mode 0700, as the XDG rules ask of a runtime folder.
    QFile::setPermissions(runtimeDir(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (copyApp) {
        m_appDir = m_root.path() + QLatin1String("/app");
        // An empty path would make QDir mean the current folder, so an unset variable has to fail
        // here.
        if (builtAppDir().isEmpty() || !copyTree(builtAppDir(), m_appDir))
            return;
    } else {
        // Used in place, so changes below appDir() would hit the build itself.
        m_appDir = builtAppDir();
    }
    m_valid = true;
}

QString CTestAppFolder::workDir() const
{
    // For user id 1000 this ends in "/Tessaro-1000". It only forms the path and creates nothing.
    return QStringLiteral("%1/Tessaro-%2").arg(tmpDir()).arg(uint(::getuid()));
}

QProcessEnvironment CTestAppFolder::environment() const
{
    // Starts from the test's own environment; insert() replaces a variable that is already set.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmpDir());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The simulated devices keep their state here, not in the user's configuration.
    env.insert(QStringLiteral("TESSARO_SIM_STATE"), m_root.path() + QLatin1String("/sim-state.json"));
    // One log line per debug line, without decoration.
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{message}"));
    return env;
}

QProcess* CTestAppFolder::start(const QStringList& arguments) const
{
    auto* process = new QProcess;
    process->setProcessEnvironment(environment());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Returns before the program is up; a caller that needs it running has to wait.
    process->start(executable(), arguments);
    return process;
}

QString CTestAppFolder::builtAppDir()
{
    return QDir::cleanPath(qEnvironmentVariable("TESSARO_BUILD_APP_DIR"));
}
