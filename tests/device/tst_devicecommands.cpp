/*
 * Drives the controller's device commands, and jobs submitted straight to its command queue,
 * against a simulated device library, then checks three things: the log of library calls, the
 * device's dumped state and the controller's error lines. Calls can be made to fail or to take a
 * set time, which is how refusals, slow calls and hangs are produced. Each test starts from
 * init(), which leaves both logs empty, and ends with cleanup(), which lifts delays before
 * releasing stuck workers. Commands finish on another thread, so a test has to wait for them
 * before it reads the logs or the state. The table-driven tests share runCommand() to turn a
 * command's name into a call and stateAt() to read one value from the state.
 */
#include "app/controller.h"
#include "app/devicecommands.h"
#include "core/localmodel.h"
#include "device/devicethread.h"
#include "tests/testkit/devicetestcase.h"
#include "tests/testkit/pagefixture.h"
#include "tests/testkit/workerprobe.h"
#include "ui/views/idevicesession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// The controller's device commands against the simulated library: what reaches the
// device, the exact failure lines, the skipped calls when the device cannot be reached, and the
// detect timer around each command.
class TestDeviceCommands : public CDeviceTestCase
{
    Q_OBJECT

private slots:
    // QtTest runs init() before and cleanup() after every test function, and for table-driven
    // tests around every row, so one row's refusals, delays and log entries are not meant to reach
    // the next.
    void init();
    void cleanup();

    // QtTest pairs a slot with its table by name: X_data() fills the rows and X() runs once per
    // row. Renaming one without the other leaves the test without its data.
    void commandReachesDevice_data();
    void commandReachesDevice();
    void failureLines_data();
    void failureLines();
    void noCurrentDevice_data();
    void noCurrentDevice();
    void resumePreviewStopsAtRefusal();
    void resumePreviewWithoutRecords();
    void customizeLevelReportsStoredPresets();
    void detectTimerRestartsWithItsInterval();
    void commandWaitsForRunningRead();
    void hungReadGivesCommandUp();
    void hungReadDoesNotHoldExit();
    void withoutLibrary();
    void jobsRunInOrderBesideReading();
    void resultStatus_data();
    void resultStatus();
    void slowCallLeavesGuiThreadRunning();
    void resultSkipsDeletedContext();
    void hungJobIsLeftBehindAtExit();

private:
    // Fetched anew at each use instead of being kept in a member, because some tests release the
    // instance in mid-run; a stored pointer would then dangle.
    CController* controller() { return CController::instance(); }
};

namespace {

// The calls that precede a command's own: closePort, setDevice, openPort. Most tables list only
// what follows, so Frame + calls is the complete expected log.
const QStringList Frame = CPageFixture::frame();
// Longer than any test: a call delayed this long hangs until the test lifts the delay.
const int HungMs = 600000;

// Builds a record whose values differ for each scene and field, so that a mix-up would show: scene
// 2 gets {2, 102, 112, 122}.
SqeCustomerGroupSetting presetRecord(int preset)
{
    // Zeroed first, so that members not set below have a fixed value.
    SqeCustomerGroupSetting record = {};
    record.preset = uint8_t(preset);
    record.control = 1;
    for (int s = 0; s < SCENE_COUNT; ++s)
        record.scenes[s] = {uint8_t(s), uint8_t(100 + s), uint8_t(110 + s), uint8_t(120 + s)};
    return record;
}

// Runs one command by name with fixed arguments and waits for its result.
void runCommand(CController* c, const QString& name)
{
    // A failing QFAIL or QVERIFY in this helper returns from the helper alone; the calling test
    // goes on to its own comparisons, which may then report further failures.
    if (name == "setOSDMode") {
        c->setOSDMode(OSD_MODE_TREE);
    } else if (name == "getOSDMode") {
        // The getters write through a pointer to a local of this branch, so they have to be
        // finished with it by the time they return. The setters take their arguments as values
        // written in the call.
        unsigned char mode = 0xee;
        c->getOSDMode(&mode);
    } else if (name == "setOSDModeLevel") {
        c->setOSDModeLevel(OSD_MODE_SKY, 2);
    } else if (name == "getCustomizeLevel") {
        c->getCustomizeLevel();
    } else if (name == "CustomerBaseSetting") {
        c->CustomerBaseSetting({SCENE_TREE, 10, 20, 30});
    } else if (name == "getSqeCustomerGroupSetting") {
        SqeCustomerGroupSetting record = {};
        c->getSqeCustomerGroupSetting(&record);
    } else if (name == "setSqeCustomerGroupSetting") {
        c->setSqeCustomerGroupSetting(presetRecord(1));
    } else if (name == "resumePreview") {
        // Two records, so a row can check that the second one, for the face scene, arrived as well
        // as the first.
        c->resumePreview({{SCENE_SKY, 1, 2, 3}, {SCENE_FACE, 4, 5, 6}});
    } else {
        QFAIL("unknown command");
    }
    // The setters return at once; their jobs end on the device command thread.
    QVERIFY(CPageFixture::waitForCommands());
}

// The value at a path such as "levels/5" or "scenes/2/contrast" in a device's dumped state.
int stateAt(const QJsonObject& device, const QString& path)
{
    // Walks down one path part at a time: "levels/5" takes the member "levels" of the object, then
    // element 5 of that array.
    QJsonValue v = device;
    for (const QString& part : path.split('/')) {
        bool isIndex = false;
        const int index = part.toInt(&isIndex);
        // A part that parses as a number is an array index, any other a member name. A wrong name,
        // a wrong kind of value or an index past the end gives an undefined value, and the walk
        // goes on from there without an error.
        v = isIndex ? v.toArray().at(index) : v.toObject().value(part);
    }
    // Booleans become 0 or 1 so that flags such as "stored" fit the same int column as numbers. A
    // path that leads nowhere yields -1, which matches none of the expected values in the tables.
    return v.isBool() ? int(v.toBool()) : v.toInt(-1);
}

} // namespace

