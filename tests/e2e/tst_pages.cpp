// The device pages as a user works them: OSD levels and the Video/Game switch reach the device,
// a slider burst on a scene page is one write of its last value, and all of it is still there after
// a restart; a preset saved, loaded and deleted through the chooser; the language switched on the
// Settings page, at once, in the settings file and at the next start.

#include "device/sdkapi.h"
#include "tests/testkit/e2eapp.h"
#include "tests/testkit/testfiles.h"
#include "tests/testkit/trayhost.h"
#include "tests/testkit/xserver.h"

#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QProcess>
#include <QXmlStreamReader>
#include <QtTest>

#include <algorithm>
#include <csignal>

namespace {

const QString Serial = QStringLiteral("TSR4K2C0017A3");
// One device with current firmware on the Video side at level 1 (so the scene modes apply), Game
// at level 2 and Sky at level 1; its scenes neutral and no preset stored.
const QByteArray OneDevice = R"({"devices": [
    {"serialNum": "TSR4K2C0017A3", "name": "Tessaro 4K UVC Camera", "vid": "0x2f8c", "pid": "0x0a21",
     "version": "V1.07", "videoOn": true, "mode": 0, "levels": [1, 2, 0, 0, 0, 1, 0, 0, 0]}]})";

const QString SkyEnhance = QStringLiteral("CSkyView/sliderEnhance");
const QString BaseSetting = QStringLiteral("AT_Set_SqeCustomerBaseSetting");

// A scene setting as the device keeps it: the slider value + 128.
int stored(int sliderValue)
{
    return sliderValue + 128;
}

// The texts of a language file, by key.
QMap<QString, QString> languageTexts(const QString& path)
{
    QMap<QString, QString> texts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement())
        return texts;
    while (xml.readNextStartElement()) {
        const QString key = xml.name().toString();
        texts.insert(key, xml.readElementText());
    }
    return texts;
}

// Widgets whose text is the language text of a key, the four tabs aside.
const struct
{
    const char* path;
    const char* key;
} TranslatedWidgets[] = {
    {"lblDevices", "Device"},
    {"btnActivate", "Activate"},
    {"lblLanguage", "Language"},
    {"lblApplication", "Application"},
    {"lblAppCurVersion", "Currtent_Version"},
    {"lblAppNewVersion", "New_Version"},
    {"btnUpdate", "Update"},
    {"CSkyView/lblSkyEnhance", "Sky"},
    {"CSkyView/lblEnhance", "Enhance"},
    {"CSkyView/lblStrength", "Strength"},
};
const char* const TabKeys[] = {"Feature1", "Feature2", "Record", "Setting"};

} // namespace

class TestPages : public QObject
{
    Q_OBJECT

private:
    CXServer m_x;

    // Started, its start-up done (which drew the device's state on the OSD page) and a first
    // reading of the device through the detect timer made.
    static qint64 startAndSettle(CE2eApp& app)
    {
        const int starts = app.countLines("Task finish(type: '1'");
        const int calls = app.simCalls().size();
        app.start();
        const qint64 pid = app.waitForProbe();
        if (!pid || !app.waitForLine("Task finish(type: '1'", starts + 1) ||
            !app.waitForSimCall(calls, "AT_Get_OSD_Mode", 0))
            return 0;
        return pid;
    }

    static QJsonObject device(const CE2eApp& app) { return app.simDevice(Serial); }
    static int level(const CE2eApp& app, int mode)
    {
        return device(app).value("levels").toArray().at(mode).toInt(-1);
    }
    static QJsonObject scene(const CE2eApp& app, int id)
    {
        return device(app).value("scenes").toArray().at(id).toObject();
    }
    static QJsonObject preset(const CE2eApp& app, int index)
    {
        return device(app).value("presets").toArray().at(index).toObject();
    }
    static int sliderValue(CE2eApp& app, const QString& path)
    {
        return app.probe().find(path).value("value").toInt();
    }

