#pragma once

// The built program for an end-to-end test: a private copy of the application folder run on the
// test's X server, with its own temporary, runtime and work folders, simulated devices (their
// configuration, state file and plug file) and the widget probe loaded into it. Its output (the
// log lines) goes to files, so programs it starts (the updater, and the program the updater
// starts again) write there too.
//
// Threading: use from the test's thread. The waits run the test's event loop.

#include "tests/testkit/probeclient.h"
#include "tests/testkit/testappfolder.h"
#include "tests/testkit/xinput.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>

// Waits (running the event loop) until expr is true; fails the test after CE2eApp::WaitMs. Unlike
// QTRY_VERIFY it does not wait a second time after a failure.
#define E2E_VERIFY(expr)                                                                                     \
    QVERIFY2(QTest::qWaitFor([&]() { return bool(expr); }, CE2eApp::WaitMs), "never true: " #expr)
// Waits until actual equals expected, then compares them (which reports both when they differ).
#define E2E_COMPARE(actual, expected)                                                                        \
    do {                                                                                                     \
        (void)QTest::qWaitFor([&]() { return (actual) == (expected); }, CE2eApp::WaitMs);                    \
        QCOMPARE(actual, expected);                                                                          \
    } while (false)

class CXServer;
class QProcess;
struct XWindowInfo;

class CE2eApp
{
public:
    // Long enough for a sanitizer build on a busy machine; a passing test never waits this long.
    static constexpr int WaitMs = 30000;

    explicit CE2eApp(CXServer& server);
    ~CE2eApp();
    CE2eApp(const CE2eApp&) = delete;
    CE2eApp& operator=(const CE2eApp&) = delete;

    bool isValid() const;
    QString appDir() const { return m_folder.appDir(); }
    QString workDir() const { return m_folder.workDir(); }
    QString rootDir() const { return m_folder.rootDir(); }
    QString runtimeDir() const { return m_folder.runtimeDir(); }

    // The simulated devices ({"devices": [...]}, see the README); without it the shipped two.
    bool writeDevices(const QByteArray& json);
    // Plugs or unplugs a simulated device in the running program (through the plug file).
    bool setPlugged(const QString& serialNum, bool plugged);
    // The device library calls the program made so far (the simulator's trace), in order.
    QList<QJsonObject> simCalls() const;
    // Waits for a call after the first `from` ones with that name and result (and first argument,
    // when given); returns the number of calls up to and including it, 0 when none came.
    int waitForSimCall(int from, const QString& name, int result, const QString& firstArgument = QString());
    // The simulator's state file as the program's device library last wrote it; one device of it.
    QJsonObject simState() const;
    QJsonObject simDevice(const QString& serialNum) const;
    // Replaces a file below the application folder ("Resources/configs/app.xml").
    bool writeAppFile(const QString& relativePath, const QByteArray& content);
    // The local app.xml: version 1.0.0 for this system, the server's app.xml at url, and the
    // given extra elements (a <publickey>). Until a test writes its own, the url is one that
    // refuses at once (port 1 on 127.0.0.1), so no server the machine runs takes part.
    bool writeLocalAppXml(const QString& url, const QByteArray& extra = QByteArray());
    // A local app.xml as writeLocalAppXml writes it, of another version (one a package carries).
    static QByteArray localAppXml(const QString& url, const QByteArray& extra = QByteArray(),
                                  const QString& version = QStringLiteral("1.0.0"));
    // A server's app.xml offering one package for this system; extra goes into its <file> entry.
    static QByteArray serverAppXml(const QString& version, const QString& path, const QString& url,
                                   const QByteArray& extra = QByteArray());

    // Starts the program; it keeps running when this object goes only if it was never started
    // by it (every process it started, and the one the probe last answered for, are ended).
    QProcess* start(const QStringList& arguments = {});
    QProcess* process() const { return m_processes.isEmpty() ? nullptr : m_processes.last().get(); }
    // Waits for the last started process to end; false when it is still running after timeoutMs.
    bool waitForExit(int timeoutMs = WaitMs);

    // Everything the programs printed, in the order of the starts; the log lines among it.
    QString output() const;
    QStringList logLines() const;
    int countLines(const QString& text) const;
    // Waits until at least count log lines contain text.
    bool waitForLine(const QString& text, int count = 1, int timeoutMs = WaitMs);

    CProbeClient& probe() { return m_probe; }
    const CXInput& input() const { return m_input; }
    // Waits until the probe answers for a process (the program's event loop runs) and returns its id.
    qint64 waitForProbe(int timeoutMs = WaitMs);
    // The main window as the X server has it (a top-level window named after the program), of the
    // process the probe last answered for; id 0 while there is none.
    XWindowInfo mainWindow();
    // Waits until the widget at path is found (and shown, when visible is true) and returns it.
    QJsonObject waitForWidget(const QString& path, bool visible = true, int timeoutMs = WaitMs);
    // Waits until the widget at path is shown and enabled, then clicks its centre.
    bool clickWidget(const QString& path, int button = 1);
    // Waits until the program's tray icon is embedded in the tray and returns where it is.
    QRect waitForTrayIcon();
    // Opens the combo box at path with a click and clicks the item with that text.
    bool chooseComboItem(const QString& path, const QString& text);
    // Clicks the tab with that index of the tab widget at path and waits until it is current.
    bool chooseTab(const QString& path, int index);
    // Drags the handle of the horizontal slider at path towards value in a burst of small moves;
    // where it ends depends on the pixels, so the caller reads the slider's value afterwards.
    bool dragSlider(const QString& path, int value, int steps = 8);

    // The run logs in the work folder, oldest first.
    QStringList runLogs() const;
    // With TESSARO_E2E_SHOTS naming a folder: the screen as <folder>/<test>-<n>-<step>.png.
    void screenshot(const QString& step);

private:
    QString probeSocket() const { return rootDir() + QLatin1String("/probe.sock"); }

    CXServer& m_server;
    CTestAppFolder m_folder;
    CProbeClient m_probe;
    CXInput m_input;
    QString m_devicesPath;
    QMap<QString, bool> m_plugs;
    QList<std::shared_ptr<QProcess>> m_processes;
    QStringList m_outputFiles;
    qint64 m_lastProbePid = 0;
};
