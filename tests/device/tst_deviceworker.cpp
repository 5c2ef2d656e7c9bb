/*
 * Runs the device worker's tasks on its own thread against a simulated library whose devices,
 * failures and delays the tests set. A task is handed over with setTask(), run by start() and ends
 * with a finish signal; runTask() wraps these steps and collects the result, the messages and
 * their types. What a task read is then checked in the shared model, and how it read it in the
 * simulator's call log. Model, simulator and language text outlive a single test, so init() puts
 * them back before each test function and data row. Tests that compare a whole call sequence clear
 * the log just before the task.
 */
#include "app/controller.h"
#include "core/localmodel.h"
#include "device/devicethread.h"
#include "device/sdkapi.h"
#include "tests/testkit/devicetestcase.h"
#include "tests/testkit/workerprobe.h"

#include <QTemporaryDir>
#include <QtTest>

// The device worker's tasks against the simulated library: the enumeration, the reading of the
// current device with its firmware check and decoding, and the task protocol on the thread.
class TestDeviceWorker : public CDeviceTestCase
{
    Q_OBJECT

private slots:
    void init();

    void enumeratesDevices();
    void enumerationFailures_data();
    void enumerationFailures();
    void noDevicesConnected_data();
    void noDevicesConnected();
    void firmwareCheck_data();
    void firmwareCheck();
    void decodesModeByte_data();
    void decodesModeByte();
    void readsDeviceState_data();
    void readsDeviceState();
    void unpluggedBetweenReads();
    void presenceCheck();
    void stopRequestEndsReading();
    void taskRunsOnThreadAndLogsOutsideSession();
    void everyExportFailing();
    void withoutLibrary();

private:
    // The model belongs to the controller singleton, so what one test stores is still there for
    // the next until init() empties it.
    CLocalModel* model() { return CController::instance()->localModel(); }
};

namespace {

// These ids have to agree with the simulator's default devices: enumeratesDevices() compares them
// with what the library reports.
const int Vid = 0x2f8c;
const int CurrentPid = 0x0a21;
const int OutdatedPid = 0x0a12;

// Builds a device entry with the keys the enumeration stores. A null version leaves "usb-version"
// out altogether, which the firmware check treats differently from a version text. The name is a
// filler, replaced where a test compares whole entries.
AArray entryFor(const QString& serial, int pid, const char* version)
{
    AArray entry;
    entry["usb-serialNum"] = serial;
    entry["usb-name"] = "camera";
    if (version)
        entry["usb-version"] = version;
    entry["usb-vid"] = Vid;
    entry["usb-pid"] = pid;
    return entry;
}

// Builds the complete state for comparing with the model in one step. The arguments follow the
// order of stateValues(): the video flag, the video and game levels, then sky, tree, building and
// face.
AArray osdState(int videoOn, int video, int game, int sky, int tree, int building, int face)
{
    AArray info;
    info["videoOn"] = videoOn;
    info["videoLevel"] = video;
    info["gameLevel"] = game;
    info["skyLevel"] = sky;
    info["treeLevel"] = tree;
    info["buildingLevel"] = building;
    info["faceLevel"] = face;
    return info;
}

// Flattens a state into a list, so that a failing comparison shows numbers. A missing key becomes
// -1, which keeps it apart from a real level 0.
QList<int> stateValues(const AArray& info)
{
    QList<int> out;
    for (const char* key :
         {"videoOn", "videoLevel", "gameLevel", "skyLevel", "treeLevel", "buildingLevel", "faceLevel"})
        out << (hasKey(key, info) ? info.get(key).toInt() : -1);
    return out;
}

// What the model holds in place of a state when the firmware is too old. The whole array is
// compared, so the key's spelling counts and there may be no level beside it.
AArray notice()
{
    AArray info;
    info["verison"] = CDeviceFixture::defaultNotice();
    return info;
}

// Keeps the list's order, so comparing the result also checks the order in which the devices were
// stored.
QStringList serials(const AArray& devices)
{
    QStringList out;
    for (int i = 0; i < devices.listSize(); ++i)
        out << devices.get(i).array()->get("usb-serialNum").toQString();
    return out;
}

// The serial numbers of the worker's connected devices, in its (sorted) order.
QStringList connectedSerials(const CDeviceThread& worker)
{
    // An identity starts with the serial number, followed by a slash and the rest; section 0 to 0
    // is the text before the first slash.
    QStringList out;
    for (const QString& identity : worker.connectedDevices())
        out << identity.section(QLatin1Char('/'), 0, 0);
    return out;
}

// Records the worker's signals the way the controller receives them; the worker must not hold
// the library while it waits in a message.
class CTaskObserver : public CWorkerProbe
{
public:
    explicit CTaskObserver(CDeviceThread* worker) : CWorkerProbe(worker)
    {
        // Takes the library's session while a message is being handled and releases it at once, as
        // the local variable ends with the lambda. If the worker kept the session during a
        // message, this lock and the waiting worker would block each other.
        connect(this, &CWorkerProbe::messageRecorded, this,
                [worker] { auto session = worker->lockSession(); });
        // Asked inside the finish signal and not after it: by the time a test looks, the thread
        // may have gone on and the answer would prove nothing.
        connect(this, &CWorkerProbe::finishRecorded, this,
                [this, worker] { doneAtFinish = worker->isTaskDone(); });
    }

