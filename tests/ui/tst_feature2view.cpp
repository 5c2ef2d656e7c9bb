// The picture-tuning page against the simulated device: scene switching, the page resets and
// record walks, and Save, Load, Delete and Reset with the library calls they make, the mode they
// leave the device in and the presets and settings they leave on it. The preset chooser is
// answered through the page's chooser seam, with the real chooser view where the choice matters,
// and once through the real modal dialog.

#include "app/controller.h"
#include "core/localmodel.h"
#include "support/aarrayjson.h"
#include "tests/testkit/fakeviewservices.h"
#include "tests/testkit/pagefixture.h"
#include "ui/kit/button.h"
#include "ui/views/dlgview.h"
#include "ui/views/feature2view.h"
#include "ui/views/modifyview.h"

#include <QApplication>
#include <QJsonArray>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The read that opens Save, Load and Delete: all three presets with 0 as second argument, where
// the load itself passes 1. The list is built before main(), so frame() must work without an
// application object.
const QStringList PresetQuery = CPageFixture::frame() + QStringList{"AT_Get_SqeCustomerGroupSetting(0,0)",
                                                                    "AT_Get_SqeCustomerGroupSetting(1,0)",
                                                                    "AT_Get_SqeCustomerGroupSetting(2,0)"};

// Each controller call has its own frame on the device, so a longer sequence is written as a sum
// of framed groups and not as one list.
QStringList framed(const QStringList& calls)
{
    return CPageFixture::frame() + calls;
}

// A preset record whose scene s holds level s and the settings 10 + s, 20 + s, 30 + s (plus base).
SqeCustomerGroupSetting presetRecord(int preset, int base = 0)
{
    SqeCustomerGroupSetting record;
    // Zeroes the whole record first, so fields and padding that are not set below have a known
    // value.
    std::memset(&record, 0, sizeof record);
    record.preset = uint8_t(preset);
    record.control = 1;
    // The four values are level, enhance, contrast and strength. Preset 1 with base 10 gives scene
    // 2 the level 2 and the settings 22, 32 and 42. The sums must stay within a byte; the largest
    // used here is 100 + 30 + 4 = 134.
    for (int s = 0; s < SCENE_COUNT; ++s)
        record.scenes[s] = {uint8_t(s), uint8_t(base + 10 + s), uint8_t(base + 20 + s),
                            uint8_t(base + 30 + s)};
    return record;
}

// Written as "scene:enhance,contrast,strength", for example "1:111,121,131", in the order of
// baseSettings(). deviceSettings() uses the same form so that page and device can be compared as
// strings.
QString settingsOf(CFeature2View& page)
{
    QStringList out;
    const QList<SqeCustomerBaseSetting> list = page.baseSettings();
    for (const SqeCustomerBaseSetting& s : list)
        out << QStringLiteral("%1:%2,%3,%4").arg(s.scene).arg(s.enhance).arg(s.contrast).arg(s.strength);
    return out.join(' ');
}

// The settings a device holds per scene, in the same form.
QString deviceSettings(const QJsonObject& device)
{
    QStringList out;
    const QJsonArray scenes = device.value("scenes").toArray();
    // The scene number is the array index here, as the device's objects are read by position.
    for (int s = 0; s < scenes.size(); ++s) {
        const QJsonObject o = scenes.at(s).toObject();
        out << QStringLiteral("%1:%2,%3,%4")
                   .arg(s)
                   .arg(o.value("enhance").toInt())
                   .arg(o.value("contrast").toInt())
                   .arg(o.value("strength").toInt());
    }
    return out.join(' ');
}

QList<int> presetData(const QJsonObject& device, int preset)
{
    QList<int> out;
    const QJsonObject p = device.value("presets").toArray().at(preset).toObject();
    // An empty list means "not stored", which the tests use to tell a deleted or unwritten preset
    // from one with data.
    if (!p.value("stored").toBool())
        return out;
    for (const QJsonValue& b : p.value("data").toArray())
        out << b.toInt();
    return out;
}

QString visiblePage(CFeature2View& page)
{
    QStringList out;
    for (CModifyView* p : page.findChildren<CModifyView*>()) {
        // isHidden() looks at the page's own flag. isVisible() would be false for all of them,
        // since most tests do not show the window. If two pages were open, both names would appear
        // in the result.
        if (!p->isHidden())
            out << p->metaObject()->className();
    }
    return out.join(' ');
}

CButton* button(QWidget& page, const char* name)
{
    return page.findChild<CButton*>(name);
}

// The chooser's answer after OK with these presets chosen.
AArray chosen(int type, bool c1, bool c2, bool c3 = false)
{
    // All four keys are needed: chooserEndsOperation() shows that an answer without the type or
    // without one of the presets is not acted on.
    AArray result;
    result["type"] = type;
    result["Customize1"] = c1;
    result["Customize2"] = c2;
    result["Customize3"] = c3;
    return result;
}

} // namespace

