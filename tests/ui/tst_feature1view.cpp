// The OSD page against the simulated device: the tiles and level buttons that a device reading
// draws, the level clicks and the Video/Game switch with the scene resets they ask for and the
// device commands they send.

#include "app/controller.h"
#include "support/aarrayjson.h"
#include "tests/testkit/fakeviewservices.h"
#include "tests/testkit/pagefixture.h"
#include "ui/kit/button.h"
#include "ui/kit/widget.h"
#include "ui/views/feature1view.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QPixmap>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Tiles, Modes and TileModes run in parallel: index i means the same tile in all three. Tiles
// holds the widgets' object names, Modes the word used in button and picture names.
const char* const Tiles[] = {"video", "game", "sky", "tree", "building", "face"};
const char* const Modes[] = {"Video", "Game", "Sky", "Tree", "Building", "Face"};

// The device's mode numbers. The gap from 2 to 4 belongs to the presets, which use k + 2 in
// tst_feature2view.cpp.
const int TileModes[] = {0, 1, 5, 6, 7, 8};

// What a tile shows, as "image/<Mode>/<Mode>-<ON|OFF>-Level<n>.png" under the css folder.
QString shown(const CFeature1View& page, int tile)
{
    const QString path = page.shownPicture(TileModes[tile]);
    const QString css = CController::getPath(PATH_CSS_DIR) + '/';
    // A path outside the css folder is returned unchanged, so a wrong folder shows up in the
    // failure text.
    return path.startsWith(css) ? path.mid(css.size()) : path;
}

// All six tiles, e.g. "Video-ON-Level0 Game-OFF-Level2 ...".
QString tiles(const CFeature1View& page)
{
    QStringList out;
    // completeBaseName() drops folder and suffix: "image/Sky/Sky-ON-Level2.png" becomes
    // "Sky-ON-Level2". The tiles come out in the order of Tiles.
    for (int tile = 0; tile < 6; ++tile)
        out << QFileInfo(shown(page, tile)).completeBaseName();
    return out.join(' ');
}

// Per tile whether its four level buttons are enabled: '1' all, '0' none, '?' mixed.
QString enabled(const CFeature1View& page)
{
    QString out;
    // One character per entry of Modes, so "110000" reads as Video and Game enabled and the four
    // scenes disabled.
    for (const char* mode : Modes) {
        int on = 0;
        // isEnabled() adds 0 or 1, so the sum is 4 when all buttons are enabled. The names are
        // built as "btnSkyLevel2", and each must exist.
        for (int level = 0; level < 4; ++level)
            on += page.findChild<CButton*>(QStringLiteral("btn%1Level%2").arg(mode).arg(level))->isEnabled();
        out += on == 4 ? '1' : on == 0 ? '0' : '?';
    }
    return out;
}

AArray reading(const char* json)
{
    return fromJson(QString::fromUtf8(json));
}

} // namespace

class TestFeature1View : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void startsOffWithSizedLevelButtons();
    void updateOSD_data();
    void updateOSD();
    void levelClick_data();
    void levelClick();
    void sideSwitch_data();
    void sideSwitch();
    void switchRedrawsLastDrawnLevels();
    void switchWithoutDevice();
    void tilesPaintTheirPicture();
    void foreignLevelButtons_data();
    void foreignLevelButtons();
    void clicksQueueInOrder();
    void failedClickShowsTheReading();

private:
    std::unique_ptr<CPageFixture> m_fixture;
    // Declared after the fixture, so it is destroyed first even if cleanupTestCase() does not get
    // to run its two resets.
    std::unique_ptr<CFeature1View> m_page;
};

void TestFeature1View::initTestCase()
{
    m_fixture = std::make_unique<CPageFixture>();
    QVERIFY(m_fixture->isValid());
}

void TestFeature1View::cleanupTestCase()
{
    // The page goes before the fixture, as it was built on the controller that the fixture's tests
    // work with.
    m_page.reset();
    m_fixture.reset();
}

void TestFeature1View::init()
{
    // QtTest calls init() before every test function and every data row, so each row starts with a
    // reset device and a page that has had no reading.
    QVERIFY(m_fixture->resetDevice());
    m_page = std::make_unique<CFeature1View>(CController::instance());
}