    // Overwritten at each finish, so it tells about the latest task.
    bool doneAtFinish = false;
};

// The outcome of one task. The defaults are also what runTask() returns when the task is refused
// or does not end in time: no success, no messages.
struct CTaskRun
{
    bool result = false;
    QStringList messages;
    QString types;
};

// Runs one task on the worker's thread and waits for its completion.
CTaskRun runTask(CDeviceThread& worker, ENUM_RUN_TYPE type, const AArray& param = AArray())
{
    // Connected before the thread starts, so that a message or finish sent early in the task is
    // not missed.
    CTaskObserver observer(&worker);
    CTaskRun run;
    // A refused task must not be started: there would be no finish to wait for.
    if (!worker.setTask(type, param))
        return run;
    worker.start();
    // The finish signal comes while the thread is still running. Waiting for the thread as well
    // lets the caller start the same worker again or destroy it.
    if (!observer.waitForFinish() || !worker.wait(10000))
        return run;
    // Each entry pairs the task type with its success; the observer is new for this run, so the
    // first entry is this task's.
    run.result = observer.finishes().first().second;
    run.messages = observer.texts();
    run.types = observer.types();
    return run;
}

} // namespace

// Runs before each test function and each data row. Failures, delays and unplugged devices of the
// row before must not reach the next one.
void TestDeviceWorker::init()
{
    // With a null text the fixture uses the shipped language settings, whose minimum firmware
    // number is 5; several tests replace them.
    QVERIFY(m_fixture->setLanguage(QString()));
    loadDefaultDevices();
    // Both parts of the model are emptied, so a list or state found after a task was put there by
    // that task or by the test itself.
    model()->setDevices(AArray());
    model()->setDeviceInfo(AArray());
}

void TestDeviceWorker::enumeratesDevices()
{
    CDeviceThread worker;
    // Drops the calls made while the default devices were loaded; the sequence below is compared
    // from its first call on.
    m_sim->clearLog();
    const CTaskRun run = runTask(worker, RUN_TYPE_DEVICE_LIST);
    QVERIFY(run.result);
    QVERIFY(run.messages.isEmpty());

    const AArray devices = model()->devices();
    QCOMPARE(devices.listSize(), 2);
    // The version texts come from the devices themselves, one AT_Get_Customer_Ver for each. The
    // names replace entryFor()'s filler, because the entries are compared as a whole.
    AArray first = entryFor(CSimLibrary::currentSerial(), CurrentPid, "V1.07");
    first["usb-name"] = "Tessaro 4K UVC Camera";
    AArray second = entryFor(CSimLibrary::outdatedSerial(), OutdatedPid, "V1.03");
    second["usb-name"] = "Tessaro HD UVC Camera";
    QVERIFY(*devices.get(0).array() == first);
    QVERIFY(*devices.get(1).array() == second);
    // The type is checked besides the value: the ids must be stored as integers and not as text.
    QVERIFY(devices.get(0).array()->get("usb-vid").isInt());
    QVERIFY(devices.get(1).array()->get("usb-pid").isInt());

    // The first device's state is read at the end (configured levels 2,1,.,.,.,1,1,0,2).
    QVERIFY(model()->deviceInfo() == osdState(1, 2, 1, 1, 1, 0, 2));

    // Port kind 2 with the empty name, logging switched on right after each open.
    const QJsonArray calls = m_sim->calls();
    // The names are gathered in call order, and the arguments of two of the calls are checked on
    // the way.
    QStringList names;
    for (const QJsonValue& c : calls) {
        const QJsonObject call = c.toObject();
        names << call.value("name").toString();
        if (names.last() == "setPort")
            QCOMPARE(call.value("args").toArray(), QJsonArray({2, QString()}));
        if (names.last() == "enableLog")
            QCOMPARE(call.value("args").toArray(), QJsonArray({23790}));
    }
    // The calls for one device. The port is closed before setDevice because the library refuses a
    // new choice while a port is open, and closed again once the version is read.
    const QStringList pass = {"deviceSerialNumAndUVCName", "closePort", "setDevice", "openPort", "enableLog",
                              "AT_Get_Customer_Ver",       "closePort"};
    // After one pass for each of the two devices the first is chosen again and its state read.
    // Mode 0 is no preset, so the six level reads cover modes 0, 1, 5, 6, 7 and 8. No closePort
    // follows: the port stays open after a reading.
    const QStringList expected = QStringList{"initialize", "setPort", "deviceCount"} + pass + pass +
                                 QStringList{"closePort",
                                             "setDevice",
                                             "openPort",
                                             "AT_Get_OSD_Mode",
                                             "AT_Get_OSD_Mode_Level",
                                             "AT_Get_OSD_Mode_Level",
                                             "AT_Get_OSD_Mode_Level",
                                             "AT_Get_OSD_Mode_Level",
                                             "AT_Get_OSD_Mode_Level",
                                             "AT_Get_OSD_Mode_Level"};
    QCOMPARE(names, expected);
}