void TestDeviceCommands::init()
{
    // The devices have to be loaded and the current one set before the logs are cleared; otherwise
    // calls and lines from this preparation would be counted as the test's own.
    loadDefaultDevices();
    controller()->deviceThread()->initialize();
    controller()->setCurrentDeviceForTests(CPageFixture::currentDevice());
    m_sim->clearLog();
    CController::clearLogForTests();
}

// A test that failed half-way leaves no hung call and no worker behind for the next one.
void TestDeviceCommands::cleanup()
{
    // Lifted before the release: a worker inside a call delayed by HungMs would otherwise need ten
    // minutes to come back.
    m_sim->delay("*", 0);
    CController::releaseLeftBehindForTests();
}

void TestDeviceCommands::commandReachesDevice_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("calls"); // after the frame
    QTest::addColumn<QString>("statePath");
    QTest::addColumn<int>("stateValue");

    const QString group = QStringLiteral("AT_Get_SqeCustomerGroupSetting");
    // The expected 6 is the value of OSD_MODE_TREE, which runCommand() passes; the failure line
    // for the same command prints it as [6].
    QTest::newRow("setOSDMode") << "setOSDMode" << QStringList{"AT_Set_OSD_Mode"} << "mode" << 6;
    // The mode goes out before its level, and the level is stored under the mode's own index: mode
    // 5 with level 2 ends up as levels/5 = 2.
    QTest::newRow("setOSDModeLevel") << "setOSDModeLevel"
                                     << QStringList{"AT_Set_OSD_Mode", "AT_Set_OSD_Mode_Level"} << "levels/5"
                                     << 2;
    // runCommand() sends {SCENE_TREE, 10, 20, 30}. The third setting is the strength, so element 2
    // of the scenes must hold 30.
    QTest::newRow("CustomerBaseSetting")
        << "CustomerBaseSetting" << QStringList{"AT_Set_SqeCustomerBaseSetting"} << "scenes/2/strength" << 30;
    // "stored" is a boolean in the dump; stateAt() turns it into the 1 expected here.
    QTest::newRow("setSqeCustomerGroupSetting")
        << "setSqeCustomerGroupSetting" << QStringList{"AT_Set_SqeCustomerGroupSetting"} << "presets/1/stored"
        << 1;
    // One library call per record. The state checked belongs to the last record, {SCENE_FACE, 4,
    // 5, 6}, so the row fails if sending ends after the first.
    QTest::newRow("resumePreview") << "resumePreview"
                                   << QStringList{"AT_Set_SqeCustomerBaseSetting",
                                                  "AT_Set_SqeCustomerBaseSetting"}
                                   << "scenes/4/enhance" << 4;
    // For the queries the state column checks the opposite of the rows above: the value still is
    // what the device started with, so asking changed nothing.
    QTest::newRow("getOSDMode") << "getOSDMode" << QStringList{"AT_Get_OSD_Mode"} << "mode" << 0;
    QTest::newRow("getSqeCustomerGroupSetting")
        << "getSqeCustomerGroupSetting" << QStringList{group} << "presets/0/stored" << 0;
    QTest::newRow("getCustomizeLevel")
        << "getCustomizeLevel" << QStringList{group, group, group} << "mode" << 0;
}

void TestDeviceCommands::commandReachesDevice()
{
    QFETCH(QString, command);
    QFETCH(QStringList, calls);
    QFETCH(QString, statePath);
    QFETCH(int, stateValue);

    // Returns after the command's job has ended, so the log and the state below are final.
    runCommand(controller(), command);
    QCOMPARE(m_sim->callNames(), Frame + calls);
    QCOMPARE(stateAt(m_sim->device(CSimLibrary::currentSerial()), statePath), stateValue);
    QCOMPARE(CPageFixture::errorLines(), QStringList());
    // The port is left open for the next user, who closes it first.
    QVERIFY(m_sim->dump().value("session").toObject().value("portOpen").toBool());
}

