// The five scene pages: the byte each slider value stores, the preset entries they read and
// write, refreshes that send nothing, and the one device write that follows a burst of slider
// moves, checked on the simulated device.

#include "app/controller.h"
#include "tests/testkit/pagefixture.h"
#include "ui/kit/label.h"
#include "ui/views/idevicecommands.h"
#include "ui/views/buildingview.h"
#include "ui/views/faceview.h"
#include "ui/views/overallview.h"
#include "ui/views/skyview.h"
#include "ui/views/treeview.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QJsonArray>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The pages' device road is the real one: the controller's services and the simulated device.
CScenePage* withServices(CScenePage* page)
{
    // Returning the page lets each factory lambda be a single expression. Ownership passes on to
    // the caller, which has to hold the page, as everyPage does with a unique_ptr.
    page->setServices(CController::instance());
    return page;
}

using Factory = std::function<CScenePage*()>;

// The device write follows the last move of a burst by this much.
constexpr int SendDelayMs = 500;

// make builds a new page on every call and leaves it to the caller to delete. scene is both the id
// the page must report in its record and the index of its entry in the simulated device's scenes
// array.
struct PageKind
{
    const char* name;
    Factory make;
    int scene;
    const char* word;
};

// Data rows carry only an index into this table, so a page added here is run by everyPage and
// burstSendsOnce without further change.
const PageKind Pages[] = {
    {"COverAllView", [] { return withServices(new COverAllView); }, SCENE_OVERALL, "Overall"},
    {"CSkyView", [] { return withServices(new CSkyView); }, SCENE_SKY, "Sky"},
    {"CTreeView", [] { return withServices(new CTreeView); }, SCENE_TREE, "Tree"},
    {"CBuildingView", [] { return withServices(new CBuildingView); }, SCENE_BUILDING, "Building"},
    {"CFaceView", [] { return withServices(new CFaceView); }, SCENE_FACE, "Face"},
};

// Looks the slider up by object name, so "Enhance" finds "sliderEnhance". An unknown row gives
// null; row has to be Enhance, Contrast or Strength.
QSlider* slider(QWidget* page, const char* row)
{
    return page->findChild<QSlider*>(QStringLiteral("slider%1").arg(row));
}

QString valueText(QWidget* page, const char* row)
{
    return page->findChild<CLabel*>(QStringLiteral("lbl%1Value").arg(row))->text();
}

// A list lets one QCOMPARE check the whole record. The order is that of the bytes in a preset
// entry, with the scene where the entry has its level.
QList<int> bytesOf(const SqeCustomerBaseSetting& s)
{
    return {s.scene, s.enhance, s.contrast, s.strength};
}

// The level lands in the lowest byte and Strength in the highest: packed(0xEE, 1, 2, 3) is
// 0x030201EE. The shifts are done unsigned because a Strength of 128 or more reaches the sign bit.
// Arguments must be 0 to 255, or they spill into the next byte.
int packed(int level, int enhance, int contrast, int strength)
{
    return int(quint32(level) | quint32(enhance) << 8 | quint32(contrast) << 16 | quint32(strength) << 24);
}

} // namespace

// One fixture serves the whole run, and init resets its device before every test function and
// every data row. Pages are built inside the tests, so no slider state or pending write passes
// from one test to the next.
class TestScenePages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void everyPage_data();
    void everyPage();
    void sliderBytes_data();
    void sliderBytes();
    void refreshShowsBytes_data();
    void refreshShowsBytes();
    void presetEntries_data();
    void presetEntries();
    void burstSendsOnce_data();
    void burstSendsOnce();
    void moveRestartsTheWait();
    void refreshSendsNothing();
    void buildingEnhanceFixed();
    void failedWriteRestoresSettings();
    void texts_data();
    void texts();

private:
    std::unique_ptr<CPageFixture> m_fixture;
};