void TestFeature1View::startsOffWithSizedLevelButtons()
{
    // Before the first reading the page neither shows a side as active nor lets a level be
    // clicked.
    QCOMPARE(tiles(*m_page), QString("Video-OFF-Level0 Game-OFF-Level0 Sky-OFF-Level0 Tree-OFF-Level0 "
                                     "Building-OFF-Level0 Face-OFF-Level0"));
    QCOMPARE(enabled(*m_page), QString("000000"));
    // The picture names are also checked against the disk, since a correct name for a file that is
    // not there would pass the comparison above. Tiles[tile] names the tile in the failure
    // message.
    for (int tile = 0; tile < 6; ++tile)
        QVERIFY2(QFileInfo::exists(CController::getPath(PATH_CSS_DIR) + '/' + shown(*m_page, tile)),
                 Tiles[tile]);

    // A third of the level picture's width plus 5, -1, 5, -3; half its height less 3.
    const int adjust[] = {5, -1, 5, -3};
    for (int level = 0; level < 4; ++level) {
        const QPixmap picture(CFeature1View::levelPicture(level));
        // A picture that failed to load has size 0 by 0, and the sizes expected below would mean
        // nothing.
        QVERIFY(!picture.isNull());
        for (const char* mode : Modes) {
            auto* button = m_page->findChild<CButton*>(QStringLiteral("btn%1Level%2").arg(mode).arg(level));
            // Integer division applies. A picture 100 wide and 40 high gives 33 + 5 = 38 by 20 - 3
            // = 17 at level 0, and 33 - 1 = 32 by 17 at level 1.
            QCOMPARE(button->minimumSize(),
                     QSize(picture.width() / 3 + adjust[level], picture.height() / 2 - 3));
            // Equal limits fix the size, so a layout cannot stretch the button.
            QCOMPARE(button->maximumSize(), button->minimumSize());
            QVERIFY(button->text().isEmpty());
        }
    }
}

void TestFeature1View::updateOSD_data()
{
    QTest::addColumn<bool>("noDevice");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("tiles");
    QTest::addColumn<QString>("enabled");

    // Before each row the page shows the Game side at level 1 with the scenes on.
    const QString before = "Video-OFF-Level2 Game-ON-Level1 Sky-ON-Level2 Tree-ON-Level3 Building-ON-Level1 "
                           "Face-ON-Level0";
    // The missing device outweighs the reading: video is on at level 3 in the data, but all tiles
    // are drawn off at level 0.
    QTest::newRow("no device") << true << R"({"videoOn": 1, "videoLevel": 3})"
                               << "Video-OFF-Level0 Game-OFF-Level0 Sky-OFF-Level0 Tree-OFF-Level0 "
                                  "Building-OFF-Level0 Face-OFF-Level0"
                               << "000000";
    // The level of the active side decides about the scenes. At 0 they are off and disabled but
    // still show their own levels, such as Sky-OFF-Level3.
    QTest::newRow("video at level 0: scenes off")
        << false << R"({"videoOn": 1, "videoLevel": 0, "gameLevel": 2, "skyLevel": 3, "treeLevel": 1,
                        "buildingLevel": 0, "faceLevel": 2})"
        << "Video-ON-Level0 Game-OFF-Level2 Sky-OFF-Level3 Tree-OFF-Level1 Building-OFF-Level0 "
           "Face-OFF-Level2"
        << "110000";
    // Only the active side counts: game at 2 turns the scenes on, and a scene at level 0, such as
    // Tree, is drawn as on.
    QTest::newRow("game at level 2: scenes on")
        << false << R"({"videoOn": 0, "videoLevel": 1, "gameLevel": 2, "skyLevel": 1, "treeLevel": 0,
                        "buildingLevel": 3, "faceLevel": 1})"
        << "Video-OFF-Level1 Game-ON-Level2 Sky-ON-Level1 Tree-ON-Level0 Building-ON-Level3 Face-ON-Level1"
        << "111111";
    // "videoOn" is given as true here and as 1 elsewhere; both mean the Video side.
    QTest::newRow("missing levels count as 0")
        << false << R"({"videoOn": true, "videoLevel": 3})"
        << "Video-ON-Level3 Game-OFF-Level0 Sky-ON-Level0 Tree-ON-Level0 Building-ON-Level0 Face-ON-Level0"
        << "111111";
    // The array does not become 2. Video counts as level 0, so the scenes are off even though Sky
    // has level 1.
    QTest::newRow("a level that is a tree counts as 0")
        << false << R"({"videoOn": 1, "videoLevel": [2], "skyLevel": 1})"
        << "Video-ON-Level0 Game-OFF-Level0 Sky-OFF-Level1 Tree-OFF-Level0 Building-OFF-Level0 "
           "Face-OFF-Level0"
        << "110000";
    // An object with this key in place of the levels is not a reading, so the earlier picture
    // stays. The key is spelled as the page expects it.
    QTest::newRow("firmware notice: unchanged")
        << false << R"({"verison": "Firmware out of date"})" << before << "111111";
    QTest::newRow("failed reading: unchanged") << false << "{}" << before << "111111";
}