void TestDeviceCommands::failureLines_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("exportName");
    // Which call of the export is refused, counted from 1. The rows with 0 concern exports that
    // the command calls once, so there the count makes no difference.
    QTest::addColumn<int>("nth");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("calls"); // the whole call log

    // Both rows that use this expect the same two calls: a refused mode does not hold back the
    // level, and a refused level comes after the mode was sent.
    const QStringList osd = Frame + QStringList{"AT_Set_OSD_Mode", "AT_Set_OSD_Mode_Level"};
    QTest::newRow("set mode") << "setOSDMode" << QByteArray("AT_Set_OSD_Mode") << 0
                              << QStringList{"[setOSDMode]Fail to set [6] osd mode!"}
                              << Frame + QStringList{"AT_Set_OSD_Mode"};
    QTest::newRow("get mode") << "getOSDMode" << QByteArray("AT_Get_OSD_Mode") << 0
                              << QStringList{"[getOSDMode]Fail to get osd mode!"}
                              << Frame + QStringList{"AT_Get_OSD_Mode"};
    QTest::newRow("level: mode refused, level still sent")
        << "setOSDModeLevel" << QByteArray("AT_Set_OSD_Mode") << 0
        << QStringList{"[setOSDModeLevel]Fail to set [5] osd mode!"} << osd;
    QTest::newRow("level refused") << "setOSDModeLevel" << QByteArray("AT_Set_OSD_Mode_Level") << 0
                                   << QStringList{"[setOSDModeLevel]Fail to set [5] level[2]!"} << osd;
    // The count 2 refuses the query for preset 1, which the line names Customer2 because names
    // count from 1. The third query is still made and adds no line.
    QTest::newRow("second preset query")
        << "getCustomizeLevel" << QByteArray("AT_Get_SqeCustomerGroupSetting") << 2
        << QStringList{"[getCustomizeLevel]Fail to get Customer2 level!"}
        << Frame + QStringList{"AT_Get_SqeCustomerGroupSetting", "AT_Get_SqeCustomerGroupSetting",
                               "AT_Get_SqeCustomerGroupSetting"};
    QTest::newRow("base setting") << "CustomerBaseSetting" << QByteArray("AT_Set_SqeCustomerBaseSetting") << 0
                                  << QStringList{"[CustomerBaseSetting]Fail to set CustomerBaseSetting!"}
                                  << Frame + QStringList{"AT_Set_SqeCustomerBaseSetting"};
    QTest::newRow("get group")
        << "getSqeCustomerGroupSetting" << QByteArray("AT_Get_SqeCustomerGroupSetting") << 0
        << QStringList{"[getSqeCustomerGroupSetting]Fail to get SqeCustomerGroupSetting!"}
        << Frame + QStringList{"AT_Get_SqeCustomerGroupSetting"};
    QTest::newRow("set group")
        << "setSqeCustomerGroupSetting" << QByteArray("AT_Set_SqeCustomerGroupSetting") << 0
        << QStringList{"[setSqeCustomerGroupSetting]Fail to set SqeCustomerGroupSetting!"}
        << Frame + QStringList{"AT_Set_SqeCustomerGroupSetting"};
    // A refused close is reported but does not end the command: select, open and the setting
    // itself follow as usual. A refused select or open, in the rows below, does end it.
    QTest::newRow("close refused, command goes on") << "CustomerBaseSetting" << QByteArray("closePort") << 0
                                                    << QStringList{"[CustomerBaseSetting]Fail to close port!"}
                                                    << Frame + QStringList{"AT_Set_SqeCustomerBaseSetting"};
    QTest::newRow("select refused, settings kept back")
        << "CustomerBaseSetting" << QByteArray("setDevice") << 0
        << QStringList{"[CustomerBaseSetting]Fail to set uvc device!"}
        << QStringList{"closePort", "setDevice"};
    QTest::newRow("open refused, settings kept back")
        << "setSqeCustomerGroupSetting" << QByteArray("openPort") << 0
        << QStringList{"[setSqeCustomerGroupSetting]Fail to open port!"} << Frame;
    QTest::newRow("resume: open refused") << "resumePreview" << QByteArray("openPort") << 0
                                          << QStringList{"[resumePreview]Fail to open port!"} << Frame;
    QTest::newRow("level: select refused")
        << "setOSDModeLevel" << QByteArray("setDevice") << 0
        << QStringList{"[setOSDModeLevel]Fail to set uvc device!"} << QStringList{"closePort", "setDevice"};
    QTest::newRow("get mode: open refused") << "getOSDMode" << QByteArray("openPort") << 0
                                            << QStringList{"[getOSDMode]Fail to open port!"} << Frame;
}