void TestScenePages::initTestCase()
{
    m_fixture = std::make_unique<CPageFixture>();
    // A failure here makes Qt Test skip all the test functions, so they can use m_fixture
    // unchecked.
    QVERIFY(m_fixture->isValid());
}

void TestScenePages::cleanupTestCase()
{
    m_fixture.reset();
}

void TestScenePages::init()
{
    // Several tests compare the complete call list or expect neutral bytes of 128, so calls or
    // settings left by an earlier row would break them.
    QVERIFY(m_fixture->resetDevice());
}

void TestScenePages::everyPage_data()
{
    QTest::addColumn<int>("kind");
    for (int i = 0; i < int(std::size(Pages)); ++i)
        QTest::newRow(Pages[i].name) << i;
}

void TestScenePages::everyPage()
{
    QFETCH(int, kind);
    const PageKind& k = Pages[kind];
    std::unique_ptr<CScenePage> page(k.make());
    // className gives the page's own name only if its class has Q_OBJECT; without the macro the
    // base class's name would come back.
    QCOMPARE(page->metaObject()->className(), k.name);
    QCOMPARE(bytesOf(page->baseSetting()), (QList<int>{k.scene, 128, 128, 128}));
    // The scene id stays in byte 0 whatever a preset entry carries there.
    page->setSetting(packed(0xEE, 1, 2, 3));
    QCOMPARE(bytesOf(page->baseSetting()), (QList<int>{k.scene, 1, 2, 3}));
    // A reset returns the three values to neutral 128, and the scene id must survive it.
    page->resetSetting();
    QCOMPARE(bytesOf(page->baseSetting()), (QList<int>{k.scene, 128, 128, 128}));
    QCOMPARE(slider(page.get(), "Enhance")->isEnabled(), k.scene != SCENE_BUILDING);
    QVERIFY(slider(page.get(), "Contrast")->isEnabled());
    QVERIFY(slider(page.get(), "Strength")->isEnabled());
    for (QSlider* s : page->findChildren<QSlider*>()) {
        // The range has 256 positions, so each slider value matches exactly one byte from 0 to
        // 255.
        QCOMPARE(s->minimum(), -128);
        QCOMPARE(s->maximum(), 127);
    }
}

// The stored byte is the slider value plus 128: -128 gives 0, -1 gives 127 and 127 gives 255. The
// rows take turns with the three sliders.
void TestScenePages::sliderBytes_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("byte");
    QTest::newRow("lowest") << QByteArray("Enhance") << -128 << 0;
    QTest::newRow("just below neutral") << QByteArray("Contrast") << -1 << 127;
    QTest::newRow("neutral") << QByteArray("Strength") << 0 << 128;
    QTest::newRow("just above neutral") << QByteArray("Enhance") << 1 << 129;
    QTest::newRow("highest") << QByteArray("Contrast") << 127 << 255;
}

void TestScenePages::sliderBytes()
{
    QFETCH(QByteArray, row);
    QFETCH(int, value);
    QFETCH(int, byte);

    CSkyView page;
    page.setServices(CController::instance());
    // An unrefreshed slider rests at -128, as presetEntries checks. Without this refresh the
    // "lowest" row would set the value the slider already has, no change would be signalled and
    // the record would keep 128 instead of 0.
    page.refreshView();
    slider(&page, row)->setValue(value);
    // The record changes at once with the slider; only the device write is delayed, so nothing
    // needs to be waited for here.
    const SqeCustomerBaseSetting s = page.baseSetting();
    const int stored = row == "Enhance" ? s.enhance : row == "Contrast" ? s.contrast : s.strength;
    QCOMPARE(stored, byte);
    QCOMPARE(valueText(&page, row), QString::number(value));
    QCOMPARE(CScenePage::settingByte(value), uint8_t(byte));
}

