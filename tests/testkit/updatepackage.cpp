/*
 * Builds and signs update packages by running the built 7z and the sign-package tool as child
 * processes. A test fills a package folder, adds the updater to it, packs it and then signs the
 * archive with a key made by generateKey. The helper run starts each tool, waits for it and hands
 * back its output, so a tool that fails shows up as false or an empty result.
 */
#include "tests/testkit/updatepackage.h"

#include "tests/testkit/testappfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// Whether the program ended with 0; its standard output in output.
bool run(const QString& program, const QStringList& arguments, const QString& workingDir = QString(),
         QByteArray* output = nullptr)
{
    QProcess process;
    // With an empty folder the program runs in the test's own current folder, so relative key and
    // package paths resolve there.
    process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    // This also fails when the program cannot be started. After 60 s the process is given up, and
    // its destructor kills it.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    return true;
}

} // namespace

bool CUpdatePackage::addUpdater(const QString& topDir)
{
    const QString target = topDir + QLatin1String("/Frameworks/upgrade");
    // QFile::copy refuses to overwrite, so an updater already there has to go first; it does not
    // matter if there was none.
    QFile::remove(target);
    return QDir().mkpath(topDir + QLatin1String("/Frameworks")) &&
           QFile::copy(CTestAppFolder::builtAppDir() + QLatin1String("/Frameworks/upgrade"), target);
}

bool CUpdatePackage::pack(const QString& srcDir, const QString& top, const QString& archive)
{
    // The 7z command "a" would add to an existing archive. Give archive as an absolute path: 7z
    // resolves a relative one against srcDir, but this line and mkpath use the current folder.
    QFile::remove(archive);
    return QDir().mkpath(QFileInfo(archive).absolutePath()) &&
           run(CTestAppFolder::builtAppDir() + QLatin1String("/Frameworks/7z"),
               {QStringLiteral("a"), QStringLiteral("-t7z"), archive, top}, srcDir);
}

QString CUpdatePackage::signTool()
{
    const QString tool = qEnvironmentVariable("TESSARO_SIGN_PACKAGE");
    return tool.isEmpty() ? CTestAppFolder::builtAppDir() + QLatin1String("/../bin/sign-package") : tool;
}

QByteArray CUpdatePackage::generateKey(const QString& keyFile)
{
    QByteArray element;
    return run(signTool(), {QStringLiteral("--generate"), keyFile}, QString(), &element) ? element
                                                                                         : QByteArray();
}

QByteArray CUpdatePackage::sign(const QString& keyFile, const QString& version, const QString& os,
                                const QString& package)
{
    QByteArray elements;
    const QStringList arguments{QStringLiteral("--key"),
                                keyFile,
                                QStringLiteral("--version"),
                                version,
                                QStringLiteral("--os"),
                                os,
                                package};
    return run(signTool(), arguments, QString(), &elements) ? elements : QByteArray();
}