    // The tile picture the OSD page shows for a mode ("Sky"), as "ON-2" or "OFF-0": of the mode's
    // eight pictures the one nearest to the screen above the tile's level buttons.
    QString shownTile(CE2eApp& app, const QString& mode)
    {
        const QRect tile = CProbeClient::rectOf(app.probe().find("CFeature1View/" + mode.toLower()));
        const QRect buttons = CProbeClient::rectOf(app.probe().find("CFeature1View/btn" + mode + "Level0"));
        const QRect part(tile.left() + 4, tile.top() + 4, tile.width() - 8, buttons.top() - tile.top() - 8);
        if (!tile.isValid() || !part.isValid())
            return QString();
        QStringList names;
        QStringList pictures;
        for (const QString& state : {QStringLiteral("ON"), QStringLiteral("OFF")}) {
            for (int n = 0; n <= OSD_LEVEL_MAX; ++n) {
                names << QStringLiteral("%1-%2").arg(state).arg(n);
                pictures << QStringLiteral("%1/Resources/css/image/%2/%2-%3-Level%4.png")
                                .arg(app.appDir(), mode, state)
                                .arg(n);
            }
        }
        const int nearest = m_x.nearestPicture(tile, part, pictures);
        return nearest < 0 ? QString() : names.at(nearest);
    }

    // A burst of moves of the shown Sky page's Enhance slider towards a value reaches the device
    // as one write of the scene with the value where the slider ended, which it returns in ended.
    static void tuneSkyEnhance(CE2eApp& app, int towards, int* ended)
    {
        const int start = sliderValue(app, SkyEnhance);
        const int contrast = sliderValue(app, "CSkyView/sliderContrast");
        const int strength = sliderValue(app, "CSkyView/sliderStrength");
        const int from = app.simCalls().size();
        QVERIFY(app.dragSlider(SkyEnhance, towards));
        const int write = app.waitForSimCall(from, BaseSetting, 0);
        QVERIFY(write);
        // The write comes 500 ms after the last move, so every move has been handled by now.
        const int value = sliderValue(app, SkyEnhance);
        QVERIFY2(value != start, "the drag did not move the slider");
        QCOMPARE(app.probe().find("CSkyView/lblEnhanceValue").value("text").toString(),
                 QString::number(value));
        // The first write carries the last value: no earlier move was written on its own...
        const QList<QJsonObject> calls = app.simCalls();
        QCOMPARE(calls.at(write - 1).value("args").toArray(),
                 (QJsonArray{SCENE_SKY, stored(value), stored(contrast), stored(strength)}));
        // ...nor any after it: the next reading of the device comes with no write before it.
        const int reading = app.waitForSimCall(write, "AT_Get_OSD_Mode", 0);
        QVERIFY(reading);
        const QList<QJsonObject> since = app.simCalls().mid(from, reading - from);
        QCOMPARE(std::count_if(
                     since.cbegin(), since.cend(),
                     [](const QJsonObject& call) { return call.value("name").toString() == BaseSetting; }),
                 1);
        QCOMPARE(scene(app, SCENE_SKY).value("enhance").toInt(), stored(value));
        *ended = value;
    }

    // The four tab texts and those of TranslatedWidgets, as shown and as the language has them.
    static QStringList shownTexts(CE2eApp& app)
    {
        QStringList texts;
        const QJsonArray tabs = app.probe().find("tvwMain").value("tabs").toArray();
        for (const QJsonValue& tab : tabs)
            texts << tab.toObject().value("text").toString();
        for (const auto& widget : TranslatedWidgets)
            texts << app.probe().find(widget.path).value("text").toString();
        return texts;
    }
    static QStringList languageTextsOf(const QMap<QString, QString>& language)
    {
        QStringList texts;
        for (const char* key : TabKeys)
            texts << language.value(key);
        for (const auto& widget : TranslatedWidgets)
            texts << language.value(widget.key);
        return texts;
    }

    // Opens the tray icon's menu and returns it.
    static QJsonObject openTrayMenu(CE2eApp& app)
    {
        const QRect icon = app.waitForTrayIcon();
        if (!icon.isValid() || !app.input().click(icon, 3))
            return QJsonObject();
        return app.waitForWidget("QMenu");
    }