void TestDeviceCommands::failureLines()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, exportName);
    QFETCH(int, nth);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, calls);

    // Taken before the command so that the comparison at the end can show that a command stopped
    // in its frame left the device as it was.
    const QJsonObject before = m_sim->device(CSimLibrary::currentSerial());
    QCOMPARE(m_sim->fail(exportName.constData(), 9, nth), 0);
    runCommand(controller(), command);
    QCOMPARE(CPageFixture::errorLines(), lines);
    QCOMPARE(m_sim->callNames(), calls);
    // Compares the state where the port did not open: either the log has no openPort because the
    // select was refused, or openPort is itself the refused call. In the other rows the command
    // got through and may have changed the device, as in "close refused", where the setting is
    // stored.
    if (!calls.contains("openPort") || exportName == "openPort")
        QCOMPARE(m_sim->device(CSimLibrary::currentSerial()), before);
}

void TestDeviceCommands::noCurrentDevice_data()
{
    QTest::addColumn<QString>("command");
    for (const char* name :
         {"setOSDMode", "getOSDMode", "setOSDModeLevel", "getCustomizeLevel", "CustomerBaseSetting",
          "getSqeCustomerGroupSetting", "setSqeCustomerGroupSetting", "resumePreview"})
        QTest::newRow(name) << QString(name);
}

void TestDeviceCommands::noCurrentDevice()
{
    QFETCH(QString, command);
    // An empty array stands for having no current device; it replaces the one that init() set.
    controller()->setCurrentDeviceForTests(AArray());
    runCommand(controller(), command);
    QCOMPARE(CPageFixture::errorLines(),
             QStringList{QStringLiteral("[%1]Fail to set uvc device!").arg(command)});
    // The close still reaches the library, but setDevice does not: the missing device is noticed
    // before that call, though the line is the same as for a refused select.
    QCOMPARE(m_sim->callNames(), QStringList{"closePort"});
}

void TestDeviceCommands::resumePreviewStopsAtRefusal()
{
    // Refuses the third of the five records sent below, the one for SCENE_TREE, so two are stored,
    // one is refused and two are left over.
    QCOMPARE(m_sim->fail("AT_Set_SqeCustomerBaseSetting", 9, 3), 0);
    controller()->resumePreview({{SCENE_OVERALL, 1, 1, 1},
                                 {SCENE_SKY, 2, 2, 2},
                                 {SCENE_TREE, 3, 3, 3},
                                 {SCENE_BUILDING, 4, 4, 4},
                                 {SCENE_FACE, 5, 5, 5}});
    QVERIFY(CPageFixture::waitForCommands());
    const QString base = QStringLiteral("AT_Set_SqeCustomerBaseSetting");
    // Three calls for five records: the refusal ends the sequence, and the last two records are
    // not tried.
    QCOMPARE(m_sim->callNames(), Frame + QStringList({base, base, base}));
    // Unlike CustomerBaseSetting(), which logs a line when this same export is refused,
    // resumePreview() stays silent about it.
    QVERIFY(CPageFixture::errorLines().isEmpty());
    const QJsonObject device = m_sim->device(CSimLibrary::currentSerial());
    // Each record carries its own number as its value, so a stored 1 or 2 tells which record it
    // came from. Scenes without a stored record keep the neutral value.
    QCOMPARE(stateAt(device, "scenes/0/enhance"), 1);
    QCOMPARE(stateAt(device, "scenes/1/contrast"), 2);
    QCOMPARE(stateAt(device, "scenes/2/strength"), int(SDK_SETTING_NEUTRAL)); // refused
    QCOMPARE(stateAt(device, "scenes/3/enhance"), int(SDK_SETTING_NEUTRAL));  // not sent
    QCOMPARE(stateAt(device, "scenes/4/enhance"), int(SDK_SETTING_NEUTRAL));
}

void TestDeviceCommands::resumePreviewWithoutRecords()
{
    QTimer* timer = controller()->installDetectTimerForTests(700);
    timer->start();
    controller()->resumePreview({});
    QVERIFY(CPageFixture::waitForCommands());
    // An empty list still goes through close, select and open; there is just nothing to send after
    // them.
    QCOMPARE(m_sim->callNames(), Frame);
    QVERIFY(CPageFixture::errorLines().isEmpty());
    // The detect timer has to be running again even though no setting was sent, or detection would
    // stay stopped after such a call.
    QVERIFY(timer->isActive());
    timer->stop();
}