void TestFeature1View::updateOSD()
{
    QFETCH(bool, noDevice);
    QFETCH(QString, info);
    QFETCH(QString, tiles);
    QFETCH(QString, enabled);

    // Brings the page to the state named "before". It differs from a new page, so the "unchanged"
    // rows can tell keeping from clearing.
    m_page->updateOSD(false, reading(R"({"videoOn": 0, "videoLevel": 2, "gameLevel": 1, "skyLevel": 2,
                                         "treeLevel": 3, "buildingLevel": 1, "faceLevel": 0})"));
    m_page->updateOSD(noDevice, fromJson(info));
    // The fetched locals have the names of the helper functions and hide them; the leading ::
    // reaches the helpers.
    QCOMPARE(::tiles(*m_page), tiles);
    QCOMPARE(::enabled(*m_page), enabled);
    // Drawing a reading is one-way: it must not send anything back to the device.
    QCOMPARE(m_fixture->calls(), QStringList());
}

void TestFeature1View::levelClick_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("tiles");
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<bool>("resetAll");
    QTest::addColumn<QString>("resetMode");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("level");

    // From Video at level 2 with the scenes on.
    QTest::newRow("scene level") << "btnSkyLevel2"
                                 << "Video-ON-Level2 Game-OFF-Level1 Sky-ON-Level2 Tree-ON-Level1 "
                                    "Building-ON-Level0 Face-ON-Level3"
                                 << "111111" << false << "Sky" << 5 << 2;
    // A scene click touches one tile and asks for the reset of that scene's page only: resetAll is
    // false and the mode name says which.
    QTest::newRow("another scene, level 0") << "btnFaceLevel0"
                                            << "Video-ON-Level2 Game-OFF-Level1 Sky-ON-Level0 Tree-ON-Level1 "
                                               "Building-ON-Level0 Face-ON-Level0"
                                            << "111111" << false << "Face" << 8 << 0;
    // Level 0 on the active side turns the scenes off and asks for a reset of all scene pages,
    // with an empty mode name. Face keeps its level 3 while off.
    QTest::newRow("video level 0 turns the scenes off")
        << "btnVideoLevel0"
        << "Video-ON-Level0 Game-OFF-Level1 Sky-OFF-Level0 Tree-OFF-Level1 Building-OFF-Level0 "
           "Face-OFF-Level3"
        << "110000" << true << "" << 0 << 0;
    // A level button of the inactive side does two things at once: Game becomes active at level 3,
    // and Video goes off but keeps level 2.
    QTest::newRow("game level switches the side")
        << "btnGameLevel3"
        << "Video-OFF-Level2 Game-ON-Level3 Sky-ON-Level0 Tree-ON-Level1 Building-ON-Level0 Face-ON-Level3"
        << "111111" << true << "" << 1 << 3;
}

