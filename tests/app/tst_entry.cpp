/*
 * Checks three start-up helpers of CEntry: recognising the tray flag, choosing the path of the
 * local channel and loading the style sheet. Around each test run, init() makes a fresh temporary
 * folder the application folder and clears the application's style sheet, and cleanup() undoes
 * both. The style sheet tests put dark.css in place below that folder, call refreashStyleSheet()
 * and read the outcome from qApp, so they depend on this shared state being reset.
 */
#include "app/controller.h"
#include "app/entry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TestEntry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void systemTrayFlag_data();
    void systemTrayFlag();
    void channelInRuntimeFolder();
    void channelNeverInForeignRuntimeFolder();

    void styleSheetApplied_data();
    void styleSheetApplied();
    void styleSheetEmptyShowsBox_data();
    void styleSheetEmptyShowsBox();

private:
    void writeCss(const QByteArray& content);
    QTemporaryDir* m_dir = nullptr;
};

void TestEntry::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    CController::setAppDirForTests(m_dir->path());
    qApp->setStyleSheet(QString());
}

void TestEntry::cleanup()
{
    // The application folder is reset first, so that it does not name a folder that is already
    // deleted.
    CController::setAppDirForTests(QString());
    qApp->setStyleSheet(QString());
    delete m_dir;
    m_dir = nullptr;
}

void TestEntry::writeCss(const QByteArray& content)
{
    // One call creates both the folder of dark.css and the image folder that styleSheetApplied()
    // looks for in the search paths.
    QVERIFY(QDir().mkpath(m_dir->path() + "/Resources/css/image"));
    QFile css(m_dir->path() + "/Resources/css/dark.css");
    QVERIFY(css.open(QIODevice::WriteOnly));
    css.write(content);
}

// The flag counts only as a whole argument in any letter case; a value, a blank or a missing dash
// spoils it.
void TestEntry::systemTrayFlag_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("tray");

    QTest::newRow("exact") << QStringList{"Tessaro", "--systemTray"} << true;
    QTest::newRow("lower") << QStringList{"Tessaro", "--systemtray"} << true;
    QTest::newRow("upper") << QStringList{"Tessaro", "--SYSTEMTRAY"} << true;
    QTest::newRow("mixed, among others") << QStringList{"Tessaro", "-x", "--SyStEmTrAy", "y"} << true;
    QTest::newRow("single dash") << QStringList{"Tessaro", "-systemTray"} << false;
    QTest::newRow("no dash") << QStringList{"Tessaro", "systemTray"} << false;
    QTest::newRow("with value") << QStringList{"Tessaro", "--systemTray=1"} << false;
    QTest::newRow("padded") << QStringList{"Tessaro", " --systemTray"} << false;
    QTest::newRow("none") << QStringList{"Tessaro"} << false;
}

void TestEntry::systemTrayFlag()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, tray);
    QCOMPARE(CEntry::hasSystemTrayFlag(arguments), tray);
}

void TestEntry::channelInRuntimeFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QVERIFY(!runtime.isEmpty());
    QCOMPARE(CEntry::channelPath("Tessaro"), runtime + "/Tessaro");
    // The channel is not the work folder, whatever TMPDIR says.
    QVERIFY(CEntry::channelPath("Tessaro") != CController::getPath(PATH_TEMP_DIR));
}

void TestEntry::channelNeverInForeignRuntimeFolder()
{
    // Only root may hand a folder to another user with chown().
    if (::getuid() != 0)
        QSKIP("giving a folder to another user needs root");
    const QString foreign = m_dir->path() + "/runtime";
    QVERIFY(QDir().mkpath(foreign));
    // With mode 0700 the permissions are as private as they should be, which leaves the owner as
    // the reason to turn the folder down.
    QCOMPARE(::chmod(QFile::encodeName(foreign).constData(), 0700), 0);
    QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 54321, 54321), 0);
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(foreign));
    const QString channel = CEntry::channelPath("Tessaro");
    // The variable is put back before the checks, since a failing check returns at once and would
    // leave it changed for later tests.
    qputenv("XDG_RUNTIME_DIR", old);
    // Never inside a folder another user owns; Qt falls back to a private folder of this user, or none.
    QVERIFY(!channel.startsWith(foreign));
    // An empty path is an accepted answer. Otherwise the folder around the channel must belong to
    // this user and give no rights to group or others.
    if (!channel.isEmpty()) {
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(channel).absolutePath()).constData(), &st), 0);
        QCOMPARE(st.st_uid, ::getuid());
        QCOMPARE(st.st_mode & 077, mode_t(0));
    }
}

void TestEntry::styleSheetApplied_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("sheet");

    QTest::newRow("whole file") << QByteArray("QWidget { color: #ffffff; }\n")
                                << QString("QWidget { color: #ffffff; }\n");
    // The length is given because the literal contains a NUL: 22 bytes of sheet, the NUL and 13
    // more bytes make 36. Only the first 22 may be applied.
    QTest::newRow("up to a NUL byte")
        << QByteArray("QLabel { color: red; }\0QWidget { x }", 36) << QString("QLabel { color: red; }");
    QTest::newRow("UTF-8") << QByteArray("/* \xc3\xa9 */ QLabel { }")
                           << QString::fromUtf8("/* \xc3\xa9 */ QLabel { }");
}

void TestEntry::styleSheetApplied()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, sheet);
    writeCss(content);
    CEntry::refreashStyleSheet(true);
    QCOMPARE(qApp->styleSheet(), sheet);
    // Loading also registers the image folder under the "images" prefix, which lets a sheet name
    // its pictures as "images:...".
    QVERIFY(QDir::searchPaths("images").contains(m_dir->path() + "/Resources/css/image"));
    // Applying again from memory keeps the sheet.
    CEntry::refreashStyleSheet(false);
    QCOMPARE(qApp->styleSheet(), sheet);
}

void TestEntry::styleSheetEmptyShowsBox_data()
{
    QTest::addColumn<QString>("setup");
    // No setup branch matches this name, so dark.css is simply not there.
    QTest::newRow("missing") << "missing";
    QTest::newRow("empty") << "empty";
    // The file has 11 bytes, but nothing stands before the NUL, so the sheet counts as empty.
    QTest::newRow("NUL first") << "nul";
    QTest::newRow("a folder") << "folder";
}

void TestEntry::styleSheetEmptyShowsBox()
{
    QFETCH(QString, setup);
    if (setup == "empty")
        writeCss(QByteArray());
    else if (setup == "nul")
        writeCss(QByteArray("\0QLabel { }", 11));
    else if (setup == "folder")
        QVERIFY(QDir().mkpath(m_dir->path() + "/Resources/css/dark.css"));

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    QTimer closer;
    // The message box holds up refreashStyleSheet() until it is closed. This timer keeps firing
    // meanwhile, reads the box and clicks Abort; without it the test would hang.
    connect(&closer, &QTimer::timeout, [&]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may not be up yet at this tick; the timer keeps running and looks again 10 ms
        // later.
        if (!box)
            return;
        closer.stop();
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        modal = box->isModal();
        box->button(QMessageBox::Abort)->click();
    });
    closer.start(10);
    CEntry::refreashStyleSheet(true);
    // Had no box appeared, the title would still be empty and the test would fail here.
    QCOMPARE(title, QString("Refreash Style Sheet"));
    QCOMPARE(text, QString("Style sheet is empty!"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Abort));
    QVERIFY(modal);
    QCOMPARE(qApp->styleSheet(), QString());
}

QTEST_MAIN(TestEntry)
#include "tst_entry.moc"