// One failing call for each row. The first three steps concern the whole enumeration and end it; a
// failure at a single device costs only that device, and the task still succeeds.
void TestDeviceWorker::enumerationFailures_data()
{
    QTest::addColumn<QByteArray>("exportName");
    // Which call of the export fails, counted from 1; 0 makes each call fail.
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("listed");    // empty: the stored list is left as it was
    QTest::addColumn<QStringList>("connected"); // what the worker notes as connected

    const QString cur = CSimLibrary::currentSerial();
    const QString old = CSimLibrary::outdatedSerial();
    QTest::newRow("initialize") << QByteArray("initialize") << 0 << "initialize SDK...[fail][Err:9]" << false
                                << QStringList() << QStringList();
    QTest::newRow("setPort") << QByteArray("setPort") << 0 << "Set port...[fail][Err:9]" << false
                             << QStringList() << QStringList();
    QTest::newRow("deviceCount") << QByteArray("deviceCount") << 0 << "get Device Count...[fail][Err:9]"
                                 << false << QStringList() << QStringList();
    // Calls are counted from 1 but devices from 0, so the second call appears as index 1. A device
    // without a name has no serial number to note, so it is missing from both lists.
    QTest::newRow("second name") << QByteArray("deviceSerialNumAndUVCName") << 2
                                 << "[index:1]Get serialNum and UVC name...[fail][Err:9]" << true
                                 << QStringList{cur} << QStringList{cur};
    // The device was named before setDevice failed. It is therefore noted as connected although
    // the list leaves it out.
    QTest::newRow("first setDevice") << QByteArray("setDevice") << 1
                                     << QStringLiteral("[serialNum:%1]Set device...[fail][Err:9]").arg(cur)
                                     << true << QStringList{old} << QStringList{cur, old};
    // The enumeration opens each device once, so the second openPort belongs to the second device.
    // The later opening for the state reading is the third and succeeds.
    QTest::newRow("second openPort") << QByteArray("openPort") << 2
                                     << QStringLiteral("[serialNum:%1]Open port...[fail][Err:9]").arg(old)
                                     << true << QStringList{cur} << QStringList{cur, old};
    QTest::newRow("first version")
        << QByteArray("AT_Get_Customer_Ver") << 1
        << QStringLiteral("[serialNum:%1]Get customer version...[fail][Err:9]").arg(cur) << true
        << QStringList{old} << QStringList{cur, old};
}

void TestDeviceWorker::enumerationFailures()
{
    QFETCH(QByteArray, exportName);
    QFETCH(int, nth);
    QFETCH(QString, message);
    QFETCH(bool, result);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, connected);

    // A stored list from before, with a serial number no simulated device has, shows whether the
    // task replaced the list or left it.
    AArray marker;
    marker.append(entryFor(QStringLiteral("kept"), 1, "V1.1"));
    model()->setDevices(marker);
    CDeviceThread worker;
    QCOMPARE(m_sim->fail(exportName.constData(), 9, nth), 0);

    const CTaskRun run = runTask(worker, RUN_TYPE_DEVICE_LIST);
    QCOMPARE(run.result, result);
    // Exactly one message is expected: the failure is reported once, and the steps after it add
    // none.
    QCOMPARE(run.messages, QStringList{message});
    QCOMPARE(run.types, QStringLiteral("x"));
    QCOMPARE(serials(model()->devices()), listed.isEmpty() ? QStringList{"kept"} : listed);
    // A device left out of the list for a failed step is still connected: no refresh can bring it.
    connected.sort();
    // The worker's own order is by identity, while the rows name the devices in enumeration order;
    // hence the sort before comparing.
    QCOMPARE(connectedSerials(worker), connected);
}