class TestFeature2View : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void opensNoWindowOfItsOwn();
    void sceneSwitching();
    void resetPages_data();
    void resetPages();
    void recordWalks();
    void chooserOffersStoredPresets_data();
    void chooserOffersStoredPresets();
    void chooserEndsOperation_data();
    void chooserEndsOperation();
    void save_data();
    void save();
    void loadIsSingleChoice();
    void loadKeepsPagesWhenReadFails();
    void deletePreset();
    void reset_data();
    void reset();
    void modalChooserCancel();
    void presetButtonsWaitForTheAction();
    void deletedPageIsNeverCalled();
    void noticeInsteadOfAction_data();
    void noticeInsteadOfAction();

private:
    // Stores presetRecord(preset) on the device and makes mode active, then clears the call log.
    void prepareDevice(QList<int> presets, int mode);
    // Moves the page's settings away from neutral, so a reset or load shows.
    void moveAwayFromNeutral(CFeature2View& page);

    std::unique_ptr<CPageFixture> m_fixture;
};

void TestFeature2View::initTestCase()
{
    // These labels differ from their keys, so a test that sees "Sichern" knows that the text came
    // from the language file and not from the key "Save".
    m_fixture = std::make_unique<CPageFixture>(
        "<Save>Sichern</Save><Load>Laden</Load><Delete>Löschen</Delete><Reset>Zurück</Reset>");
    QVERIFY(m_fixture->isValid());
}

void TestFeature2View::cleanupTestCase()
{
    m_fixture.reset();
}

void TestFeature2View::init()
{
    QVERIFY(m_fixture->resetDevice());
    // save() stores a reading in the shared controller. Clearing it here keeps one row's reading
    // out of the next.
    CController::instance()->localModel()->setDeviceInfo(AArray());
}

void TestFeature2View::prepareDevice(QList<int> presets, int mode)
{
    CController* controller = CController::instance();
    for (int preset : presets)
        controller->setSqeCustomerGroupSetting(presetRecord(preset, 10 * preset));
    controller->setOSDMode(uint8_t(mode));
    // Waits for the queued commands before the logs are cleared; otherwise the calls made here
    // could turn up among those of the test.
    QVERIFY(CPageFixture::waitForCommands());
    m_fixture->sim().clearLog();
    CController::clearLogForTests();
}

void TestFeature2View::moveAwayFromNeutral(CFeature2View& page)
{
    // With base 100, scene s gets 110 + s, 120 + s and 130 + s. None of these is 128, so a reset
    // to neutral changes every value.
    SqeCustomerGroupSetting record = presetRecord(0, 100);
    page.applyGroupSetting(record);
    // Applying a record changes the settings only; the sliders follow on this call.
    page.refreshPages();
}

// Building the page shows nothing by itself: a scene page made visible before it had a parent
// would open as a window of its own (and cost the start-up its first show).
void TestFeature2View::opensNoWindowOfItsOwn()
{
    // Counts every window shown while the page is built.
    struct ShownWindows : QObject
    {
        int count = 0;
        bool eventFilter(QObject* object, QEvent* event) override
        {
            // isWidgetType() has to come before the cast, as the application's filter also sees
            // events of objects that are not widgets. Child widgets are left out by isWindow().
            if (event->type() == QEvent::Show && object->isWidgetType() &&
                static_cast<QWidget*>(object)->isWindow())
                ++count;
            // The filter only counts; returning false lets each event go on to its receiver.
            return false;
        }
    } shown;
    qApp->installEventFilter(&shown);
    {
        // The inner block destroys the page while the filter is still installed, so a window shown
        // during destruction would be counted too.
        CFeature2View page(CController::instance());
        QCOMPARE(page.findChildren<CModifyView*>().size(), 5);
    }
    qApp->removeEventFilter(&shown);
    QCOMPARE(shown.count, 0);
}

void TestFeature2View::sceneSwitching()
{
    CFeature2View page(CController::instance());
    // The overall page is the one open at the start, and exactly one page is open at a time.
    QCOMPARE(visiblePage(page), QString("COverAllView"));
    QCOMPARE(button(page, "btnOverAll")->classes(), QString("btn-icon overall btn-focus"));
    QCOMPARE(button(page, "btnOverAll")->iconSize(), QSize(80, 80));
    QVERIFY(!button(page, "btnOverAll")->icon().isNull());

    button(page, "btnSky")->click();
    QCOMPARE(visiblePage(page), QString("CSkyView"));
    QCOMPARE(button(page, "btnSky")->classes(), QString("btn-icon sky btn-focus"));
    QCOMPARE(button(page, "btnOverAll")->classes(), QString("btn-icon overall"));
    // The focus mark is kept twice, in the class list and in a property, and both must go when
    // another scene is chosen.
    QVERIFY(!button(page, "btnOverAll")->property("btn-focus").toBool());

    // The scene buttons do not toggle: a second click on the active one leaves its page open.
    button(page, "btnSky")->click();
    QCOMPARE(visiblePage(page), QString("CSkyView"));
    QCOMPARE(button(page, "btnSky")->classes(), QString("btn-icon sky btn-focus"));

    button(page, "btnBuilding")->click();
    QCOMPARE(visiblePage(page), QString("CBuildingView"));
    QCOMPARE(button(page, "btnSky")->classes(), QString("btn-icon sky"));
    QCOMPARE(button(page, "btnBuilding")->classes(), QString("btn-icon building btn-focus"));
    // Switching scenes is a matter of the page alone and sends nothing to the device.
    QCOMPARE(m_fixture->calls(), QStringList());
}