void TestDeviceCommands::customizeLevelReportsStoredPresets()
{
    // Stores the first and third presets and leaves the middle one empty, so that an answer that
    // is shifted or the same for all three would be noticed.
    controller()->setSqeCustomerGroupSetting(presetRecord(0));
    controller()->setSqeCustomerGroupSetting(presetRecord(2));
    // The setters return before their jobs are done. Without this wait their calls could land in
    // the log after it is cleared and upset the count of six below.
    QVERIFY(CPageFixture::waitForCommands());
    m_sim->clearLog();
    const AArray levels = controller()->getCustomizeLevel();
    QCOMPARE(levels.keyCount(), 3);
    // Preset index i is reported under the name Customize(i + 1): presets 0 and 2 appear as
    // Customize1 and Customize3.
    QVERIFY(levels.get("Customize1").toInt() != 0);
    QCOMPARE(levels.get("Customize2").toInt(), 0);
    QVERIFY(levels.get("Customize3").toInt() != 0);
    // An empty preset must be present as the integer 0, not just be something that converts to 0.
    QVERIFY(levels.get("Customize2").isInt());

    // The queries ask with control 0 for presets 0, 1 and 2.
    const QJsonArray calls = m_sim->calls();
    // Three calls of the frame and one query per preset, hence the offset 3 in the loop below.
    QCOMPARE(calls.size(), 6);
    for (int i = 0; i < 3; ++i) {
        const QJsonArray record = calls.at(3 + i).toObject().value("args").toArray(); // preset, control
        QCOMPARE(record.at(0).toInt(), i);
        QCOMPARE(record.at(1).toInt(), 0);
    }

    // A refused query counts as empty.
    QCOMPARE(m_sim->fail("AT_Get_SqeCustomerGroupSetting", 9), 0);
    const AArray refused = controller()->getCustomizeLevel();
    QCOMPARE(refused.get("Customize1").toInt(), 0);
    QCOMPARE(refused.get("Customize3").toInt(), 0);
}

void TestDeviceCommands::detectTimerRestartsWithItsInterval()
{
    // Far longer than the test, so the timer cannot fire by itself while the command runs.
    const int interval = 20000;
    QTimer* timer = controller()->installDetectTimerForTests(interval);
    timer->setTimerType(Qt::PreciseTimer); // a coarse timer may report up to 5 % less
    // The command takes a while, so a timer left running would show it.
    QCOMPARE(m_sim->delay("AT_Set_OSD_Mode", 200), 0);
    QElapsedTimer clock;
    timer->start();
    clock.start();
    runCommand(controller(), QStringLiteral("setOSDMode"));
    // Read before the total, so that the time between the two readings counts towards the total
    // and not against the timer.
    const int remaining = timer->remainingTime();
    const qint64 total = clock.elapsed();
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), interval);
    // Started afresh when the result is back: a timer left running since the start would have
    // at most interval - total left.
    QVERIFY2(remaining > interval - total + 50,
             qPrintable(QStringLiteral("%1 %2").arg(remaining).arg(total)));
    timer->stop();
    m_sim->delay("AT_Set_OSD_Mode", 0);
}

void TestDeviceCommands::commandWaitsForRunningRead()
{
    CDeviceThread* worker = controller()->deviceThread();
    CWorkerProbe probe(worker);
    // Makes each level query of the reading last 400 ms, so the reading is still under way when
    // the command is given.
    QCOMPARE(m_sim->delay("AT_Get_OSD_Mode_Level", 400), 0);
    QVERIFY(worker->setTask(RUN_TYPE_DEVICE_INFO, CPageFixture::currentDevice()));
    worker->start();
    // Once the mode query is in the log, the reading is past its own frame and among its queries;
    // the command given now has to interrupt it.
    QTRY_VERIFY(m_sim->callNames().contains("AT_Get_OSD_Mode"));

    controller()->CustomerBaseSetting({SCENE_SKY, 7, 8, 9});
    QVERIFY(CPageFixture::waitForCommands());
    QVERIFY(worker->wait(5000));
    m_sim->delay("AT_Get_OSD_Mode_Level", 0);

    QCOMPARE(m_sim->overlaps(), 0);
    // The reading stopped after the step under way; the command's frame followed it whole.
    const QStringList names = m_sim->callNames();
    // The reading begins with a closePort of its own, so the last one marks the start of the
    // command's frame. Comparing everything from there on also shows that no call of the reading
    // came in between or afterwards.
    const int frameStart = names.lastIndexOf("closePort");
    QCOMPARE(names.mid(frameStart), Frame + QStringList{"AT_Set_SqeCustomerBaseSetting"});
    // The command may come during the mode query or during a level query, so one or two level
    // queries can have been made; more would mean that the reading did not stop.
    QVERIFY(names.count("AT_Get_OSD_Mode_Level") >= 1 && names.count("AT_Get_OSD_Mode_Level") <= 2);
    QTRY_COMPARE(probe.finishes().size(), 1);
    // An interrupted reading finishes exactly once, as unsuccessful, and what it had read so far
    // is not put into the model.
    QCOMPARE(probe.finishes().first().second, false);
    QVERIFY(CController::instance()->localModel()->deviceInfo().isEmpty());
    QCOMPARE(stateAt(m_sim->device(CSimLibrary::currentSerial()), "scenes/1/strength"), 9);
}