// Two ways the state can end when no device is left to read. With a minimum, an entry without a
// version counts as outdated and gives the notice; without one the reading is tried, fails and
// leaves an empty state.
void TestDeviceWorker::noDevicesConnected_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("expectNotice");
    QTest::newRow("minimum 5: notice") << QString() << true;
    QTest::newRow("no minimum: reading fails") << QStringLiteral("<Notice>n</Notice>") << false;
}

void TestDeviceWorker::noDevicesConnected()
{
    QFETCH(QString, language);
    QFETCH(bool, expectNotice);
    QVERIFY(m_fixture->setLanguage(language));
    QCOMPARE(m_sim->plug(CSimLibrary::currentSerial(), false), 0);
    QCOMPARE(m_sim->plug(CSimLibrary::outdatedSerial(), false), 0);
    // An old state that must not survive: either outcome has to replace it.
    model()->setDeviceInfo(osdState(1, 1, 1, 1, 1, 1, 1));

    CDeviceThread worker;
    // An empty bus is no error. The enumeration succeeds even where the reading after it finds
    // nothing.
    QVERIFY(runTask(worker, RUN_TYPE_DEVICE_LIST).result);
    QCOMPARE(model()->devices().listSize(), 0);
    QVERIFY(model()->deviceInfo() == (expectNotice ? notice() : AArray()));
}

// The number compared is the one after the first dot behind a V in either case: V1.2 gives 2,
// v2.10 gives 10 and V9.1 gives 1. Equal is enough, so V0.3 passes a minimum of 3. Digits are read
// as a number, so V1.07 gives 7, which passes the shipped minimum of 5.
void TestDeviceWorker::firmwareCheck_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("version"); // empty: no "usb-version" key
    QTest::addColumn<bool>("outdated");

    const QString min3 = QStringLiteral("<DeviceVersion>3</DeviceVersion><Notice>%1</Notice>")
                             .arg(CDeviceFixture::defaultNotice());
    QTest::newRow("V1.2 below 3") << min3 << QByteArray("V1.2") << true;
    QTest::newRow("lower-case v2.10 over 3") << min3 << QByteArray("v2.10") << false;
    QTest::newRow("V1.2.3 compares 2") << min3 << QByteArray("V1.2.3") << true;
    // Without a V nothing matches and the version counts as 0, below a minimum of 3.
    QTest::newRow("no V: 0") << min3 << QByteArray("1.5") << true;
    QTest::newRow("match inside text") << min3 << QByteArray("FW-V0.3-rc") << false;
    QTest::newRow("major not compared") << min3 << QByteArray("V9.1") << true;
    QTest::newRow("shipped minimum, V1.07") << QString() << QByteArray("V1.07") << false;
    QTest::newRow("shipped minimum, V1.03") << QString() << QByteArray("V1.03") << true;
    // An entry that lacks the key is treated like an unreadable version, not like one that needs
    // no check.
    QTest::newRow("no version key") << QString() << QByteArray() << true;
    QTest::newRow("language without minimum")
        << QStringLiteral("<Notice>n</Notice>") << QByteArray("V0.0") << false;
    // A minimum that is no number switches the check off, just as a missing one does.
    QTest::newRow("minimum not a number")
        << QStringLiteral("<DeviceVersion>five</DeviceVersion>") << QByteArray("V0.0") << false;
}

void TestDeviceWorker::firmwareCheck()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, version);
    QFETCH(bool, outdated);
    QVERIFY(m_fixture->setLanguage(language));
    CDeviceThread worker;
    m_sim->clearLog();

    // The check goes by the version in the entry. The simulated device keeps its own version
    // throughout, so the rows differ only in what the caller hands over.
    const AArray entry =
        entryFor(CSimLibrary::currentSerial(), CurrentPid, version.isEmpty() ? nullptr : version.constData());
    const bool ok = runTask(worker, RUN_TYPE_DEVICE_INFO, entry).result;
    if (outdated) {
        QVERIFY(!ok);
        QVERIFY(model()->deviceInfo() == notice());
        // The check comes before the first library call: an outdated device is not even opened.
        QVERIFY(m_sim->calls().isEmpty());
    } else {
        QVERIFY(ok);
        QVERIFY(model()->deviceInfo() == osdState(1, 2, 1, 1, 1, 0, 2));
    }
}