// The way back from sliderBytes: the slider shows the byte minus 128, so 123 appears as -5.
void TestScenePages::refreshShowsBytes_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("value");
    QTest::newRow("0") << 0 << -128;
    QTest::newRow("123") << 123 << -5;
    QTest::newRow("128") << 128 << 0;
    QTest::newRow("255") << 255 << 127;
}

void TestScenePages::refreshShowsBytes()
{
    QFETCH(int, byte);
    QFETCH(int, value);

    CFaceView page;
    page.setServices(CController::instance());
    // The 3 in byte 0 is not this page's scene, and the page ignores it. The same byte in the
    // other three places lets one loop check every slider.
    page.setSetting(packed(3, byte, byte, byte));
    page.refreshView();
    for (const char* row : {"Enhance", "Contrast", "Strength"}) {
        QCOMPARE(slider(&page, row)->value(), value);
        QCOMPARE(valueText(&page, row), QString::number(value));
    }
}

void TestScenePages::presetEntries_data()
{
    QTest::addColumn<QByteArray>("entry");  // level, Enhance, Contrast, Strength
    QTest::addColumn<QByteArray>("filled"); // what fillSetting writes over an entry of 7, 0, 0, 0

    // The explicit length of 4 is needed because entries may hold zero bytes, at which a
    // QByteArray built from a plain literal would end.
    QTest::newRow("level dropped") << QByteArray("\x02\x0a\x14\x1e", 4) << QByteArray("\x07\x0a\x14\x1e", 4);
    QTest::newRow("top bit set in every byte")
        << QByteArray("\xff\xff\x80\xfe", 4) << QByteArray("\x07\xff\x80\xfe", 4);
    QTest::newRow("all zero") << QByteArray(4, '\0') << QByteArray("\x07\x00\x00\x00", 4);
}

void TestScenePages::presetEntries()
{
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, filled);

    CTreeView page;
    page.setServices(CController::instance());
    // char may be signed, so 0xff could read as -1 and fill the higher bytes in packed. Going
    // through uint8_t keeps it 255.
    const auto byte = [&](int i) { return int(uint8_t(entry.at(i))); };
    page.setSetting(packed(byte(0), byte(1), byte(2), byte(3)));
    QCOMPARE(bytesOf(page.baseSetting()), (QList<int>{SCENE_TREE, byte(1), byte(2), byte(3)}));

    char target[4] = {7, 0, 0, 0};
    // The same pointer must come back. == compares the addresses, while QCOMPARE on char pointers
    // would compare the text behind them.
    QVERIFY(page.fillSetting(target) == target);
    QCOMPARE(QByteArray(target, 4), filled);
    QVERIFY(page.fillSetting(nullptr) == nullptr);
    // Setting the record moves no slider and sends nothing.
    QCOMPARE(slider(&page, "Contrast")->value(), -128);
    // A pending write would reach the device only later, so the flag is asked instead of the call
    // list.
    QVERIFY(!page.isSendPending());
}

void TestScenePages::burstSendsOnce_data()
{
    everyPage_data();
}

void TestScenePages::burstSendsOnce()
{
    QFETCH(int, kind);
    std::unique_ptr<CScenePage> page(Pages[kind].make());
    const int scene = Pages[kind].scene;
    page->refreshView();

    // The Building page's Enhance slider is disabled for the user, not for the program.
    slider(page.get(), "Enhance")->setValue(10);
    // After the burst the record holds 15 + 128 = 143, an untouched Contrast of 128 and -20 + 128
    // = 108. The first Enhance value, 138, must not appear in any write.
    slider(page.get(), "Strength")->setValue(-20);
    slider(page.get(), "Enhance")->setValue(15);
    QElapsedTimer sinceLastMove;
    sinceLastMove.start();
    // A probe due before the write: Qt runs due timers in deadline order.
    QStringList callsAtProbe{"probe did not run"};
    QTimer::singleShot(SendDelayMs - 100, page.get(), [&] { callsAtProbe = m_fixture->calls(); });

    const QString write = QStringLiteral("AT_Set_SqeCustomerBaseSetting(%1,143,128,108)").arg(scene);
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture->calls().contains(write), 5000);
    QVERIFY(sinceLastMove.elapsed() >= SendDelayMs);
    QCOMPARE(callsAtProbe, QStringList());
    // The exact list proves a single write: a second one for an earlier move would make it longer.
    QCOMPARE(m_fixture->calls(), CPageFixture::frame() + QStringList{write});
    QVERIFY(!page->isSendPending());

    // toInt gives 0 for a missing key, so an entry the device did not store fails the comparisons
    // below.
    const QJsonObject stored = m_fixture->state().value("scenes").toArray().at(scene).toObject();
    QCOMPARE(stored.value("enhance").toInt(), 143);
    QCOMPARE(stored.value("contrast").toInt(), 128);
    QCOMPARE(stored.value("strength").toInt(), 108);
}