    // The preset chooser's OK after the given preset buttons were clicked; false if it stays open.
    static bool choosePresets(CE2eApp& app, const QStringList& buttons)
    {
        for (const QString& button : buttons) {
            if (!app.clickWidget("CDlgView/" + button))
                return false;
        }
        return app.clickWidget("CDlgView/btnOk") &&
               QTest::qWaitFor([&] { return !app.probe().find("CDlgView").value("visible").toBool(); },
                               CE2eApp::WaitMs);
    }

private slots:
    void initTestCase() { QVERIFY2(m_x.start(), qPrintable(m_x.errorString())); }

    void osdAndTuningSurviveRestart()
    {
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        QVERIFY(app.writeDevices(OneDevice));
        qint64 pid = startAndSettle(app);
        QVERIFY(pid);
        E2E_COMPARE(shownTile(app, "Video"), QStringLiteral("ON-1"));
        E2E_COMPARE(shownTile(app, "Game"), QStringLiteral("OFF-2"));
        E2E_COMPARE(shownTile(app, "Sky"), QStringLiteral("ON-1"));
        app.screenshot("osd-start");

        // A Sky level: the device's Sky mode at that level, on the Video side.
        QVERIFY(app.clickWidget("btnSkyLevel2"));
        E2E_COMPARE(level(app, OSD_MODE_SKY), 2);
        QCOMPARE(device(app).value("mode").toInt(), int(OSD_MODE_SKY));
        QCOMPARE(device(app).value("videoOn").toBool(), true);
        E2E_COMPARE(shownTile(app, "Sky"), QStringLiteral("ON-2"));
        app.screenshot("sky-level-2");

        // The Game tile (above its level buttons): the device goes to the Game side, whose level 2
        // keeps the scene modes on; then a Game level.
        const QRect game = CProbeClient::rectOf(app.waitForWidget("CFeature1View/game"));
        QVERIFY(app.input().click(QPoint(game.center().x(), game.top() + game.height() / 4)));
        E2E_COMPARE(device(app).value("videoOn").toBool(), false);
        QCOMPARE(device(app).value("mode").toInt(), int(OSD_MODE_GAME));
        E2E_COMPARE(shownTile(app, "Game"), QStringLiteral("ON-2"));
        E2E_COMPARE(shownTile(app, "Video"), QStringLiteral("OFF-1"));
        E2E_COMPARE(shownTile(app, "Sky"), QStringLiteral("ON-2"));
        QVERIFY(app.clickWidget("btnGameLevel3"));
        E2E_COMPARE(level(app, OSD_MODE_GAME), 3);
        QCOMPARE(device(app).value("mode").toInt(), int(OSD_MODE_GAME));
        QCOMPARE(level(app, OSD_MODE_VIDEO), 1);
        E2E_COMPARE(shownTile(app, "Game"), QStringLiteral("ON-3"));
        app.screenshot("game-level-3");

        // The Sky scene page, reset to neutral by the level clicks; a burst on its Enhance slider.
        QVERIFY(app.chooseTab("tvwMain", 1));
        QVERIFY(app.clickWidget("btnSky"));
        QCOMPARE(app.waitForWidget(SkyEnhance).value("value").toInt(), 0);
        int enhance = 0;
        tuneSkyEnhance(app, 60, &enhance);
        if (QTest::currentTestFailed())
            return;
        app.screenshot("sky-tuned");

        // Ended and started again on the same state file.
        QVERIFY(::kill(pid_t(pid), SIGTERM) == 0);
        QVERIFY(app.waitForExit());
        QCOMPARE(app.process()->exitCode(), 0);
        pid = startAndSettle(app);
        QVERIFY(pid);
        E2E_COMPARE(shownTile(app, "Video"), QStringLiteral("OFF-1"));
        E2E_COMPARE(shownTile(app, "Game"), QStringLiteral("ON-3"));
        E2E_COMPARE(shownTile(app, "Sky"), QStringLiteral("ON-2"));
        E2E_COMPARE(shownTile(app, "Tree"), QStringLiteral("ON-0"));
        QVERIFY(app.probe().find("btnSkyLevel0").value("enabled").toBool());
        app.screenshot("osd-restarted");

        QVERIFY(app.chooseTab("tvwMain", 1));
        QVERIFY(app.clickWidget("btnSky"));
        app.waitForWidget(SkyEnhance);
        app.screenshot("sky-restarted");
        // The device keeps the tuned value; the page itself starts neutral, as the device library
        // offers no way to read a scene's live settings back.
        QCOMPARE(scene(app, SCENE_SKY).value("enhance").toInt(), stored(enhance));
    }