void TestFeature1View::levelClick()
{
    QFETCH(QString, button);
    QFETCH(QString, tiles);
    QFETCH(QString, enabled);
    QFETCH(bool, resetAll);
    QFETCH(QString, resetMode);
    QFETCH(int, mode);
    QFETCH(int, level);

    m_page->updateOSD(false, reading(R"({"videoOn": 1, "videoLevel": 2, "gameLevel": 1, "skyLevel": 0,
                                         "treeLevel": 1, "buildingLevel": 0, "faceLevel": 3})"));
    // The scene pages are reset before the device hears of the change.
    QStringList callsAtReset{"none"};
    QSignalSpy resets(m_page.get(), &CFeature1View::resetScenesRequested);
    // Copies the call log at the moment of the signal. If the signal never came, the list would
    // still hold "none" and the comparison with an empty list below would fail.
    connect(m_page.get(), &CFeature1View::resetScenesRequested, this,
            [&] { callsAtReset = m_fixture->calls(); });

    QTest::mouseClick(m_page->findChild<CButton*>(button), Qt::LeftButton);

    QCOMPARE(::tiles(*m_page), tiles);
    QCOMPARE(::enabled(*m_page), enabled);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(resets.at(0).at(0).toBool(), resetAll);
    QCOMPARE(resets.at(0).at(1).toString(), resetMode);
    QCOMPARE(callsAtReset, QStringList());
    // The mode is set before its level. For btnSkyLevel2 that is AT_Set_OSD_Mode(5) and then
    // AT_Set_OSD_Mode_Level(5,2), after the calls that frame() lists.
    const QStringList expected =
        CPageFixture::frame() + QStringList{QString("AT_Set_OSD_Mode(%1)").arg(mode),
                                            QString("AT_Set_OSD_Mode_Level(%1,%2)").arg(mode).arg(level)};
    QCOMPARE(m_fixture->calls(), expected);
    const QJsonObject device = m_fixture->state();
    QCOMPARE(device.value("mode").toInt(), mode);
    // The simulated device keeps its levels in an array indexed by mode number, not by tile: Sky
    // is at 5, Face at 8.
    QCOMPARE(device.value("levels").toArray().at(mode).toInt(), level);
    QCOMPARE(CPageFixture::errorLines(), QStringList());
}

void TestFeature1View::sideSwitch_data()
{
    QTest::addColumn<QString>("tile");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("tiles");
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<bool>("videoOn");

    // Switching to a side at level 0 lights that side's tile but leaves the scenes off, by the
    // same rule as for a reading.
    QTest::newRow("game at level 0: scenes off")
        << "game"
        << R"({"videoOn": 1, "videoLevel": 2, "gameLevel": 0, "skyLevel": 1})"
        << "Video-OFF-Level2 Game-ON-Level0 Sky-OFF-Level1 Tree-OFF-Level0 Building-OFF-Level0 "
           "Face-OFF-Level0"
        << "110000" << false;
    QTest::newRow("video at level 2: scenes on")
        << "video"
        << R"({"videoOn": 0, "videoLevel": 2, "gameLevel": 0, "treeLevel": 3})"
        << "Video-ON-Level2 Game-OFF-Level0 Sky-ON-Level0 Tree-ON-Level3 Building-ON-Level0 Face-ON-Level0"
        << "111111" << true;
    // A click on the active side is not ignored: the tiles stay the same, but the reset signal and
    // the mode command still go out.
    QTest::newRow("the side already shown") << "video"
                                            << R"({"videoOn": 1, "videoLevel": 1})"
                                            << "Video-ON-Level1 Game-OFF-Level0 Sky-ON-Level0 Tree-ON-Level0 "
                                               "Building-ON-Level0 Face-ON-Level0"
                                            << "111111" << true;
}

void TestFeature1View::sideSwitch()
{
    QFETCH(QString, tile);
    QFETCH(QString, info);
    QFETCH(QString, tiles);
    QFETCH(QString, enabled);
    QFETCH(bool, videoOn);

    m_page->updateOSD(false, fromJson(info));
    QSignalSpy resets(m_page.get(), &CFeature1View::resetScenesRequested);
    QTest::mouseClick(m_page->findChild<CWidget*>(tile), Qt::LeftButton);

    QCOMPARE(::tiles(*m_page), tiles);
    QCOMPARE(::enabled(*m_page), enabled);
    QCOMPARE(resets.count(), 1);
    // A side switch asks for all scene pages to be reset, as a level click on Video or Game does.
    QCOMPARE(resets.at(0), (QList<QVariant>{true, QString()}));
    // Only the mode is sent. Unlike a level click, the switch leaves the level stored for that
    // side alone.
    QCOMPARE(m_fixture->calls(),
             CPageFixture::frame() + QStringList{QString("AT_Set_OSD_Mode(%1)").arg(videoOn ? 0 : 1)});
    QCOMPARE(m_fixture->state().value("videoOn").toBool(), videoOn);
}