void TestScenePages::moveRestartsTheWait()
{
    CSkyView page;
    page.setServices(CController::instance());
    page.refreshView();
    slider(&page, "Contrast")->setValue(5);
    QStringList callsAtProbe{"probe did not run"};
    // The second move comes before the first move's wait is over and starts it again; a probe
    // due after the first wait but before the second sees no write.
    QTimer::singleShot(SendDelayMs - 200, &page, [&] {
        // This move comes at 300 ms and puts the write off to 800 ms. The inner probe runs at 700
        // ms, past the 500 ms at which the first wait would have ended.
        slider(&page, "Enhance")->setValue(-5);
        QTimer::singleShot(SendDelayMs - 100, &page, [&] { callsAtProbe = m_fixture->calls(); });
    });
    // Polling ends at the first call. Had the first wait not been restarted, that would be at 500
    // ms, with callsAtProbe still holding "probe did not run", and the next comparison would fail.
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->calls().isEmpty(), 5000);
    QCOMPARE(callsAtProbe, QStringList());
    QCOMPARE(m_fixture->calls(),
             CPageFixture::frame() + QStringList{"AT_Set_SqeCustomerBaseSetting(1,123,133,128)"});
}

void TestScenePages::refreshSendsNothing()
{
    COverAllView page;
    page.setServices(CController::instance());
    page.setSetting(packed(0, 200, 100, 50));
    page.refreshView();
    QCOMPARE(slider(&page, "Enhance")->value(), 72);
    QCOMPARE(slider(&page, "Contrast")->value(), -28);
    QCOMPARE(slider(&page, "Strength")->value(), -78);
    QVERIFY(!page.isSendPending());
    QVERIFY(!page.isUpdating());
    // Moving the sliders during a refresh must not write back into the record.
    QCOMPARE(bytesOf(page.baseSetting()), (QList<int>{SCENE_OVERALL, 200, 100, 50}));
    QCOMPARE(m_fixture->calls(), QStringList());
}

void TestScenePages::buildingEnhanceFixed()
{
    CBuildingView page;
    page.setServices(CController::instance());
    QSlider* enhance = slider(&page, "Enhance");
    QVERIFY(!enhance->isEnabled());
    QVERIFY(enhance->styleSheet().contains("#CCCCCC"));
    QVERIFY(!enhance->styleSheet().contains("#00ff00"));
    QVERIFY(slider(&page, "Contrast")->styleSheet().contains("#00ff00"));

    // A click on the disabled slider moves nothing; a refresh still shows the stored byte, and
    // every record sent carries it.
    QTest::mouseClick(enhance, Qt::LeftButton, {}, QPoint(enhance->width() - 2, enhance->height() / 2));
    QVERIFY(!page.isSendPending());
    // The stored 40 shows as 40 - 128 = -88 although the user cannot move this slider, and it
    // travels with the write that the Contrast move causes.
    page.setSetting(packed(0, 40, 128, 128));
    page.refreshView();
    QCOMPARE(enhance->value(), -88);
    slider(&page, "Contrast")->setValue(1);
    // The write is the fourth call. value(3) gives an empty string while the list is shorter, so
    // polling can begin before any call is made.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture->calls().value(3),
                              QString("AT_Set_SqeCustomerBaseSetting(3,40,129,128)"), 5000);
}