// The id is in the low bits: 0 video, 1 game, 2 to 4 presets, 5 to 8 scenes; 16 marks a scene on
// the game side. Thus 21 is 16 + 5, sky on game. For a preset the levels of the scenes come from
// its record, and its Overall byte gives the side and that side's level.
void TestDeviceWorker::decodesModeByte_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("overallLevel");    // the preset's Overall level byte
    QTest::addColumn<QList<int>>("expected"); // the seven state values

    // levels read for modes 0..8: 1, 2, -, -, -, 3, 0, 1, 2; preset scene levels 3, 2, 1, 0
    QTest::newRow("video") << 0 << 0 << QList<int>{1, 1, 2, 3, 0, 1, 2};
    QTest::newRow("game") << 1 << 0 << QList<int>{0, 1, 2, 3, 0, 1, 2};
    QTest::newRow("tree on video") << 6 << 0 << QList<int>{1, 1, 2, 3, 0, 1, 2};
    QTest::newRow("sky on game") << 21 << 0 << QList<int>{0, 1, 2, 3, 0, 1, 2};
    QTest::newRow("face on game") << 24 << 0 << QList<int>{0, 1, 2, 3, 0, 1, 2};
    // 18 is 16 + 2. Presets are reported without the flag, so this is not taken as preset 2 and
    // the levels stay as read.
    QTest::newRow("18 is no preset") << 18 << 0 << QList<int>{0, 1, 2, 3, 0, 1, 2};
    // The id without the flag is 0, and video itself counts as on whatever the flag says.
    QTest::newRow("flag on video id") << 16 << 0 << QList<int>{1, 1, 2, 3, 0, 1, 2};
    // An id outside the known range without the flag is taken as not on video; the levels are
    // kept.
    QTest::newRow("unknown id 9") << 9 << 0 << QList<int>{0, 1, 2, 3, 0, 1, 2};
    QTest::newRow("preset on video 3") << 2 << 3 << QList<int>{1, 3, 2, 3, 2, 1, 0};
    QTest::newRow("preset on game 2") << 3 << 18 << QList<int>{0, 1, 2, 3, 2, 1, 0};
    // Overall byte 17 means game level 17 - 16 = 1, which replaces the 2 read from the device; the
    // video level stays at the 1 that was read.
    QTest::newRow("preset on game 1") << 4 << 17 << QList<int>{0, 1, 1, 3, 2, 1, 0};
    // 15 is the last byte on the video side and 16 the first on the game side. The level is taken
    // over as it is, even beyond the 0 to 3 a device accepts.
    QTest::newRow("preset level 15 is video") << 4 << 15 << QList<int>{1, 15, 2, 3, 2, 1, 0};
    QTest::newRow("preset level 16 is game 0") << 4 << 16 << QList<int>{0, 1, 0, 3, 2, 1, 0};
}

void TestDeviceWorker::decodesModeByte()
{
    QFETCH(int, mode);
    QFETCH(int, overallLevel);
    QFETCH(QList<int>, expected);
    // Indexed by mode. Entries 2 to 4 stand at the presets, which have no level of their own, and
    // do not show in the result.
    const unsigned char levels[9] = {1, 2, 0, 0, 0, 3, 0, 1, 2};
    SqeCustomerGroupSetting group = {};
    // The record is filled for each row, also where the mode is no preset. A decoder that used it
    // then would give sky 3, tree 2, building 1 instead of the expected 3, 0, 1.
    group.scenes[SCENE_OVERALL].level = uint8_t(overallLevel);
    group.scenes[SCENE_SKY].level = 3;
    group.scenes[SCENE_TREE].level = 2;
    group.scenes[SCENE_BUILDING].level = 1;
    group.scenes[SCENE_FACE].level = 0;
    const AArray info = CDeviceThread::decodeOsdState(uint8_t(mode), levels, group);
    QCOMPARE(stateValues(info), expected);
    // No key beyond the seven: stateValues() would not show an extra one.
    QCOMPARE(info.keyCount(), 7);
    QVERIFY(info.get("videoOn").isInt());
}