void TestFeature2View::resetPages_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("settings");

    const QString n = "128,128,128";
    // With "all" set the name is ignored: "Sky" is given, yet all five scenes go to 128.
    QTest::newRow("all") << true << "Sky" << QString("0:%1 1:%1 2:%1 3:%1 4:%1").arg(n);
    QTest::newRow("empty name matches every page")
        << false << "" << QString("0:%1 1:%1 2:%1 3:%1 4:%1").arg(n);
    // The name is matched without regard to case. Scene 1 is reset, while the others keep the
    // values from moveAwayFromNeutral(), such as 110,120,130 for scene 0.
    QTest::newRow("one scene, any case") << false << "sky"
                                         << QString("0:110,120,130 1:%1 2:112,122,132 3:113,123,133 "
                                                    "4:114,124,134")
                                                .arg(n);
    QTest::newRow("building")
        << false << "Building"
        << QString("0:110,120,130 1:111,121,131 2:112,122,132 3:%1 4:114,124,134").arg(n);
    // A name that matches no page is not an error and leaves everything as it was.
    QTest::newRow("no such scene") << false << "Moon"
                                   << "0:110,120,130 1:111,121,131 2:112,122,132 3:113,123,133 4:114,124,134";
}

void TestFeature2View::resetPages()
{
    QFETCH(bool, all);
    QFETCH(QString, mode);
    QFETCH(QString, settings);

    CFeature2View page(CController::instance());
    moveAwayFromNeutral(page);
    page.resetPages(all, mode);
    QCOMPARE(settingsOf(page), settings);
    // Nothing is redrawn until the pages are refreshed.
    QSlider* overall = page.findChild<QWidget*>("COverAllView")->findChild<QSlider*>("sliderEnhance");
    // A slider shows the setting less 128, so neutral is 0 and the moved value 110 is -18. It
    // still shows that after the reset, before the refresh.
    QCOMPARE(overall->value(), 110 - 128);
    page.refreshPages();
    // Takes the first number of scene 0 out of the expected string: "0:128,128,128" gives 128 and
    // a slider at 0; the rows that leave scene 0 alone give 110 and -18.
    QCOMPARE(overall->value(), int(settings.section(' ', 0, 0).mid(2).section(',', 0, 0).toInt()) - 128);
    // Neither the reset nor the refresh writes to the device; sending is left to the Reset
    // button's action.
    QCOMPARE(m_fixture->calls(), QStringList());
}

void TestFeature2View::recordWalks()
{
    CFeature2View page(CController::instance());
    page.applyGroupSetting(presetRecord(0, 50));
    // Scene-id order, whatever order the pages have in memory.
    QCOMPARE(settingsOf(page), QString("0:60,70,80 1:61,71,81 2:62,72,82 3:63,73,83 4:64,74,84"));

    SqeCustomerGroupSetting record;
    // Fills the record with a pattern, so that any byte the walk does not write can be recognised.
    std::memset(&record, 0xAB, sizeof record);
    page.fillGroupSetting(reinterpret_cast<char*>(&record));
    // The walk writes the pages' settings and nothing else. Preset number, control and the scene
    // levels stay as they were, so whoever saves a record must set them.
    QCOMPARE(int(record.preset), 0xAB);
    QCOMPARE(int(record.control), 0xAB);
    for (int s = 0; s < SCENE_COUNT; ++s) {
        QCOMPARE(int(record.scenes[s].level), 0xAB);
        // Base 50 plus 10 + s gives 60 + s; strength is 50 + 30 + s.
        QCOMPARE(int(record.scenes[s].enhance), 60 + s);
        QCOMPARE(int(record.scenes[s].strength), 80 + s);
    }
}

void TestFeature2View::chooserOffersStoredPresets_data()
{
    QTest::addColumn<QByteArray>("button");
    // The same numbers as the chooser's own types in tst_dialogs.cpp: 0 saves, 1 loads, 2 deletes.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("okText");
    QTest::newRow("save") << QByteArray("btnSave") << 0 << "Sichern";
    QTest::newRow("load") << QByteArray("btnLoad") << 1 << "Laden";
    QTest::newRow("delete") << QByteArray("btnDelete") << 2 << "Löschen";
}