    void presetSaveLoadDelete()
    {
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        QVERIFY(app.writeDevices(OneDevice));
        QVERIFY(startAndSettle(app));
        QVERIFY(app.chooseTab("tvwMain", 1));
        QVERIFY(app.clickWidget("btnSky"));
        int saved = 0;
        tuneSkyEnhance(app, 50, &saved);
        if (QTest::currentTestFailed())
            return;

        // Saved as Customize1: the chooser offers two presets, the device keeps the pages' settings
        // with the OSD levels and makes the preset its mode.
        QVERIFY(app.clickWidget("btnSave"));
        QCOMPARE(app.waitForWidget("CDlgView/btnOk").value("text").toString(), QStringLiteral("Save"));
        QVERIFY(app.probe().find("CDlgView/btnCustomize2").value("enabled").toBool());
        QVERIFY(!app.probe().find("CDlgView/btnCustomize3").value("visible").toBool());
        app.screenshot("save-chooser");
        QVERIFY(choosePresets(app, {"btnCustomize1"}));
        E2E_VERIFY(preset(app, 0).value("stored").toBool());
        const QJsonArray data = preset(app, 0).value("data").toArray();
        // Entry of scene s at 4 * s: level, Enhance, Contrast, Strength; Overall's level is Video's.
        QCOMPARE(data.at(0).toInt(), 1);
        QCOMPARE(data.at(4 * SCENE_SKY).toInt(), 1);
        QCOMPARE(data.at(4 * SCENE_SKY + 1).toInt(), stored(saved));
        QCOMPARE(data.at(4 * SCENE_SKY + 2).toInt(), stored(0));
        QCOMPARE(data.at(4 * SCENE_OVERALL + 1).toInt(), stored(0));
        QVERIFY(!preset(app, 1).value("stored").toBool());
        E2E_COMPARE(level(app, OSD_MODE_CUSTOMIZE1), 1);
        QCOMPARE(device(app).value("mode").toInt(), int(OSD_MODE_CUSTOMIZE1));

        // Another Enhance on the device, then Load: the device's live Sky scene and the page are the
        // preset's again.
        int changed = 0;
        tuneSkyEnhance(app, -40, &changed);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.clickWidget("btnLoad"));
        QCOMPARE(app.waitForWidget("CDlgView/btnOk").value("text").toString(), QStringLiteral("Load"));
        // Only a stored preset can be loaded.
        QVERIFY(!app.probe().find("CDlgView/btnCustomize2").value("enabled").toBool());
        app.screenshot("load-chooser");
        QVERIFY(choosePresets(app, {"btnCustomize1"}));
        E2E_COMPARE(scene(app, SCENE_SKY).value("enhance").toInt(), stored(saved));
        QCOMPARE(device(app).value("mode").toInt(), int(OSD_MODE_CUSTOMIZE1));
        E2E_COMPARE(sliderValue(app, SkyEnhance), saved);
        QCOMPARE(app.probe().find("CSkyView/lblEnhanceValue").value("text").toString(),
                 QString::number(saved));
        app.screenshot("loaded");