// Each state is a piece of JSON put into the configuration of a single device. In the preset row
// the 20 bytes are five scenes of four, each starting with its level: 17, 3, 2, 1, 0. The device's
// own game level is 0, but 17 makes it 1; its video level 2 is kept.
void TestDeviceWorker::readsDeviceState_data()
{
    QTest::addColumn<QByteArray>("state");    // device keys added to the configuration
    QTest::addColumn<QList<int>>("expected"); // the seven state values
    QTest::addColumn<bool>("readsPreset");

    QTest::newRow("video") << QByteArray(R"("mode":0,"videoOn":true,"levels":[3,2,0,0,0,1,2,3,0])")
                           << QList<int>{1, 3, 2, 1, 2, 3, 0} << false;
    QTest::newRow("sky on game") << QByteArray(R"("mode":5,"videoOn":false,"levels":[1,2,0,0,0,3,0,0,0])")
                                 << QList<int>{0, 1, 2, 3, 0, 0, 0} << false;
    // Preset 1 (Customize2) active with Game level 1: Overall level byte 17.
    QTest::newRow("preset on game")
        << QByteArray(
               R"("mode":3,"levels":[2,0,0,0,0,0,0,0,0],)"
               R"("presets":[{"stored":false},{"stored":true,"data":[17,128,128,128, 3,1,2,3, 2,4,5,6, 1,7,8,9, 0,10,11,12]}])")
        << QList<int>{0, 2, 1, 3, 2, 1, 0} << true;
}

void TestDeviceWorker::readsDeviceState()
{
    QFETCH(QByteArray, state);
    QFETCH(QList<int>, expected);
    QFETCH(bool, readsPreset);
    // The device has to come out with the ids and version of the entry below, or the worker could
    // not choose it.
    const QByteArray config =
        R"({"devices":[{"serialNum":"S1","vid":1,"pid":2,"version":"V1.9",)" + state + "}]}";
    QCOMPARE(m_sim->loadConfig(config), 0);
    AArray entry = entryFor(QStringLiteral("S1"), 2, "V1.9");
    entry["usb-vid"] = 1;

    CDeviceThread worker;
    m_sim->clearLog();
    QVERIFY(runTask(worker, RUN_TYPE_DEVICE_INFO, entry).result);
    const AArray info = model()->deviceInfo();
    QCOMPARE(stateValues(info), expected);

    const QJsonArray calls = m_sim->calls();
    // The first argument of a level call is the mode, so this list shows which levels were asked
    // for and in what order.
    QStringList levelModes;
    QJsonArray groupArgs;
    for (const QJsonValue& c : calls) {
        const QJsonObject call = c.toObject();
        if (call.value("name").toString() == "AT_Get_OSD_Mode_Level")
            levelModes << QString::number(call.value("args").toArray().at(0).toInt());
        if (call.value("name").toString() == "AT_Get_SqeCustomerGroupSetting")
            groupArgs = call.value("args").toArray();
    }
    // With a preset active the scene levels come from its record, so only video and game are read
    // one by one.
    QCOMPARE(levelModes, readsPreset ? QStringList({"0", "1"}) : QStringList({"0", "1", "5", "6", "7", "8"}));
    QCOMPARE(groupArgs.isEmpty(), !readsPreset);
    // The reading leaves the port open; the enumeration's call sequence ends the same way.
    QCOMPARE(m_sim->dump().value("session").toObject().value("portOpen").toBool(), true);
}

void TestDeviceWorker::unpluggedBetweenReads()
{
    CDeviceThread worker;
    const AArray entry = entryFor(CSimLibrary::currentSerial(), CurrentPid, "V1.07");
    QVERIFY(runTask(worker, RUN_TYPE_DEVICE_INFO, entry).result);
    QVERIFY(!model()->deviceInfo().isEmpty());

    QCOMPARE(m_sim->plug(CSimLibrary::currentSerial(), false), 0);
    // The same entry again, but the device is gone. The task must fail and also remove the state
    // of the reading before, or old levels would still be shown.
    QVERIFY(!runTask(worker, RUN_TYPE_DEVICE_INFO, entry).result);
    QVERIFY(model()->deviceInfo().isEmpty());

    QCOMPARE(m_sim->plug(CSimLibrary::currentSerial(), true), 0);
    // The same worker recovers by itself once the device is back; no enumeration is needed in
    // between.
    QVERIFY(runTask(worker, RUN_TYPE_DEVICE_INFO, entry).result);
    QVERIFY(model()->deviceInfo() == osdState(1, 2, 1, 1, 1, 0, 2));
}

