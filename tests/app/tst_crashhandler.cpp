/*
 * Checks that a process dying from a fatal signal or an uncaught exception leaves its log lines in
 * crash.log in the work folder. The program plays two roles: the tests start its own executable
 * again with the case and the work folder in the environment, and main() sends that child into
 * runChild(), which installs the handler, logs two lines and kills itself. The parent then judges
 * the exit status and the files left behind.
 */
#include "app/controller.h"
#include "app/crashhandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

// The crashes happen in a child: this test program started again with TESSARO_CRASH_CHILD set.
namespace {

const char* const kChildVar = "TESSARO_CRASH_CHILD";
const char* const kWorkVar = "TESSARO_CRASH_WORKDIR";

[[noreturn]] void throwUncaught()
{
    throw std::runtime_error("nobody catches this");
}

int runChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray how = qgetenv(kChildVar);
    CCrashHandler::install(qEnvironmentVariable(kWorkVar));
    CController::log("first line", 'i');
    CController::writeLog("Device", QStringLiteral("caf\u00e9 \u8bbe\u5907"), 'x');
    if (how == "exception")
        throwUncaught();
    if (how == "abort")
        std::abort();
    // A name not listed here ends in SIGILL, which is how the "ill" row gets its signal.
    const int sig = how == "segv" ? SIGSEGV : how == "bus" ? SIGBUS : how == "fpe" ? SIGFPE : SIGILL;
    ::raise(sig);
    return 3; // not reached: the signal's default action ends the process
}

} // namespace

class TestCrashHandler : public QObject
{
    Q_OBJECT

private slots:
    void crashWritesLog_data();
    void crashWritesLog();
    void unsafeWorkFolderGetsNothing();
};

void TestCrashHandler::crashWritesLog_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("oldLog"); // an earlier crash.log exists and must be replaced

    QTest::newRow("uncaught exception") << QByteArray("exception") << int(SIGABRT) << false;
    QTest::newRow("abort") << QByteArray("abort") << int(SIGABRT) << true;
    QTest::newRow("SIGSEGV") << QByteArray("segv") << int(SIGSEGV) << true;
    QTest::newRow("SIGBUS") << QByteArray("bus") << int(SIGBUS) << false;
    QTest::newRow("SIGFPE") << QByteArray("fpe") << int(SIGFPE) << false;
    QTest::newRow("SIGILL") << QByteArray("ill") << int(SIGILL) << false;
}

void TestCrashHandler::crashWritesLog()
{
    QFETCH(QByteArray, how);
    QFETCH(int, signal);
    QFETCH(bool, oldLog);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The work folder does not exist yet: the handler creates it.
    const QString work = dir.path() + "/work";
    if (oldLog) {
        QVERIFY(QDir().mkpath(work));
        // The mode is set explicitly because mkpath() leaves it to the umask, and a folder open to
        // others gets no log.
        QFile::setPermissions(work, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile old(work + "/crash.log");
        QVERIFY(old.open(QIODevice::WriteOnly));
        // 5000 bytes is longer than the new log, so a file written over without truncation would
        // show a tail of 'o'.
        old.write(QByteArray(5000, 'o'));
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVar, QString::fromLatin1(how));
    env.insert(kWorkVar, work);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // After CrashExit, exitCode() holds the signal number on Unix, so the handler must let the
    // original signal end the process.
    QCOMPARE(child.exitCode(), signal);

    QFile log(work + "/crash.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray("[Main][i]first line\n[Device][x]caf\xe9 ??\n"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(work).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
}

void TestCrashHandler::unsafeWorkFolderGetsNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString work = dir.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    QCOMPARE(::chmod(QFile::encodeName(work).constData(), 0777), 0);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVar, "segv");
    env.insert(kWorkVar, work);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), int(SIGSEGV));
    // The refusal concerns only the file: the child still has to die from SIGSEGV.
    QVERIFY(!QFile::exists(work + "/crash.log"));
}

int main(int argc, char** argv)
{
    // This comes before the application object because runChild() makes its own, and a child that
    // ran the tests would start further children.
    if (qEnvironmentVariableIsSet(kChildVar))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestCrashHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashhandler.moc"