        // Deleted: the device keeps no preset and is back on the Video side; the chooser no longer
        // offers it for loading.
        QVERIFY(app.clickWidget("btnDelete"));
        QCOMPARE(app.waitForWidget("CDlgView/btnOk").value("text").toString(), QStringLiteral("Delete"));
        QVERIFY(choosePresets(app, {"btnCustomize1"}));
        E2E_VERIFY(!preset(app, 0).value("stored").toBool());
        E2E_COMPARE(device(app).value("mode").toInt(), int(OSD_MODE_VIDEO));
        QCOMPARE(level(app, OSD_MODE_CUSTOMIZE1), 0);
        QVERIFY(app.clickWidget("btnLoad"));
        QVERIFY(!app.waitForWidget("CDlgView/btnCustomize1").value("enabled").toBool());
        app.screenshot("deleted");
        QVERIFY(app.clickWidget("CDlgView/btnCancel"));
        E2E_VERIFY(!app.probe().find("CDlgView").value("visible").toBool());
        QCOMPARE(sliderValue(app, SkyEnhance), saved);
    }

    void languageSwitch()
    {
        CTrayHost tray(m_x);
        QVERIFY2(tray.start(), qPrintable(tray.errorString()));
        CE2eApp app(m_x);
        QVERIFY(app.isValid());
        QVERIFY(app.writeDevices(OneDevice));
        QVERIFY(startAndSettle(app));
        const QString languages = app.appDir() + "/Resources/languages/";
        const QMap<QString, QString> english = languageTexts(languages + "English.xml");
        const QMap<QString, QString> chinese = languageTexts(languages + "Chinese.xml");
        QVERIFY(!chinese.isEmpty());
        QCOMPARE(shownTexts(app), languageTextsOf(english));

        QVERIFY(app.chooseTab("tvwMain", 3));
        QCOMPARE(app.probe().find("cbxLanguage").value("currentText").toString(), QStringLiteral("English"));
        QVERIFY(app.chooseComboItem("cbxLanguage", "Chinese"));
        // At once: the window's texts and the settings file, while the program runs on.
        E2E_COMPARE(shownTexts(app), languageTextsOf(chinese));
        const QString ini = app.appDir() + "/Resources/ini/language.ini";
        E2E_VERIFY(CTestFiles::read(ini).contains("language=Chinese"));
        QCOMPARE(app.process()->state(), QProcess::Running);
        app.screenshot("chinese");

        // The preset chooser's buttons, and the tray menu's Exit, which ends the program.
        QVERIFY(app.chooseTab("tvwMain", 1));
        QVERIFY(app.clickWidget("btnSave"));
        QCOMPARE(app.waitForWidget("CDlgView/btnOk").value("text").toString(), chinese.value("Save"));
        QCOMPARE(app.probe().find("CDlgView/btnCancel").value("text").toString(), chinese.value("Cancel"));
        app.screenshot("chinese-chooser");
        QVERIFY(app.clickWidget("CDlgView/btnCancel"));
        E2E_VERIFY(!app.probe().find("CDlgView").value("visible").toBool());
        QJsonObject menu = openTrayMenu(app);
        QJsonArray actions = menu.value("actions").toArray();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.at(0).toObject().value("text").toString(), chinese.value("Exit"));
        app.screenshot("chinese-tray-menu");
        QVERIFY(app.input().click(CProbeClient::rectOf(actions.at(0).toObject())));
        QVERIFY(app.waitForExit());
        QCOMPARE(app.process()->exitCode(), 0);
        QVERIFY(CTestFiles::read(ini).contains("language=Chinese"));

        // The next start is in Chinese from the beginning.
        QVERIFY(startAndSettle(app));
        E2E_COMPARE(shownTexts(app), languageTextsOf(chinese));
        QCOMPARE(app.probe().find("cbxLanguage").value("currentText").toString(), QStringLiteral("Chinese"));
        app.screenshot("chinese-restarted");
        menu = openTrayMenu(app);
        actions = menu.value("actions").toArray();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.at(0).toObject().value("text").toString(), chinese.value("Exit"));
    }
};

QTEST_GUILESS_MAIN(TestPages)
#include "tst_pages.moc"
