/*
 * Runs the program as a separate process and drives it from outside. Input goes in through files
 * in a private folder and through clicks on the X server; results come back through the
 * simulator's trace and state files, the output files and the widget probe's socket. Since the
 * program answers in its own time, the waiting methods poll these sources until a condition holds
 * or the time runs out. Device configuration has to be written before the start that should use
 * it, and the main window can be looked up only after the probe has answered.
 */
#include "tests/testkit/e2eapp.h"

#include "tests/testkit/testfiles.h"
#include "tests/testkit/xserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

namespace {

// Written beside and renamed over, as the program's readers expect.
bool replaceFile(const QString& path, const QByteArray& content)
{
    // The temporary file lies in the same folder, so the rename replaces the target in one step
    // and a reader gets either the old content or the new, not a half-written file. A failed write
    // leaves the target untouched.
    const QString temp = path + QLatin1String(".new");
    return CTestFiles::write(temp, content) &&
           ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
}

bool alive(qint64 pid)
{
    // Signal 0 delivers nothing and only asks whether the process can be signalled. The check for
    // a positive id matters because kill takes 0 and negative ids as process groups, and 0 here
    // means that no probe answered.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

// The probe's socket path is built from m_folder, so m_folder must stay declared before m_probe in
// the class: members are initialised in the order of their declaration.
CE2eApp::CE2eApp(CXServer& server) : m_server(server), m_probe(probeSocket()), m_input(server.display())
{
    if (m_folder.isValid())
        writeLocalAppXml(QStringLiteral("http://127.0.0.1:1/app.xml"));
}

CE2eApp::~CE2eApp()
{
    // The program the updater started is no child of ours; the probe told its id.
    const qint64 restarted = m_probe.ping(200);
    // The ping above has to come before this loop, because a killed program can no longer tell its
    // id.
    for (const auto& process : qAsConst(m_processes)) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->kill();
        process->waitForFinished(5000);
    }
    // The id remembered from waitForProbe covers a program that no longer answers the ping.
    // Processes ended in the loop above have been waited for, so normally only a program started
    // by another one is left to kill here.
    for (const qint64 pid : {restarted, m_lastProbePid}) {
        if (alive(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
}

bool CE2eApp::isValid() const
{
    return m_folder.isValid() && m_server.isRunning() &&
           !qEnvironmentVariable("TESSARO_E2E_PLUGIN_DIR").isEmpty();
}

bool CE2eApp::writeDevices(const QByteArray& json)
{
    // The path reaches the program through the environment that start() builds, so a call after
    // start() does not change which file a running program was given.
    m_devicesPath = rootDir() + QLatin1String("/sim-devices.json");
    return CTestFiles::write(m_devicesPath, json);
}

bool CE2eApp::setPlugged(const QString& serialNum, bool plugged)
{
    // The map keeps every serial number set so far, since each write replaces the whole file:
    // unplugging A and then plugging B writes both A false and B true.
    m_plugs[serialNum] = plugged;
    QJsonObject plugs;
    for (auto it = m_plugs.constBegin(); it != m_plugs.constEnd(); ++it)
        plugs.insert(it.key(), it.value());
    return replaceFile(rootDir() + QLatin1String("/sim-plugged.json"), QJsonDocument(plugs).toJson());
}

QList<QJsonObject> CE2eApp::simCalls() const
{
    QList<QJsonObject> calls;
    const QList<QByteArray> lines =
        CTestFiles::read(rootDir() + QLatin1String("/sim-trace.jsonl")).split('\n');
    for (const QByteArray& line : lines) {
        // A line that does not parse becomes an empty object but keeps its place, so the positions
        // used by waitForSimCall do not shift.
        if (!line.isEmpty())
            calls << QJsonDocument::fromJson(line).object();
    }
    return calls;
}

int CE2eApp::waitForSimCall(int from, const QString& name, int result, const QString& firstArgument)
{
    int found = 0;
    const bool came = QTest::qWaitFor(
        [&] {
            const QList<QJsonObject> calls = simCalls();
            for (int i = from; i < calls.size(); ++i) {
                const QJsonObject& call = calls.at(i);
                if (call.value(QStringLiteral("name")).toString() == name &&
                    call.value(QStringLiteral("result")).toInt() == result &&
                    (firstArgument.isNull() ||
                     call.value(QStringLiteral("args")).toArray().at(0).toString() == firstArgument)) {
                    // One past the match, ready to be the next call's from: a match at index 5
                    // returns 6, and the next search begins at index 6. A match is thus at least 1
                    // and cannot be confused with the 0 for none.
                    found = i + 1;
                    return true;
                }
            }
            return false;
        },
        WaitMs);
    return came ? found : 0;
}

QJsonObject CE2eApp::simState() const
{
    return QJsonDocument::fromJson(CTestFiles::read(rootDir() + QLatin1String("/sim-state.json"))).object();
}

QJsonObject CE2eApp::simDevice(const QString& serialNum) const
{
    const QJsonArray devices = simState().value(QStringLiteral("devices")).toArray();
    for (const QJsonValue& device : devices) {
        if (device.toObject().value(QStringLiteral("serialNum")).toString() == serialNum)
            return device.toObject();
    }
    // An unknown serial number, or a state file that cannot be parsed, gives an empty object.
    return QJsonObject();
}

bool CE2eApp::writeAppFile(const QString& relativePath, const QByteArray& content)
{
    return CTestFiles::write(appDir() + QLatin1Char('/') + relativePath, content);
}

bool CE2eApp::writeLocalAppXml(const QString& url, const QByteArray& extra)
{
    return writeAppFile(QStringLiteral("Resources/configs/app.xml"), localAppXml(url, extra));
}

QByteArray CE2eApp::localAppXml(const QString& url, const QByteArray& extra, const QString& version)
{
    const QByteArray v = version.toUtf8();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<app>\n    <url>" + url.toUtf8() + "</url>\n    " +
           extra + "\n    <file>\n        <os>debian</os>\n        <version>" + v +
           "</version>\n        <path>Tessaro-" + v +
           ".7z</path>\n        <url></url>\n    </file>\n</app>\n";
}

// Here extra lands inside the file element, whereas localAppXml puts it beside that element,
// directly under app.
QByteArray CE2eApp::serverAppXml(const QString& version, const QString& path, const QString& url,
                                 const QByteArray& extra)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<app>\n    <file>\n        <os>debian</os>\n"
           "        <version>" +
           version.toUtf8() + "</version>\n        <path>" + path.toUtf8() + "</path>\n        <url>" +
           url.toUtf8() + "</url>\n        " + extra + "\n    </file>\n</app>\n";
}

QProcess* CE2eApp::start(const QStringList& arguments)
{
    QProcessEnvironment env = m_folder.environment();
    env.insert(QStringLiteral("DISPLAY"), m_server.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), qEnvironmentVariable("TESSARO_E2E_PLUGIN_DIR"));
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("tessaroprobe:") + probeSocket());
    // The tray through the X tray protocol only, never a desktop's D-Bus tray of the machine.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("TESSARO_SIM_PLUGGED"), rootDir() + QLatin1String("/sim-plugged.json"));
    env.insert(QStringLiteral("TESSARO_SIM_TRACE"), rootDir() + QLatin1String("/sim-trace.jsonl"));
    if (!m_devicesPath.isEmpty())
        env.insert(QStringLiteral("TESSARO_SIM_CONFIG"), m_devicesPath);

    // Each start gets its own numbered file, output-1.log, output-2.log and so on, which lets
    // output() join them in the order of the starts.
    const QString outputFile = rootDir() + QStringLiteral("/output-%1.log").arg(m_outputFiles.size() + 1);
    m_outputFiles << outputFile;
    auto process = std::make_shared<QProcess>();
    process->setProcessEnvironment(env);
    process->setStandardInputFile(QProcess::nullDevice());
    // Both streams, and any program that inherits them, write to one file; append mode puts each
    // write at the end, so they do not overwrite each other.
    process->setStandardOutputFile(outputFile, QIODevice::Append);
    process->setStandardErrorFile(outputFile, QIODevice::Append);
    CXServer::startTied(*process, m_folder.executable(), arguments);
    // The list shares ownership and keeps the process until this object goes; the pointer returned
    // is only borrowed and must not be deleted.
    m_processes << process;
    return process.get();
}

bool CE2eApp::waitForExit(int timeoutMs)
{
    QProcess* last = process();
    return last && QTest::qWaitFor([last] { return last->state() == QProcess::NotRunning; }, timeoutMs);
}

QString CE2eApp::output() const
{
    QString all;
    for (const QString& file : m_outputFiles)
        all += QString::fromLocal8Bit(CTestFiles::read(file));
    return all;
}

QStringList CE2eApp::logLines() const
{
    // A log line begins with one of these four names and a one-character field, as in "[Main][I]
    // text"; other output, such as Qt's own warnings, is left out.
    static const QRegularExpression logLine(QStringLiteral("^\\[(Main|Download|Install|Device)\\]\\[.\\]"));
    QStringList lines;
    const QStringList all = output().split(QLatin1Char('\n'));
    for (const QString& line : all) {
        if (logLine.match(line).hasMatch())
            lines << line;
    }
    return lines;
}

int CE2eApp::countLines(const QString& text) const
{
    int n = 0;
    const QStringList lines = logLines();
    for (const QString& line : lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}

bool CE2eApp::waitForLine(const QString& text, int count, int timeoutMs)
{
    // Counts from the first start on, not from this call, so lines already logged satisfy it at
    // once. To wait for a repeat, pass the earlier count plus one.
    return QTest::qWaitFor([&] { return countLines(text) >= count; }, timeoutMs);
}

qint64 CE2eApp::waitForProbe(int timeoutMs)
{
    qint64 pid = 0;
    // A timeout returns 0 but leaves the remembered id alone, so the destructor can still end the
    // process that answered before.
    if (QTest::qWaitFor([&] { return (pid = m_probe.ping(500)) != 0; }, timeoutMs))
        m_lastProbePid = pid;
    return pid;
}

XWindowInfo CE2eApp::mainWindow()
{
    // Looks only at the process that last answered waitForProbe; after the program has been
    // restarted, call that again first, or the old id is searched.
    const QList<XWindowInfo> windows = m_server.windowsOf(m_lastProbePid);
    for (const XWindowInfo& w : windows) {
        // Qt's own helper windows are 1 or 3 pixels wide.
        if (w.name == QLatin1String("Tessaro") && w.geometry.width() > 100)
            return w;
    }
    return XWindowInfo();
}

QJsonObject CE2eApp::waitForWidget(const QString& path, bool visible, int timeoutMs)
{
    QJsonObject widget;
    const bool found = QTest::qWaitFor(
        [&] {
            widget = m_probe.find(path);
            // With visible false the widget only has to exist; it may be shown or hidden.
            return widget.value(QStringLiteral("found")).toBool() &&
                   (!visible || widget.value(QStringLiteral("visible")).toBool());
        },
        timeoutMs);
    return found ? widget : QJsonObject();
}

bool CE2eApp::clickWidget(const QString& path, int button)
{
    QJsonObject widget;
    const bool ready = QTest::qWaitFor(
        [&] {
            // Asked anew on every poll, so the click uses the rectangle reported together with the
            // shown and enabled state.
            widget = m_probe.find(path);
            return widget.value(QStringLiteral("visible")).toBool() &&
                   widget.value(QStringLiteral("enabled")).toBool();
        },
        WaitMs);
    return ready && m_input.click(CProbeClient::rectOf(widget), button);
}

QRect CE2eApp::waitForTrayIcon()
{
    QRect where;
    const bool embedded = QTest::qWaitFor(
        [&] {
            // The probe supplies the window id and the X server says where that window is
            // embedded; both must agree before the position counts. JSON numbers are doubles,
            // which hold a 32-bit id exactly.
            const QJsonObject icon = m_probe.find(QStringLiteral("QSystemTrayIconSys"));
            where = m_server.embeddedGeometry(quint32(icon.value(QStringLiteral("winId")).toDouble()));
            return icon.value(QStringLiteral("visible")).toBool() && where.isValid();
        },
        WaitMs);
    return embedded ? where : QRect();
}

bool CE2eApp::chooseComboItem(const QString& path, const QString& text)
{
    if (!clickWidget(path))
        return false;
    QRect item;
    const bool open = QTest::qWaitFor(
        [&] {
            const QJsonArray rows = m_probe.find(path).value(QStringLiteral("popupItems")).toArray();
            for (const QJsonValue& row : rows) {
                if (row.toObject().value(QStringLiteral("text")).toString() == text) {
                    item = CProbeClient::rectOf(row.toObject());
                    // An item whose rectangle is still empty keeps the wait going, as the popup
                    // may not be laid out yet. With equal texts the first row is taken.
                    return item.isValid();
                }
            }
            return false;
        },
        WaitMs);
    // Not at its centre: with nothing chosen the popup's item lies where the combo was clicked,
    // and the combo ignores a release that close to the opening click as part of that click.
    const QPoint point(item.left() + item.width() / 4, item.center().y());
    return open && m_input.click(point);
}

bool CE2eApp::chooseTab(const QString& path, int index)
{
    const QJsonArray tabs = waitForWidget(path).value(QStringLiteral("tabs")).toArray();
    // A tab widget that never appears yields an empty array, so the range check also covers that
    // case.
    if (index < 0 || index >= tabs.size() || !m_input.click(CProbeClient::rectOf(tabs.at(index).toObject())))
        return false;
    // The click returns before the program has handled it, so success is read from the widget
    // itself.
    return QTest::qWaitFor(
        [&] { return m_probe.find(path).value(QStringLiteral("currentIndex")).toInt() == index; }, WaitMs);
}

bool CE2eApp::dragSlider(const QString& path, int value, int steps)
{
    QJsonObject slider;
    const bool ready = QTest::qWaitFor(
        [&] {
            slider = m_probe.find(path);
            return slider.value(QStringLiteral("visible")).toBool() &&
                   slider.value(QStringLiteral("enabled")).toBool() &&
                   slider.value(QStringLiteral("handle")).isObject();
        },
        WaitMs);
    if (!ready)
        return false;
    const QRect handle = CProbeClient::rectOf(slider.value(QStringLiteral("handle")).toObject());
    const int minimum = slider.value(QStringLiteral("minimum")).toInt();
    const int maximum = slider.value(QStringLiteral("maximum")).toInt();
    // An empty range has nowhere to drag to and would make the division below divide by zero.
    if (maximum <= minimum)
        return false;
    // The handle travels the slider's width less its own.
    const double pixelsPerValue =
        double(CProbeClient::rectOf(slider).width() - handle.width()) / double(maximum - minimum);
    // With a slider 220 pixels wide, a 20 pixel handle and a range of 0 to 100, one value is 2
    // pixels; going from 30 to 80 moves 100 pixels right. A lower target gives a negative dx, to
    // the left.
    const int dx = qRound((value - slider.value(QStringLiteral("value")).toInt()) * pixelsPerValue);
    return m_input.drag(handle.center(), handle.center() + QPoint(dx, 0), steps);
}

QStringList CE2eApp::runLogs() const
{
    // Sorted by name, so oldest first depends on run names that sort in the order of time.
    return QDir(workDir()).entryList({QStringLiteral("run-*.log")}, QDir::Files, QDir::Name);
}

void CE2eApp::screenshot(const QString& step)
{
    // Shared by all objects in the test process, so a second CE2eApp in the same test continues
    // the numbering and does not overwrite earlier pictures.
    static int counter = 0;
    const QString dir = qEnvironmentVariable("TESSARO_E2E_SHOTS");
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return;
    const QString test = QCoreApplication::applicationName() + QLatin1Char('-') +
                         QString::fromLatin1(QTest::currentTestFunction());
    // The number is padded to two digits to keep the files in order when sorted by name: the third
    // picture, of step open, ends in -03-open.png.
    const QString name =
        QStringLiteral("%1/%2-%3-%4.png").arg(dir, test).arg(++counter, 2, 10, QLatin1Char('0')).arg(step);
    m_server.screenshot(name);
}