void TestFeature1View::switchRedrawsLastDrawnLevels()
{
    // The reading says Game 0 and Face 2. The two level clicks change them to 3 and 1, and the
    // last click goes back to Video, which has to show the clicked values and not the reading's.
    m_page->updateOSD(false, reading(R"({"videoOn": 1, "videoLevel": 1, "gameLevel": 0, "faceLevel": 2})"));
    QTest::mouseClick(m_page->findChild<CButton*>("btnGameLevel3"), Qt::LeftButton);
    QTest::mouseClick(m_page->findChild<CButton*>("btnFaceLevel1"), Qt::LeftButton);
    QTest::mouseClick(m_page->findChild<CWidget*>("video"), Qt::LeftButton);
    QCOMPARE(tiles(*m_page), QString("Video-ON-Level1 Game-OFF-Level3 Sky-ON-Level0 Tree-ON-Level0 "
                                     "Building-ON-Level0 Face-ON-Level1"));
    // The next reading draws the device's own state.
    const QJsonArray levels = m_fixture->state().value("levels").toArray();
    // The device holds the same two levels, Game at index 1 and Face at index 8, so the page and
    // the device agree without a new reading.
    QCOMPARE(levels.at(1).toInt(), 3);
    QCOMPARE(levels.at(8).toInt(), 1);
}

void TestFeature1View::switchWithoutDevice()
{
    // An empty array stands for "no device selected".
    CController::instance()->setCurrentDeviceForTests(AArray());
    QTest::mouseClick(m_page->findChild<CWidget*>("game"), Qt::LeftButton);
    // The switch is drawn although there is no device to take it. With no reading, Game has level
    // 0, so the scenes stay off.
    QCOMPARE(tiles(*m_page), QString("Video-OFF-Level0 Game-ON-Level0 Sky-OFF-Level0 Tree-OFF-Level0 "
                                     "Building-OFF-Level0 Face-OFF-Level0"));
    QCOMPARE(enabled(*m_page), QString("110000"));
    // The command is still attempted, and its failure ends up in the controller's log as this one
    // line.
    QCOMPARE(CPageFixture::errorLines(), QStringList{"[setOSDMode]Fail to set uvc device!"});
}

void TestFeature1View::tilesPaintTheirPicture()
{
    m_page->resize(757, 156);
    m_page->show();
    // The page must be laid out and on screen before it is grabbed, or the tiles would not have
    // their final sizes.
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    // The page draws the picture it names: a pixel of the tile's top area against the picture's.
    const auto pixelOf = [&](int tile) {
        QWidget* widget = m_page->findChild<QWidget*>(Tiles[tile]);
        // A point of the tile's flat ground, at the same place in the widget and in the picture.
        const QImage painted = widget->grab().toImage();
        // The point is a fraction of the size, so it falls on the same spot if widget and picture
        // differ in size: a width of 240 gives x = 20.
        return painted.pixelColor(painted.width() / 12, painted.height() / 2);
    };
    const auto pictureOf = [&](int tile) {
        const QImage picture(m_page->shownPicture(TileModes[tile]));
        return picture.pixelColor(picture.width() / 12, picture.height() / 2);
    };
    m_page->updateOSD(false, reading(R"({"videoOn": 1, "videoLevel": 2})"));
    // Tiles 0, 1 and 2 are Video, Game and Sky: the active side, the inactive side and one scene.
    for (int tile : {0, 1, 2})
        QCOMPARE(pixelOf(tile).name(), pictureOf(tile).name());
    // Guards the comparison above: if on and off had the same colour at this point, matching
    // pixels would prove nothing.
    QVERIFY(pixelOf(0) != pixelOf(1));
    QTest::mouseClick(m_page->findChild<CWidget*>("game"), Qt::LeftButton);
    // pictureOf() asks the page for the current name each time, so after the switch this shows
    // that the tiles were repainted with the new pictures.
    for (int tile : {0, 1, 2})
        QCOMPARE(pixelOf(tile).name(), pictureOf(tile).name());
    QVERIFY(pixelOf(0) != pixelOf(1));
}

void TestFeature1View::foreignLevelButtons_data()
{
    QTest::addColumn<QString>("name");
    // Each name breaks one part of "btn<Mode>Level<n>": the range 0 to 3, the size of an int
    // (99999999999 is above 2147483647), the list of modes, their case, and the level part being
    // there at all.
    QTest::newRow("level above 3") << "btnVideoLevel4";
    QTest::newRow("level too long for a number") << "btnVideoLevel99999999999";
    QTest::newRow("unknown mode") << "btnMoonLevel1";
    QTest::newRow("mode in another case") << "btnvideoLevel1";
    QTest::newRow("a preset mode") << "btnCustomize1Level1";
    QTest::newRow("no level") << "btnVideo";
}