// A reading stuck in the library holds a command for about a second only (and never the window):
// the command is given up with its open-failure line, sends nothing, and detection goes on.
void TestDeviceCommands::hungReadGivesCommandUp()
{
    CDeviceThread* worker = controller()->deviceThread();
    QTimer* timer = controller()->installDetectTimerForTests(500);
    // Every call hangs until the delay is lifted, whichever one the reading is in.
    QCOMPARE(m_sim->delay("*", HungMs), 0);
    QVERIFY(worker->setTask(RUN_TYPE_DEVICE_INFO, CPageFixture::currentDevice()));
    worker->start();
    // "inside" counts the calls at present within the library; 1 means that the reading is now
    // stuck in one.
    QTRY_VERIFY(m_sim->dump().value("inside").toInt() == 1);
    // Cleared once the reading hangs, so what is checked below comes from the command and not from
    // the start of the reading.
    m_sim->clearLog();
    CController::clearLogForTests();

    controller()->CustomerBaseSetting({SCENE_SKY, 1, 2, 3});
    QVERIFY(CPageFixture::waitForCommands());
    // Given up while the reading still hangs, not after it.
    QCOMPARE(m_sim->dump().value("inside").toInt(), 1);
    QCOMPARE(CPageFixture::errorLines(), QStringList{"[CustomerBaseSetting]Fail to open port!"});
    // Detection has to resume after a command that was given up, just as after one that ran.
    // Unlike the other timer tests, this one does not start the timer itself.
    QVERIFY(timer->isActive());
    timer->stop();

    m_sim->delay("*", 0);
    // Waiting for the reading to end before looking at the log makes sure that the abandoned
    // setting is not sent late, once the library is free again.
    QVERIFY(worker->wait(10000));
    QVERIFY(!m_sim->callNames().contains("AT_Set_SqeCustomerBaseSetting"));
    QCOMPARE(m_sim->overlaps(), 0);
}

// At exit a worker stuck in the library is left running: the run log and the settings are
// written, and the exit is not held by the call.
void TestDeviceCommands::hungReadDoesNotHoldExit()
{
    QVERIFY(CController::ensureWorkDir());
    const QString work = CController::getPath(PATH_TEMP_DIR);
    // Logs of earlier runs have to go, because the test expects exactly one afterwards and reads
    // that one.
    for (const QString& old : QDir(work).entryList({"run-*.log"}, QDir::Files))
        QFile::remove(work + "/" + old);
    const QString ini = m_fixture->appDir() + "/Resources/ini/language.ini";
    // Removed so that the file's existence after the release shows that it was written again.
    QFile::remove(ini);
    controller()->setValue("Global", "language", "English");
    CDeviceThread* worker = controller()->deviceThread();
    QCOMPARE(m_sim->delay("*", HungMs), 0);
    QVERIFY(worker->setTask(RUN_TYPE_DEVICE_INFO, CPageFixture::currentDevice()));
    worker->start();
    QTRY_VERIFY(m_sim->dump().value("inside").toInt() == 1);

    CController::releaseInstance();
    // The call is still inside the library after the release has returned, so the exit did not
    // wait for it.
    QCOMPARE(m_sim->dump().value("inside").toInt(), 1);
    QVERIFY(CController::hasLeftBehindWorkers());
    QVERIFY(QFileInfo::exists(ini));
    const QStringList logs = QDir(work).entryList({"run-*.log"}, QDir::Files);
    QCOMPARE(logs.size(), 1);
    QFile log(work + "/" + logs.first());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("[Main][!]CDeviceThread is still busy; it is left running at exit\n"));

    // The delay has to be lifted first; the worker that was left running can end only when its
    // library call returns.
    m_sim->delay("*", 0);
    CController::releaseLeftBehindForTests();
    QVERIFY(!CController::hasLeftBehindWorkers());
    QCOMPARE(m_sim->overlaps(), 0);
}

void TestDeviceCommands::withoutLibrary()
{
    // The instance that init() prepared works with the simulated library. It is released first so
    // that the next controller() call creates one under the fixture below.
    CController::releaseInstance();
    {
        // Declared before the fixture and therefore destroyed after it, so the directory exists
        // for as long as the fixture uses it.
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        CDeviceFixture fixture(empty.path());
        QVERIFY(fixture.isValid());
        controller()->setCurrentDeviceForTests(CPageFixture::currentDevice());
        CController::clearLogForTests();
        controller()->setOSDModeLevel(OSD_MODE_GAME, 1);
        QVERIFY(CPageFixture::waitForCommands());
        // The same rule as with a library: a failed close is reported and passed over, a failed
        // select ends the command, so no line about the mode or the level follows.
        QCOMPARE(CPageFixture::errorLines(), QStringList({"[setOSDModeLevel]Fail to close port!",
                                                          "[setOSDModeLevel]Fail to set uvc device!"}));
        unsigned char mode = 0xab;
        controller()->getOSDMode(&mode);
        // A failed query leaves the caller's variable untouched instead of writing a default into
        // it.
        QCOMPARE(mode, (unsigned char)0xab);
        const AArray levels = controller()->getCustomizeLevel();
        QCOMPARE(levels.get("Customize2").toInt(), 0);
        // Released while the fixture and its directory still exist, since both are destroyed at
        // the end of this block.
        CController::releaseInstance();
    }
}