void TestFeature2View::chooserOffersStoredPresets()
{
    QFETCH(QByteArray, button);
    QFETCH(int, type);
    QFETCH(QString, okText);

    // Presets 0 and 2 are stored and 1 is not, so a shifted or reversed mapping to Customize1 to
    // Customize3 would show.
    prepareDevice({0, 2}, OSD_MODE_VIDEO);
    CFeature2View page(CController::instance());
    QString askedText;
    AArray askedCfg;
    QWidget* askedParent = nullptr;
    // Stands in for the dialog and notes what it is asked. The empty answer counts as Cancel, so
    // the operation ends after the query.
    page.setChooser([&](const QString& text, const AArray& cfg, QWidget* parent) {
        askedText = text;
        askedCfg = cfg;
        askedParent = parent;
        return AArray();
    });
    ::button(page, button)->click();
    // The chooser is asked only when the preset query has come back, which is after click() has
    // returned.
    QVERIFY(CPageFixture::waitForCommands());
    QCOMPARE(askedText, okText);
    QCOMPARE(askedParent, &page);
    QCOMPARE(askedCfg.get("type").toInt(), type);
    QCOMPARE(askedCfg.get("Customize1").toBool(), true);
    QCOMPARE(askedCfg.get("Customize2").toBool(), false);
    QCOMPARE(askedCfg.get("Customize3").toBool(), true);
    QCOMPARE(m_fixture->calls(), PresetQuery);
}

void TestFeature2View::chooserEndsOperation_data()
{
    QTest::addColumn<QString>("result");
    QTest::newRow("cancel") << "{}";
    // The Load button asked with type 1, so an answer of type 2 is refused even though its presets
    // are complete.
    QTest::newRow("another operation's answer")
        << R"({"type": 2, "Customize1": true, "Customize2": true, "Customize3": false})";
    QTest::newRow("without type") << R"({"Customize1": true, "Customize2": true, "Customize3": false})";
    // The type fits, but Customize3 is absent; the page does not take a missing preset as "not
    // chosen".
    QTest::newRow("a preset missing") << R"({"type": 1, "Customize1": true, "Customize2": true})";
}

void TestFeature2View::chooserEndsOperation()
{
    QFETCH(QString, result);
    prepareDevice({0, 1}, OSD_MODE_VIDEO);
    CFeature2View page(CController::instance());
    moveAwayFromNeutral(page);
    const QString before = settingsOf(page);
    page.setChooser([&](const QString&, const AArray&, QWidget*) { return fromJson(result); });
    button(page, "btnLoad")->click();
    QVERIFY(CPageFixture::waitForCommands());
    // After the query no further call is made: no mode change, no read and no write.
    QCOMPARE(m_fixture->calls(), PresetQuery);
    QCOMPARE(settingsOf(page), before);
    QCOMPARE(m_fixture->state().value("mode").toInt(), int(OSD_MODE_VIDEO));
}

void TestFeature2View::save_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("c1");
    QTest::addColumn<bool>("c2");
    QTest::addColumn<QStringList>("calls");
    // The first byte expected in a saved preset; -1 marks the rows in which nothing may be stored.
    QTest::addColumn<int>("overallLevel");
    QTest::addColumn<int>("mode");

    // The calls that save preset k. For k = 1: write preset 1, set mode 3, then set mode 3 again
    // with level 1. The mode appears twice because setting a level sends its mode first, in the
    // same frame.
    const auto store = [](int k) {
        return framed({QString("AT_Set_SqeCustomerGroupSetting(%1,1)").arg(k)}) +
               framed({QString("AT_Set_OSD_Mode(%1)").arg(k + 2)}) +
               framed({QString("AT_Set_OSD_Mode(%1)").arg(k + 2),
                       QString("AT_Set_OSD_Mode_Level(%1,1)").arg(k + 2)});
    };
    const QString levels = R"("skyLevel": 1, "treeLevel": 2, "buildingLevel": 3, "faceLevel": 0)";
    // Two presets are written in ascending order, and the device stays in the mode of the last
    // one: 1 + 2 = 3.
    QTest::newRow("video side, two presets")
        << QString(R"({"videoOn": 1, "videoLevel": 3, "gameLevel": 1, %1})").arg(levels) << true << true
        << PresetQuery + store(0) + store(1) << 3 << 3;
    // The level comes from the active side, here game at 2. It is stored as 18, where video at 3
    // is stored as a plain 3, so the byte also tells the side.
    QTest::newRow("game side")
        << QString(R"({"videoOn": 0, "videoLevel": 3, "gameLevel": 2, %1})").arg(levels) << false << true
        << PresetQuery + store(1) << 18 << 3;
    // Without a reading there are no levels to put in the record. The query still runs, but a
    // chosen preset is not written and the mode stays at 0.
    QTest::newRow("no reading") << "{}" << true << false << PresetQuery << -1 << 0;
    QTest::newRow("firmware notice") << R"({"verison": "Firmware out of date"})" << true << false
                                     << PresetQuery << -1 << 0;
}