void TestFeature1View::foreignLevelButtons()
{
    QFETCH(QString, name);
    const QString before = tiles(*m_page);
    // The page is the parent and deletes the button, so the test needs no cleanup of its own.
    auto* button = new CButton(m_page.get());
    button->setObjectName(name);
    // Wired like a real level button. The slot takes no argument, and the object name set above is
    // the one thing that changes between rows.
    connect(button, SIGNAL(clicked(bool)), m_page.get(), SLOT(onButtonLevelClick()));
    QSignalSpy resets(m_page.get(), &CFeature1View::resetScenesRequested);
    button->click();
    // An unknown name must stop before the first effect: no redraw, no reset signal and no device
    // call.
    QCOMPARE(tiles(*m_page), before);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(m_fixture->calls(), QStringList());
}

// On fake services: clicks made while earlier ones still run are each one job, in click order,
// and a refused one is reported with its status.
void TestFeature1View::clicksQueueInOrder()
{
    // Declared before the page, so it is destroyed after the page that points to it.
    CFakeViewServices services;
    // Held commands pile up until release(), which makes the clicks below arrive while earlier
    // ones are still pending.
    services.commands.setHeld(true);
    CFeature1View page(&services);
    page.updateOSD(false, reading(R"({"videoOn": 1, "videoLevel": 2, "gameLevel": 1, "skyLevel": 1,
                                       "treeLevel": 1, "buildingLevel": 1, "faceLevel": 1})"));
    QSignalSpy failed(&page, &CFeature1View::deviceCommandFailed);
    QTest::mouseClick(page.findChild<CButton*>("btnVideoLevel1"), Qt::LeftButton);
    QTest::mouseClick(page.findChild<CButton*>("btnSkyLevel2"), Qt::LeftButton);
    QTest::mouseClick(page.findChild<CWidget*>("game"), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(page.findChild<CButton*>("btnGameLevel3"), Qt::LeftButton);
    // Four clicks make four jobs. None is merged or dropped, though two of them concern the Game
    // side.
    QCOMPARE(services.commands.heldCount(), 4);
    // Set up before release(), as the jobs are answered there. The refusal covers the action named
    // setOSDMode and not setOSDModeLevel.
    services.commands.refuse("setOSDMode", DeviceCommandResult::NoDevice);
    services.commands.release();
    // The refused call is in the log as well, and the one behind it still runs: one failure does
    // not empty the queue.
    QCOMPARE(services.commands.calls(), (QStringList{"setOSDModeLevel(0,1)", "setOSDModeLevel(5,2)",
                                                     "setOSDMode(1)", "setOSDModeLevel(1,3)"}));
    // The result reaches the page through the event loop, so the check is repeated until the
    // signal has come.
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(), QString("setOSDMode"));
    QCOMPARE(failed.first().at(1).toInt(), int(DeviceCommandResult::NoDevice));
}

// A level the device refused is not left on the tile: the page draws the last reading again.
void TestFeature1View::failedClickShowsTheReading()
{
    CFakeViewServices services;
    services.commands.setHeld(true);
    CFeature1View page(&services);
    page.updateOSD(false, reading(R"({"videoOn": 1, "videoLevel": 2, "gameLevel": 1, "skyLevel": 0,
                                       "treeLevel": 0, "buildingLevel": 0, "faceLevel": 0})"));
    const QString before = tiles(page);
    QSignalSpy failed(&page, &CFeature1View::deviceCommandFailed);
    QTest::mouseClick(page.findChild<CButton*>("btnVideoLevel1"), Qt::LeftButton);
    // The click is drawn at once, before the device has answered, so there is something to take
    // back on failure.
    QVERIFY(tiles(page).startsWith("Video-ON-Level1 "));
    services.commands.refuse("setOSDModeLevel");
    services.commands.release();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(tiles(page), before);
    // Makes sure that the restored state is level 2 from the reading, so that "equal to before"
    // cannot be met by level 1.
    QVERIFY(before.startsWith("Video-ON-Level2 "));
}

QTEST_MAIN(TestFeature1View)
#include "tst_feature1view.moc"