// Jobs submitted while a reading runs reach the library in their order, each whole, none beside
// the reading; their results come back in the same order.
void TestDeviceCommands::jobsRunInOrderBesideReading()
{
    CDeviceThread* worker = controller()->deviceThread();
    // Short delays keep the reading busy while the four jobs are submitted, so that they really
    // have to queue beside it.
    QCOMPARE(m_sim->delay("AT_Get_OSD_Mode_Level", 30), 0);
    QVERIFY(worker->setTask(RUN_TYPE_DEVICE_INFO, CPageFixture::currentDevice()));
    worker->start();
    QTRY_VERIFY(m_sim->callNames().contains("AT_Get_OSD_Mode"));

    CDeviceCommands* commands = controller()->commandQueue();
    QStringList done;
    for (int i = 0; i < 4; ++i) {
        commands->submit(
            QStringLiteral("job%1").arg(i),
            [i](IDeviceSession& device, DeviceCommandResult&) {
                device.setOSDModeLevel(OSD_MODE_SKY, uint8_t(i));
                device.CustomerBaseSetting({SCENE_SKY, uint8_t(i), 0, 0});
            },
            this,
            [&done, i](const DeviceCommandResult& result) {
                done << QStringLiteral("%1:%2").arg(i).arg(result.status);
            });
    }
    // The result functions append to a local list by reference, so they have to be through before
    // this function returns.
    QVERIFY(CPageFixture::waitForCommands());
    QVERIFY(worker->wait(5000));
    m_sim->delay("AT_Get_OSD_Mode_Level", 0);

    QCOMPARE(done, (QStringList{"0:0", "1:0", "2:0", "3:0"}));
    QCOMPARE(m_sim->overlaps(), 0);
    QStringList levels;
    const QJsonArray calls = m_sim->calls();
    for (const QJsonValue& call : calls) {
        const QJsonObject object = call.toObject();
        const QString name = object.value("name").toString();
        // Picks out the setters, which the jobs call and the reading does not. In both, argument 1
        // is the job's index, after the mode or the scene, so job 2 shows up as two neighbouring
        // entries marked (2).
        if (name == "AT_Set_OSD_Mode_Level" || name == "AT_Set_SqeCustomerBaseSetting")
            levels << QStringLiteral("%1(%2)").arg(name).arg(object.value("args").toArray().at(1).toInt());
    }
    QCOMPARE(levels, (QStringList{"AT_Set_OSD_Mode_Level(0)", "AT_Set_SqeCustomerBaseSetting(0)",
                                  "AT_Set_OSD_Mode_Level(1)", "AT_Set_SqeCustomerBaseSetting(1)",
                                  "AT_Set_OSD_Mode_Level(2)", "AT_Set_SqeCustomerBaseSetting(2)",
                                  "AT_Set_OSD_Mode_Level(3)", "AT_Set_SqeCustomerBaseSetting(3)"}));
}

void TestDeviceCommands::resultStatus_data()
{
    QTest::addColumn<QByteArray>("refused"); // an export the device refuses, or none
    QTest::addColumn<bool>("device");        // a current device
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok"); // what the command itself returned

    QTest::newRow("reached") << QByteArray() << true << int(DeviceCommandResult::Ok) << true;
    QTest::newRow("call refused") << QByteArray("AT_Set_OSD_Mode_Level") << true
                                  << int(DeviceCommandResult::Failed) << false;
    QTest::newRow("open refused") << QByteArray("openPort") << true << int(DeviceCommandResult::Failed)
                                  << false;
    // A refused close counts as Ok because the command goes on and reaches the device, whereas a
    // refused open gives Failed.
    QTest::newRow("close refused: still reached")
        << QByteArray("closePort") << true << int(DeviceCommandResult::Ok) << true;
    // Without a device the status has a value of its own, so callers can tell it from a refusal by
    // the device.
    QTest::newRow("no device") << QByteArray() << false << int(DeviceCommandResult::NoDevice) << false;
}

void TestDeviceCommands::resultStatus()
{
    QFETCH(QByteArray, refused);
    QFETCH(bool, device);
    QFETCH(int, status);
    QFETCH(bool, ok);

    if (!refused.isEmpty())
        QCOMPARE(m_sim->fail(refused.constData(), 9, 0), 0);
    if (!device)
        controller()->setCurrentDeviceForTests(AArray());
    QObject context;
    // Changing the object name serves as the wake-up: the spy's wait() runs the event loop until
    // the result function sets it.
    QSignalSpy delivered(&context, &QObject::objectNameChanged);
    // Starts as the opposite of what is expected, so the final comparison also proves that the job
    // ran. In the "no device" row it begins as true, and only the job's failed call makes it
    // false.
    bool returned = !ok;
    int got = -1;
    controller()->commandQueue()->submit(
        QStringLiteral("level"),
        [&returned](IDeviceSession& session, DeviceCommandResult&) {
            returned = session.setOSDModeLevel(OSD_MODE_SKY, 1);
        },
        &context,
        [&](const DeviceCommandResult& result) {
            // Stored before the name is changed, so the status is already there when the wait
            // ends.
            got = result.status;
            context.setObjectName("done");
        });
    QVERIFY(delivered.wait(5000));
    QCOMPARE(got, status);
    QCOMPARE(returned, ok);
}