void TestFeature2View::save()
{
    QFETCH(QString, info);
    QFETCH(bool, c1);
    QFETCH(bool, c2);
    QFETCH(QStringList, calls);
    QFETCH(int, overallLevel);
    QFETCH(int, mode);

    // Save takes the levels from this reading in the local model and the settings from the page.
    CController::instance()->localModel()->setDeviceInfo(fromJson(info));
    CFeature2View page(CController::instance());
    moveAwayFromNeutral(page);
    page.setChooser([&](const QString&, const AArray&, QWidget*) { return chosen(0, c1, c2); });
    button(page, "btnSave")->click();
    QVERIFY(CPageFixture::waitForCommands());

    QCOMPARE(m_fixture->calls(), calls);
    const QJsonObject device = m_fixture->state();
    QCOMPARE(device.value("mode").toInt(), mode);
    const QList<QList<int>> stored = {presetData(device, 0), presetData(device, 1), presetData(device, 2)};
    if (overallLevel < 0) {
        QCOMPARE(stored, (QList<QList<int>>{{}, {}, {}}));
        return;
    }
    // Five scenes of four bytes: level, enhance, contrast, strength. Scene 0 has the level of the
    // active side; the others have sky 1, tree 2, building 3 and face 0 from the reading.
    const QList<int> expected = {overallLevel, 110, 120, 130, 1,   111, 121, 131, 2,   112,
                                 122,          132, 3,   113, 123, 133, 0,   114, 124, 134};
    QCOMPARE(stored.at(0), c1 ? expected : QList<int>());
    QCOMPARE(stored.at(1), c2 ? expected : QList<int>());
    QCOMPARE(stored.at(2), QList<int>());
    // The saved preset is also switched on: its own mode has level 1 afterwards.
    QCOMPARE(device.value("levels").toArray().at(mode).toInt(), 1);
    QCOMPARE(CPageFixture::errorLines(), QStringList());
}

void TestFeature2View::loadIsSingleChoice()
{
    prepareDevice({0, 1}, OSD_MODE_VIDEO);
    CFeature2View page(CController::instance());
    moveAwayFromNeutral(page);
    AArray answer;
    // Runs the real chooser view without its modal host, so its single-choice rule is tested
    // together with the page, and no dialog has to be closed from outside.
    page.setChooser([&](const QString& okText, const AArray& cfg, QWidget* parent) {
        // The user picks Customize1, then Customize2, which clears the first choice.
        CDlgView chooser(CController::instance(), okText, cfg, parent);
        button(chooser, "btnCustomize1")->click();
        button(chooser, "btnCustomize2")->click();
        button(chooser, "btnOk")->click();
        answer = chooser.result();
        return answer;
    });
    button(page, "btnLoad")->click();
    QVERIFY(CPageFixture::waitForCommands());

    // Compared as JSON text, which covers all keys and value types in one check.
    QCOMPARE(toJson(answer), toJson(chosen(1, false, true)));
    // The device is put into the preset's mode first, 1 + 2 = 3, and then read with 1 as second
    // argument. No setting is written back.
    QCOMPARE(m_fixture->calls(),
             PresetQuery + framed({"AT_Set_OSD_Mode(3)"}) + framed({"AT_Get_SqeCustomerGroupSetting(1,1)"}));
    // Preset 1 holds 20 + s, 30 + s, 40 + s; the pages show it and nothing else is sent.
    QCOMPARE(settingsOf(page), QString("0:20,30,40 1:21,31,41 2:22,32,42 3:23,33,43 4:24,34,44"));
    QSlider* face = page.findChild<QWidget*>("CFaceView")->findChild<QSlider*>("sliderStrength");
    // Preset 1 has strength 40 + 4 = 44 for the face scene, so the slider stands at -84: a load
    // refreshes the pages by itself.
    QCOMPARE(face->value(), 44 - 128);
    QCOMPARE(m_fixture->state().value("mode").toInt(), int(OSD_MODE_CUSTOMIZE2));
}