// The presence check names the connected devices and touches none of them (no port, no
// selection), nor the model.
void TestDeviceWorker::presenceCheck()
{
    const QString cur = CSimLibrary::currentSerial();
    const QString old = CSimLibrary::outdatedSerial();
    AArray marker;
    // A list and a state set by hand reveal any write to the model, as neither matches the
    // simulated devices.
    marker.append(entryFor(QStringLiteral("kept"), 1, "V1.1"));
    model()->setDevices(marker);
    model()->setDeviceInfo(notice());
    CDeviceThread worker;
    m_sim->clearLog();
    CTaskRun run = runTask(worker, RUN_TYPE_DEVICE_PRESENCE);
    QVERIFY(run.result);
    QVERIFY(run.messages.isEmpty());
    // One count, then one name call for each connected device, and nothing else.
    QCOMPARE(m_sim->callNames(),
             QStringList({"deviceCount", "deviceSerialNumAndUVCName", "deviceSerialNumAndUVCName"}));
    QStringList both{cur, old};
    both.sort();
    QCOMPARE(connectedSerials(worker), both);
    // An identity joins the serial number with both ids, so the same serial number with another
    // product id would be another device.
    QVERIFY(worker.connectedDevices().contains(CDeviceThread::deviceIdentity(cur, Vid, CurrentPid)));

    QCOMPARE(m_sim->plug(old, false), 0);
    QVERIFY(runTask(worker, RUN_TYPE_DEVICE_PRESENCE).result);
    QCOMPARE(connectedSerials(worker), QStringList{cur});

    // A device that cannot be named is not counted; a check that cannot count changes nothing.
    QCOMPARE(m_sim->plug(old, true), 0);
    // The first name call belongs to the first device, the current one, so only the outdated one
    // remains noted.
    QCOMPARE(m_sim->fail("deviceSerialNumAndUVCName", 9, 1), 0);
    QVERIFY(runTask(worker, RUN_TYPE_DEVICE_PRESENCE).result);
    QCOMPARE(connectedSerials(worker), QStringList{old});
    // Without a count the worker knows nothing new. The check fails without a message and the
    // devices noted before stay.
    QCOMPARE(m_sim->fail("deviceCount", 9, 1), 0);
    run = runTask(worker, RUN_TYPE_DEVICE_PRESENCE);
    QVERIFY(!run.result);
    QVERIFY(run.messages.isEmpty());
    QCOMPARE(connectedSerials(worker), QStringList{old});

    QCOMPARE(serials(model()->devices()), QStringList{"kept"});
    QVERIFY(model()->deviceInfo() == notice());
    QCOMPARE(m_sim->dump().value("session").toObject().value("portOpen").toBool(), false);
    QCOMPARE(m_sim->overlaps(), 0);
}

void TestDeviceWorker::stopRequestEndsReading()
{
    CDeviceThread worker;
    CTaskObserver observer(&worker);
    // A state to be cleared: a stopped reading must not leave old levels behind.
    model()->setDeviceInfo(osdState(1, 1, 1, 1, 1, 1, 1));
    // With 100 ms for each level read the whole reading takes at least 600 ms, which leaves time
    // for the stop to arrive in the middle.
    QCOMPARE(m_sim->delay("AT_Get_OSD_Mode_Level", 100), 0);
    m_sim->clearLog();
    QVERIFY(
        worker.setTask(RUN_TYPE_DEVICE_INFO, entryFor(CSimLibrary::currentSerial(), CurrentPid, "V1.07")));
    worker.start();
    // Waits until the reading is under way. A stop before the first call would not show that a
    // running reading ends early.
    QTRY_VERIFY(m_sim->callNames().contains("AT_Get_OSD_Mode"));
    worker.requestStop();
    QTRY_COMPARE(observer.finishes().size(), 1);
    QVERIFY(worker.wait(5000));

    QCOMPARE(observer.finishes().first().first, int(RUN_TYPE_DEVICE_INFO));
    QVERIFY(!observer.finishes().first().second);
    // The levels read before the stop are thrown away; half a state is not stored.
    QVERIFY(model()->deviceInfo().isEmpty());
    // The level read under way when the stop came is the last library call.
    QVERIFY(m_sim->callNames().count("AT_Get_OSD_Mode_Level") <= 2);
    QVERIFY(observer.texts().isEmpty());
    m_sim->delay("AT_Get_OSD_Mode_Level", 0);
}