// A library call that takes 3 s holds only the command thread: the GUI thread's timer keeps
// firing meanwhile, and the result comes when the call ends.
void TestDeviceCommands::slowCallLeavesGuiThreadRunning()
{
    QCOMPARE(m_sim->delay("AT_Set_OSD_Mode_Level", 3000), 0);
    int ticks = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, this, [&ticks] { ++ticks; });
    heartbeat.start(20);
    bool finished = false;
    controller()->commandQueue()->submit(
        QStringLiteral("slow"),
        [](IDeviceSession& device, DeviceCommandResult&) { device.setOSDModeLevel(OSD_MODE_SKY, 3); }, this,
        [&finished](const DeviceCommandResult&) { finished = true; });
    // Checked directly after submitting: the queue counts as busy as soon as it has a job, not
    // just once the call is in the library.
    QVERIFY(controller()->commandQueue()->isBusy());
    // Twenty ticks at 20 ms take about 400 ms. The limit of 2500 ms lies below the 3000 ms of the
    // call, so ticks that start only after the call has ended come too late.
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 20, 2500);
    // The ticks prove something only if the call was still running meanwhile; a finished job here
    // would mean that the delay had no effect.
    QVERIFY(!finished);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
    m_sim->delay("AT_Set_OSD_Mode_Level", 0);
    QCOMPARE(stateAt(m_sim->device(CSimLibrary::currentSerial()), "levels/5"), 3);
}

// A result whose context was deleted while its job ran is dropped; the job still ran.
void TestDeviceCommands::resultSkipsDeletedContext()
{
    // Keeps the first job in the library long enough for its context to be deleted before the
    // result is due.
    QCOMPARE(m_sim->delay("AT_Set_OSD_Mode", 200), 0);
    auto* gone = new QObject;
    QObject kept;
    int goneCalls = 0;
    int keptCalls = 0;
    CDeviceCommands* commands = controller()->commandQueue();
    const auto job = [](IDeviceSession& device, DeviceCommandResult&) { device.setOSDMode(OSD_MODE_TREE); };
    commands->submit(QStringLiteral("gone"), job, gone,
                     [&goneCalls](const DeviceCommandResult&) { ++goneCalls; });
    // A second job with a living context is the control: it shows that results are delivered and
    // that the dropped one does not hold up the queue.
    commands->submit(QStringLiteral("kept"), job, &kept,
                     [&keptCalls](const DeviceCommandResult&) { ++keptCalls; });
    delete gone;
    QVERIFY(CPageFixture::waitForCommands());
    m_sim->delay("AT_Set_OSD_Mode", 0);
    QCOMPARE(goneCalls, 0);
    QCOMPARE(keptCalls, 1);
    // Two calls in the log: deleting the context cancels the result, not the job.
    QCOMPARE(m_sim->callNames().count("AT_Set_OSD_Mode"), 2);
}

// At exit a job stuck in a library call does not hold the exit: the command thread and the
// device worker it uses are left running, and the settings are still written.
void TestDeviceCommands::hungJobIsLeftBehindAtExit()
{
    // Only the command's own call hangs; the frame before it goes through, so the job is stuck
    // with the port open.
    QCOMPARE(m_sim->delay("AT_Set_OSD_Mode", HungMs), 0);
    controller()->setOSDMode(OSD_MODE_TREE);
    QTRY_VERIFY(m_sim->dump().value("inside").toInt() == 1);

    CController::releaseInstance();
    QCOMPARE(m_sim->dump().value("inside").toInt(), 1);
    QVERIFY(CController::hasLeftBehindWorkers());
    // The log lines can still be read here because they are reached through the class and not
    // through the released instance.
    QVERIFY(CController::logLines().contains(
        "[Main][!]CDeviceCommands is still busy; it is left running at exit"));

    m_sim->delay("AT_Set_OSD_Mode", 0);
    CController::releaseLeftBehindForTests();
    QVERIFY(!CController::hasLeftBehindWorkers());
    QCOMPARE(m_sim->overlaps(), 0);
    // Read after the release of the workers left behind, when the stuck call has ended. It then
    // still took effect on the device: leaving a job behind does not cancel it.
    QCOMPARE(stateAt(m_sim->device(CSimLibrary::currentSerial()), "mode"), int(OSD_MODE_TREE));
}

// Supplies main() with an application object, whose event loop the waits and timers above need.
// The class is declared in a .cpp file, so the generated .moc has to be included after it.
QTEST_MAIN(TestDeviceCommands)
#include "tst_devicecommands.moc"