void TestFeature2View::loadKeepsPagesWhenReadFails()
{
    prepareDevice({0}, OSD_MODE_VIDEO);
    // The preset query makes three calls of this function, so the fourth is the load's own read.
    // The query succeeds and the load fails.
    QCOMPARE(m_fixture->sim().fail("AT_Get_SqeCustomerGroupSetting", 9, 4), 0);
    CFeature2View page(CController::instance());
    moveAwayFromNeutral(page);
    const QString before = settingsOf(page);
    page.setChooser([&](const QString&, const AArray&, QWidget*) { return chosen(1, true, false); });
    button(page, "btnLoad")->click();
    QVERIFY(CPageFixture::waitForCommands());
    // The mode change comes before the read, so it has already been sent when the read fails.
    QCOMPARE(m_fixture->calls(),
             PresetQuery + framed({"AT_Set_OSD_Mode(2)"}) + framed({"AT_Get_SqeCustomerGroupSetting(0,1)"}));
    QCOMPARE(CPageFixture::errorLines(),
             QStringList{"[getSqeCustomerGroupSetting]Fail to get SqeCustomerGroupSetting!"});
    // A failed read must not reach the pages, or the user's current settings would be lost.
    QCOMPARE(settingsOf(page), before);
}

void TestFeature2View::deletePreset()
{
    // Deletes the preset whose mode is active, so leaving that mode is part of what is tested.
    prepareDevice({0, 1}, OSD_MODE_CUSTOMIZE2);
    CFeature2View page(CController::instance());
    moveAwayFromNeutral(page);
    const QString before = settingsOf(page);
    page.setChooser([&](const QString&, const AArray&, QWidget*) { return chosen(2, false, true); });
    button(page, "btnDelete")->click();
    QVERIFY(CPageFixture::waitForCommands());

    // Three steps in this order: preset 1 is written with control 0 where a save sends 1, its
    // level is set to 0, which selects mode 3 on the way, and then the device goes back to video.
    QCOMPARE(m_fixture->calls(), PresetQuery + framed({"AT_Set_SqeCustomerGroupSetting(1,0)"}) +
                                     framed({"AT_Set_OSD_Mode(3)", "AT_Set_OSD_Mode_Level(3,0)"}) +
                                     framed({"AT_Set_OSD_Mode(0)"}));
    const QJsonObject device = m_fixture->state();
    QCOMPARE(device.value("mode").toInt(), int(OSD_MODE_VIDEO));
    // Only the chosen preset is emptied; the other stored one keeps its data.
    QVERIFY(!presetData(device, 0).isEmpty());
    QVERIFY(presetData(device, 1).isEmpty());
    QCOMPARE(device.value("levels").toArray().at(OSD_MODE_CUSTOMIZE2).toInt(), 0);
    // Deleting concerns the device alone, and the page keeps the settings it shows.
    QCOMPARE(settingsOf(page), before);
}

void TestFeature2View::reset_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("failExport");
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QString>("settings");

    const QString neutral = "0:128,128,128 1:128,128,128 2:128,128,128 3:128,128,128 4:128,128,128";
    // With a preset active, Reset returns to what that preset has stored: preset 1 has base 10,
    // hence 20,30,40 for scene 0.
    QTest::newRow("active preset") << int(OSD_MODE_CUSTOMIZE2) << QByteArray()
                                   << framed({"AT_Get_OSD_Mode()"}) +
                                          framed({"AT_Get_SqeCustomerGroupSetting(1,1)"})
                                   << "0:20,30,40 1:21,31,41 2:22,32,42 3:23,33,43 4:24,34,44";
    QTest::newRow("video") << int(OSD_MODE_VIDEO) << QByteArray() << framed({"AT_Get_OSD_Mode()"}) << neutral;
    QTest::newRow("game") << int(OSD_MODE_GAME) << QByteArray() << framed({"AT_Get_OSD_Mode()"}) << neutral;
    QTest::newRow("a scene on the game side")
        << int(OSD_MODE_TREE) << QByteArray() << framed({"AT_Get_OSD_Mode()"}) << neutral;
    // The device really is in a preset mode, but the page cannot learn that, so it falls back to
    // neutral and reads no preset.
    QTest::newRow("mode read fails") << int(OSD_MODE_CUSTOMIZE1) << QByteArray("AT_Get_OSD_Mode")
                                     << framed({"AT_Get_OSD_Mode()"}) << neutral;
}