void TestDeviceWorker::taskRunsOnThreadAndLogsOutsideSession()
{
    CDeviceThread worker;
    CTaskObserver observer(&worker);
    // Fails the opening of the second device, so that a message is sent in the middle of the
    // enumeration, right after library calls.
    QCOMPARE(m_sim->fail("openPort", 9, 2), 0);
    QVERIFY(worker.setTask(RUN_TYPE_DEVICE_LIST, AArray()));
    worker.start();
    QTRY_COMPARE(observer.finishes().size(), 1);
    QVERIFY(worker.wait(5000));

    QCOMPARE(observer.finishes().first().first, int(RUN_TYPE_DEVICE_LIST));
    QVERIFY(observer.finishes().first().second);
    // The task already counts as done when finish arrives, so a receiver can hand over the next
    // one from within the signal.
    QVERIFY(observer.doneAtFinish);
    QCOMPARE(
        observer.texts(),
        QStringList{
            QStringLiteral("[serialNum:%1]Open port...[fail][Err:9]").arg(CSimLibrary::outdatedSerial())});
    QCOMPARE(serials(model()->devices()), QStringList{CSimLibrary::currentSerial()});
    // The failure at the second device does not keep the state of the first from being read.
    QVERIFY(model()->deviceInfo() == osdState(1, 2, 1, 1, 1, 0, 2));

    // Any other task type succeeds without touching the library.
    m_sim->clearLog();
    // The same worker takes a second task after its thread has ended; the observer goes on
    // counting, hence two finishes.
    QVERIFY(worker.setTask(RUN_TYPE_APP_XML, AArray()));
    worker.start();
    QTRY_COMPARE(observer.finishes().size(), 2);
    QVERIFY(observer.finishes().last().second);
    QVERIFY(m_sim->calls().isEmpty());
}

void TestDeviceWorker::everyExportFailing()
{

    // No call number is given, so each call of each export fails until the devices are loaded
    // again.
    for (const char* name : SdkExportNames)
        QCOMPARE(m_sim->fail(name, 9), 0);
    AArray marker;
    marker.append(entryFor(QStringLiteral("kept"), 1, "V1.1"));
    model()->setDevices(marker);
    model()->setDeviceInfo(osdState(1, 1, 1, 1, 1, 1, 1));

    CDeviceThread worker;
    const CTaskRun list = runTask(worker, RUN_TYPE_DEVICE_LIST);
    QVERIFY(!list.result);
    // One message only: the enumeration stops at its first failing step and does not try the
    // others.
    QCOMPARE(list.messages, QStringList{"initialize SDK...[fail][Err:9]"});
    QCOMPARE(serials(model()->devices()), QStringList{"kept"});

    const CTaskRun read =
        runTask(worker, RUN_TYPE_DEVICE_INFO, entryFor(CSimLibrary::currentSerial(), CurrentPid, "V1.07"));
    QVERIFY(!read.result);
    // A failed reading reports through its result alone, unlike the enumeration, which also sends
    // a message.
    QVERIFY(read.messages.isEmpty());
    QVERIFY(model()->deviceInfo().isEmpty());
    // The reading ends by closing the port even though each call before it failed.
    QCOMPARE(m_sim->calls().last().toObject().value("name").toString(), QStringLiteral("closePort"));
}

void TestDeviceWorker::withoutLibrary()
{
    // An empty directory in place of the one holding the library, so there is nothing to load.
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    CDeviceFixture fixture(empty.path(), QStringLiteral("<Notice>n</Notice>"));
    QVERIFY(fixture.isValid());
    CDeviceThread worker;
    const CTaskRun run = runTask(worker, RUN_TYPE_DEVICE_LIST);
    QVERIFY(!run.result);
    // Error 100 comes from the worker's side of the binding, as no library is there to return a
    // code.
    QCOMPARE(run.messages, QStringList{"initialize SDK...[fail][Err:100]"});
    QVERIFY(
        !runTask(worker, RUN_TYPE_DEVICE_INFO, entryFor(CSimLibrary::currentSerial(), CurrentPid, "V1.07"))
             .result);
    QVERIFY(model()->deviceInfo().isEmpty());
    // With no library each of the three device tasks ends as a plain failure; none of them may
    // crash or hang.
    QVERIFY(!runTask(worker, RUN_TYPE_DEVICE_PRESENCE).result);
    QVERIFY(m_fixture->setLanguage(QString()));
}

QTEST_MAIN(TestDeviceWorker)
#include "tst_deviceworker.moc"