// A write the device refused leaves no false picture: the sliders go back to what the device
// has, and the failure is reported.
void TestScenePages::failedWriteRestoresSettings()
{
    // The failure is armed before the first move, so it meets the write that the Strength move
    // below causes.
    QCOMPARE(m_fixture->sim().fail("AT_Set_SqeCustomerBaseSetting", 9, 1), 0);
    CFaceView page;
    page.setServices(CController::instance());
    page.refreshView();
    QSignalSpy failed(&page, &CScenePage::deviceCommandFailed);
    // The record holds -100 + 128 = 28 until the write is refused; then slider and record must
    // both be back at neutral.
    slider(&page, "Strength")->setValue(-100);
    QTRY_COMPARE_WITH_TIMEOUT(CPageFixture::errorLines(),
                              QStringList{"[CustomerBaseSetting]Fail to set CustomerBaseSetting!"}, 5000);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(1).toInt(), int(DeviceCommandResult::Failed));
    QCOMPARE(slider(&page, "Strength")->value(), 0);
    QCOMPARE(bytesOf(page.baseSetting()), (QList<int>{SCENE_FACE, 128, 128, 128}));
    // The next move sends the whole record again.
    slider(&page, "Contrast")->setValue(2);
    // Strength is 128 here, not the refused 28, which shows that the restored record is the one
    // sent.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture->calls().contains("AT_Set_SqeCustomerBaseSetting(4,128,130,128)"),
                             5000);
    QCOMPARE(failed.size(), 1);
}

void TestScenePages::texts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("scene");

    QTest::newRow("language texts") << "<Enhance>Farbe</Enhance><Contrast>Kontrast</Contrast>"
                                       "<Strength>Schärfe</Strength><Tree>Baum</Tree>"
                                    << QStringList{"Farbe", "Kontrast", "Schärfe"} << "Baum";
    // With no entry in the language, the key itself is shown.
    QTest::newRow("keys missing") << "<Other>x</Other>" << QStringList{"Enhance", "Contrast", "Strength"}
                                  << "Tree";
}

void TestScenePages::texts()
{
    QFETCH(QString, language);
    QFETCH(QStringList, rows);
    QFETCH(QString, scene);

    QVERIFY(m_fixture->folder().setLanguage(language));
    CTreeView page;
    page.setServices(CController::instance());
    // The constructor's text differs from the fallback "Enhance", so the checks below can pass
    // only if retranslate replaced it.
    QCOMPARE(page.findChild<CLabel*>("lblEnhance")->text(), QString("Color Enhance"));
    page.retranslate();
    QCOMPARE(page.findChild<CLabel*>("lblEnhance")->text(), rows.at(0));
    QCOMPARE(page.findChild<CLabel*>("lblContrast")->text(), rows.at(1));
    QCOMPARE(page.findChild<CLabel*>("lblStrength")->text(), rows.at(2));
    for (const char* row : {"Enhance", "Contrast", "Strength"})
        QCOMPARE(page.findChild<CLabel*>(QStringLiteral("lblTree%1").arg(row))->text(), scene);
    QVERIFY(page.findChild<CLabel*>("lblTreeEnhance")->classes().contains("lbl-feature-type"));
    QVERIFY(page.findChild<CLabel*>("lblEnhanceValue")->classes().contains("lbl-feature"));
    QVERIFY(m_fixture->folder().setLanguage(QString()));
}

// The test class is declared in this .cpp with Q_OBJECT, so its moc output is included below the
// class; without it the program does not link.
QTEST_MAIN(TestScenePages)
#include "tst_scenepages.moc"