void TestFeature2View::reset()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, failExport);
    QFETCH(QStringList, reads);
    QFETCH(QString, settings);

    // Selects the game side first, so that the tree mode set by prepareDevice() is entered from
    // there. The extra call is cleared from the log with the others.
    if (mode == OSD_MODE_TREE)
        CController::instance()->setOSDMode(OSD_MODE_GAME);
    prepareDevice({0, 1}, mode);
    // Arranged after prepareDevice(), so the preparation's own calls cannot use up the failure.
    if (!failExport.isEmpty())
        QCOMPARE(m_fixture->sim().fail(failExport.constData(), 9, 1), 0);
    CFeature2View page(CController::instance());
    moveAwayFromNeutral(page);
    page.setChooser([&](const QString&, const AArray&, QWidget*) {
        // qFail() is called directly because the QFAIL macro contains a plain return, which would
        // not compile in a lambda that returns an AArray.
        QTest::qFail("Reset asks no chooser", __FILE__, __LINE__);
        return AArray();
    });
    button(page, "btnReset")->click();
    QVERIFY(CPageFixture::waitForCommands());

    // Turns the expected settings into the calls that send them: "0:128,128,128" becomes
    // AT_Set_SqeCustomerBaseSetting(0,128,128,128). All five scenes go out in one frame.
    QStringList sends;
    for (const QString& scene : settings.split(' '))
        sends << QString("AT_Set_SqeCustomerBaseSetting(%1)").arg(QString(scene).replace(':', ','));
    QCOMPARE(m_fixture->calls(), reads + framed(sends));
    QCOMPARE(settingsOf(page), settings);
    // The device must hold the same values as the page after a reset, and not just have received
    // the calls.
    QCOMPARE(deviceSettings(m_fixture->state()), settings);
    QSlider* sky = page.findChild<QWidget*>("CSkyView")->findChild<QSlider*>("sliderContrast");
    // Takes the contrast of scene 1: "1:21,31,41" gives 31 and a slider at -97.
    QCOMPARE(sky->value(), settings.section(' ', 1, 1).section(',', 1, 1).toInt() - 128);
}

void TestFeature2View::modalChooserCancel()
{
    prepareDevice({0}, OSD_MODE_VIDEO);
    CFeature2View page(CController::instance());
    page.show();
    bool cancelled = false;
    QTimer closer;
    // The real dialog blocks in its own event loop, so it has to be closed from a timer that fires
    // inside that loop.
    connect(&closer, &QTimer::timeout, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        CButton* cancel = modal ? modal->findChild<CButton*>("btnCancel") : nullptr;
        // The dialog may not be open yet; the timer then simply tries again 20 ms later.
        if (!cancel)
            return;
        cancelled = true;
        // Stopped before the click, so the timer cannot fire again while the dialog is closing.
        closer.stop();
        cancel->click();
    });
    closer.start(20);
    button(page, "btnDelete")->click();
    QVERIFY(CPageFixture::waitForCommands());
    QVERIFY(cancelled);
    QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(nullptr));
    // Cancelling a delete leaves the query as the only device traffic, and the preset is still
    // stored.
    QCOMPARE(m_fixture->calls(), PresetQuery);
    QVERIFY(!presetData(m_fixture->state(), 0).isEmpty());
}

namespace {

bool presetButtonsEnabled(QWidget& page)
{
    const char* names[] = {"btnSave", "btnLoad", "btnDelete", "btnReset"};
    return std::all_of(std::begin(names), std::end(names),
                       [&](const char* name) { return button(page, name)->isEnabled(); });
}

// Not the negation of presetButtonsEnabled(): that would already be true with one button disabled,
// while this asks for all four.
bool presetButtonsDisabled(QWidget& page)
{
    const char* names[] = {"btnSave", "btnLoad", "btnDelete", "btnReset"};
    return std::none_of(std::begin(names), std::end(names),
                        [&](const char* name) { return button(page, name)->isEnabled(); });
}

} // namespace

// The page's own logic on fake services: a Save is the preset query, the chooser and one job
// with the writes; the preset buttons stay disabled from the click until the last result.
void TestFeature2View::presetButtonsWaitForTheAction()
{
    CFakeViewServices services;
    // A device has to be set, as without one a preset button only gives a notice.
    services.device = CPageFixture::currentDevice();
    services.info = fromJson(R"({"videoOn":true,"videoLevel":2,"gameLevel":0,"skyLevel":1,"treeLevel":0,)"
                             R"("buildingLevel":0,"faceLevel":0})");
    // Holding the commands stops the action between its jobs, so the state of the buttons can be
    // checked at each stage.
    services.commands.setHeld(true);
    CFeature2View page(&services);
    int asked = 0;
    page.setChooser([&](const QString&, const AArray&, QWidget*) {
        ++asked;
        return chosen(CFeature2View::OperationSave, false, true);
    });
    QVERIFY(presetButtonsEnabled(page));
    button(page, "btnSave")->click();
    QVERIFY(presetButtonsDisabled(page));
    QVERIFY(page.isPresetActionRunning());
    // A second click meanwhile starts nothing.
    button(page, "btnLoad")->click();
    // Only the query of the first click is there; the Load button was disabled and its click had
    // no effect.
    QCOMPARE(services.commands.actions(), QStringList{"getCustomizeLevel"});

    services.commands.release();
    // The release answers the query, and the page then asks the chooser from the event loop.
    QTRY_COMPARE(asked, 1);
    // The answer has queued the save as one further job, which is held in turn, so the buttons
    // must still be disabled.
    QCOMPARE(services.commands.heldCount(), 1);
    QVERIFY(presetButtonsDisabled(page));
    services.commands.release();
    QTRY_VERIFY(presetButtonsEnabled(page));
    QVERIFY(!page.isPresetActionRunning());
    QCOMPARE(services.commands.actions(), (QStringList{"getCustomizeLevel", "savePresets"}));
    // One savePresets job makes three calls: write preset 1 with control 1, select mode 1 + 2 = 3,
    // set that mode's level to 1.
    QCOMPARE(services.commands.calls(), (QStringList{"getCustomizeLevel()", "setSqeCustomerGroupSetting(1,1)",
                                                     "setOSDMode(3)", "setOSDModeLevel(3,1)"}));

    // A failed job still ends the action, and the failure is reported.
    QSignalSpy failed(&page, &CFeature2View::deviceCommandFailed);
    // Empties the log, so the calls compared below are those of the Reset alone.
    services.commands.clear();
    services.commands.refuse("resumePreview");
    button(page, "btnReset")->click();
    services.commands.release();
    // Reset has two stages, reading the mode and then sending the settings. Each is held and needs
    // a release of its own.
    QTRY_COMPARE(services.commands.heldCount(), 1);
    services.commands.release();
    // The buttons come back after a refused job too; otherwise one failure would lock the page.
    QTRY_VERIFY(presetButtonsEnabled(page));
    QCOMPARE(services.commands.calls(), (QStringList{"getOSDMode()", "resumePreview(5)"}));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(), QString("resumePreview"));
    QCOMPARE(failed.first().at(1).toInt(), int(DeviceCommandResult::Failed));
}

// A page deleted while its preset action runs is not called when the result comes.
void TestFeature2View::deletedPageIsNeverCalled()
{
    CFakeViewServices services;
    services.device = CPageFixture::currentDevice();
    services.commands.setHeld(true);
    // Created with new because the test itself deletes the page in the middle of the action.
    auto* page = new CFeature2View(&services);
    int asked = 0;
    page->setChooser([&](const QString&, const AArray&, QWidget*) {
        ++asked;
        return AArray();
    });
    button(*page, "btnLoad")->click();
    delete page;
    services.commands.release();
    // The queue may already be empty here; if not, the event loop runs until the last result has
    // been handed out.
    QVERIFY(!services.commands.isBusy() || QTest::qWaitFor([&] { return !services.commands.isBusy(); }));
    // The query's result would have opened the chooser. With the page gone it must be dropped.
    QCOMPARE(asked, 0);
    // The query was queued before the deletion and still runs; only its answer has nowhere to go.
    QCOMPARE(services.commands.calls(), QStringList{"getCustomizeLevel()"});
}

void TestFeature2View::noticeInsteadOfAction_data()
{
    QTest::addColumn<bool>("device");
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("notice");

    // Without a device no preset button asks the chooser or the device.
    for (const char* name : {"btnSave", "btnLoad", "btnDelete", "btnReset"})
        QTest::newRow(qPrintable(QStringLiteral("no device: %1").arg(name)))
            << false << QByteArray(name) << QStringList() << "There is no devices!";
    // Here the query and the chooser do run. An OK with no preset chosen then ends in a notice
    // instead of a write.
    QTest::newRow("Save with no preset chosen")
        << true << QByteArray("btnSave") << QStringList{"getCustomizeLevel()"} << "Nothing was saved";
}

void TestFeature2View::noticeInsteadOfAction()
{
    QFETCH(bool, device);
    QFETCH(QByteArray, button);
    QFETCH(QStringList, calls);
    QFETCH(QString, notice);

    CFakeViewServices services;
    // The notices are looked up by key, so the test supplies the texts it compares with.
    services.texts = {{"NoDevice", "There is no devices!"}, {"NothingSaved", "Nothing was saved"}};
    if (device)
        services.device = CPageFixture::currentDevice();
    // A reading is present in all rows, so its absence cannot be what stops the action.
    services.info = fromJson(R"({"videoOn":true})");
    CFeature2View page(&services);
    int asked = 0;
    page.setChooser([&](const QString&, const AArray&, QWidget*) {
        ++asked;
        return chosen(CFeature2View::OperationSave, false, false);
    });
    QSignalSpy notices(&page, &CFeature2View::noticeRequested);
    ::button(page, button.constData())->click();
    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(notices.first().at(0).toString(), notice);
    // Without a device the page stops before the chooser; with one the chooser is asked exactly
    // once.
    QCOMPARE(asked, device ? 1 : 0);
    // The call log is compared only when nothing is pending, so a late write would be seen.
    QTRY_VERIFY(!services.commands.isBusy());
    QCOMPARE(services.commands.calls(), calls);
    // An action that ends in a notice must leave the buttons usable, as one that ran to its end
    // does.
    QVERIFY(presetButtonsEnabled(page));
}

QTEST_MAIN(TestFeature2View)
#include "tst_feature2view.moc"
