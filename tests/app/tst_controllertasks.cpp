// The controller's tasks and shell against the real views, the simulated device library and the
// HTTP fixture: the start-up task in every order of its completions, detection, device changes,
// the update's failures with the reasons the Setting page shows, an unreachable server, the close
// sequence and the single-instance raise.

#include "app/controller.h"
#include "core/localmodel.h"
#include "device/devicethread.h"
#include "net/downloadthread.h"
#include "support/aarrayjson.h"
#include "tests/testkit/httpfixture.h"
#include "tests/testkit/modaldialog.h"
#include "tests/testkit/simlibrary.h"
#include "tests/testkit/testfiles.h"
#include "tests/testkit/uifixture.h"
#include "tests/testkit/updatepackage.h"
#include "ui/kit/combobox.h"
#include "ui/kit/window.h"
#include "ui/views/contentview.h"
#include "ui/views/mainview.h"
#include "ui/views/settingview.h"

#include <QDialog>
#include <QLabel>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// Single-device configuration for the refresh test, which expects its serial SIM-1 as the current
// device afterwards.
const char* const OneDevice = R"({"devices": [{"serialNum": "SIM-1", "name": "Camera One", "vid": "0x2f8c",
    "pid": "0x0a21", "version": "V1.07"}]})";

QStringList comboTexts(const QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Matches by substring, so "Task finish(type: '1'" counts the end of task 1 whatever its ret
// value. The log is emptied in init(), so a count covers the current test only.
int countLines(const QString& part)
{
    return CController::logLines().filter(part).size();
}

// Three devices with current firmware.
const char* const ThreeDevices = R"({"devices": [
    {"serialNum": "SIM-A", "name": "Camera A", "vid": "0x2f8c", "pid": "0x0a21", "version": "V1.07"},
    {"serialNum": "SIM-B", "name": "Camera B", "vid": "0x2f8c", "pid": "0x0a22", "version": "V1.07"},
    {"serialNum": "SIM-C", "name": "Camera C", "vid": "0x2f8c", "pid": "0x0a23", "version": "V1.07"}]})";

// The list must follow a plug within this time.
constexpr int PlugFollowMs = 2000;

} // namespace

class TestControllerTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startupInAnyOrder_data();
    void startupInAnyOrder();
    void startupWithoutDevices();
    void startupWithOutdatedDevice();
    void updateDuringStartupIsRefused();
    void versionsBeforeServerAnswers();
    void unreadableDeviceKeepsComboUsable_data();
    void unreadableDeviceKeepsComboUsable();
    void unreachableServerIsNoUpdate_data();
    void unreachableServerIsNoUpdate();
    void failedUpdateResumesDetection();
    void updaterThatCannotStartKeepsRunning();
    void refreshFillsListAndEnds();
    void listFollowsPlugging_data();
    void listFollowsPlugging();
    void currentDeviceGoneAndBack();
    void otherDevicePickedAfterCurrentGone();
    void firstDevicePluggedIntoEmptyList();
    void currentDeviceStaysWhenItsListingFails();
    void deviceUnreadableAtStartupFollows();
    void secondStartRaisesWindow();
    void terminationClosesOnce();

private:
    // Writes the local app.xml (server at the fixture) and language.ini, then runs init.
    CController* start(const QByteArray& ini = "[Global]\ntimeInterv=50\n");
    void serveAppXml(const QString& version, const QString& packageUrl);
    CComboBox* combo() const;
    // A widget of the Setting page.
    template <class T> static T* setting(const char* name)
    {
        return CController::instance()->mainView()->contentView()->findChild<T*>(name);
    }
    QString notice() const;
    // Whether the current device is read within a few detect intervals from now.
    bool currentIsRead(const QString& serial);

    QTemporaryDir m_frameworks;
    std::unique_ptr<CUiFixture> m_ui;
    std::unique_ptr<CSimLibrary> m_sim;
    std::unique_ptr<CHttpFixture> m_server;
    std::unique_ptr<QTemporaryDir> m_tmp;
    // TMPDIR as it was before the first test; cleanup() puts it back after each one.
    QByteArray m_oldTmp;
};

void TestControllerTasks::initTestCase()
{
    // Frameworks has the device library and 7z but no updater, so no test can start one.
    QVERIFY(m_frameworks.isValid());
    for (const char* name : {"libSDK_x86.so", "simulator-devices.json", "7z"})
        QVERIFY(QFile::link(CSimLibrary::builtFrameworksDir() + "/" + name, m_frameworks.filePath(name)));
    m_ui = std::make_unique<CUiFixture>(QString(), m_frameworks.path());
    QVERIFY(m_ui->isValid());
    // Loaded from the application's own Frameworks path, because the delays and configurations set
    // through m_sim have to reach the library the controller uses.
    m_sim = std::make_unique<CSimLibrary>(m_ui->appDir() + "/Frameworks/libSDK_x86.so");
    QVERIFY(m_sim->isLoaded());
    m_oldTmp = qgetenv("TMPDIR");
}

void TestControllerTasks::init()
{
    // Undoes the device lists and unplugging of an earlier test, since the simulator outlives
    // single tests.
    QCOMPARE(m_sim->loadDefaultConfig(), 0);
    QCOMPARE(m_sim->reset(), 0);
    m_server = std::make_unique<CHttpFixture>();
    QVERIFY(m_server->start());
    // The same version that start() writes locally, with no package address. A test that needs an
    // update replaces this route before calling start().
    serveAppXml("1.0.0", QString());
    m_tmp = std::make_unique<QTemporaryDir>();
    // Must precede start(), so that temporary files placed through TMPDIR land in a directory that
    // disappears with the test.
    qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
    CController::clearLogForTests();
}

// Qt Test runs this after a failed test too, so one failure does not carry its controller or
// delays into the next test.
void TestControllerTasks::cleanup()
{
    // The controller goes first because it may still be using the server and the temporary
    // directory released below.
    CController::releaseInstance();
    m_sim->delay("*", 0);
    m_server.reset();
    qputenv("TMPDIR", m_oldTmp);
    m_tmp.reset();
}

CController* TestControllerTasks::start(const QByteArray& ini)
{
    const QString app = m_ui->appDir();
    // Written on every start because the address comes from the server that init() has just
    // created. The os entry is taken from the running system so that the entry matches on whatever
    // machine runs the test.
    CTestFiles::write(app + "/Resources/configs/app.xml",
                      "<app><url>" + m_server->url("/app.xml").toUtf8() + "</url><file><os>" +
                          QSysInfo::productType().toUtf8() +
                          "</os><version>1.0.0</version><path>Tessaro.7z</path></file></app>");
    CTestFiles::write(app + "/Resources/ini/language.ini", ini);
    CController* controller = CController::instance();
    // Both files must be in place by now, since this call sets off the start-up task that the
    // tests wait for. The returned controller is not the caller's to delete; cleanup() releases
    // it.
    controller->init(true);
    return controller;
}

void TestControllerTasks::serveAppXml(const QString& version, const QString& packageUrl)
{
    // Setting the route again replaces the earlier answer, which is how a test overrides the
    // default from init().
    m_server->setRoute("/app.xml", FixtureRoute::text("<app><file><os>" + QSysInfo::productType().toUtf8() +
                                                      "</os><version>" + version.toUtf8() +
                                                      "</version><path>Tessaro-2.7z</path><url>" +
                                                      packageUrl.toUtf8() + "</url></file></app>"));
}

CComboBox* TestControllerTasks::combo() const
{
    // Looked up anew on each call, as every test has its own controller. Use it only after
    // start(); findChild gives null if no combo has this name.
    return CController::instance()->mainView()->contentView()->findChild<CComboBox*>("cbxDevices");
}

QString TestControllerTasks::notice() const
{
    return CController::instance()->mainView()->contentView()->findChild<QLabel*>("lblMessage")->text();
}

bool TestControllerTasks::currentIsRead(const QString& serial)
{
    m_sim->clearLog();
    return QTest::qWaitFor(
        [&] {
            const QJsonArray calls = m_sim->calls();
            bool selected = false;
            for (const QJsonValue& call : calls) {
                const QJsonObject c = call.toObject();
                if (c.value("name").toString() == "setDevice" && c.value("result").toInt() == 0)
                    selected = c.value("args").toArray().first().toString() == serial;
                else if (c.value("name").toString() == "AT_Get_OSD_Mode" && c.value("result").toInt() == 0 &&
                         selected)
                    return true;
            }
            return false;
        },
        3000);
}

void TestControllerTasks::startupInAnyOrder_data()
{
    QTest::addColumn<int>("deviceDelay"); // ms the enumeration is held in the library
    QTest::addColumn<int>("serverDelay"); // ms the server holds app.xml
    // The enumeration is held for 400 ms while app.xml is answered at once, so the download
    // completes first; the next row swaps the two. The last row holds neither and leaves the order
    // to the threads.
    QTest::newRow("download first") << 400 << 0;
    QTest::newRow("devices first") << 0 << 400;
    QTest::newRow("together") << 0 << 0;
}

// Both results are shown and the task ends exactly once, whichever completion comes first.
void TestControllerTasks::startupInAnyOrder()
{
    QFETCH(int, deviceDelay);
    QFETCH(int, serverDelay);
    // Set before start(), because the enumeration begins there.
    m_sim->delay("deviceCount", deviceDelay);
    // Version 1.2.0 differs from the local 1.0.0, so the serverVersion() check below can only pass
    // with the downloaded value.
    FixtureRoute route = FixtureRoute::text("<app><file><os>" + QSysInfo::productType().toUtf8() +
                                            "</os><version>1.2.0</version></file></app>");
    route.delayMs = serverDelay;
    m_server->setRoute("/app.xml", route);

    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    QCOMPARE(comboTexts(combo()), QStringList({"Tessaro 4K UVC Camera", "Tessaro HD UVC Camera"}));
    QVERIFY(combo()->isEnabled());
    QCOMPARE(controller->currentDevice().get("usb-serialNum").toQString(), CSimLibrary::currentSerial());
    QCOMPARE(controller->localModel()->serverVersion(), QString("1.2.0"));
    QVERIFY(controller->detectTimer()->isActive());
    QCOMPARE(controller->runType(), int(TASK_IDLE));
    // Detection reads the current device from then on.
    m_sim->clearLog();
    QTRY_VERIFY(m_sim->callNames().contains("AT_Get_OSD_Mode"));
    // Counted again after detection has run, because the first wait returns at the first end and
    // would miss a later second one.
    QCOMPARE(countLines("Task finish(type: '1'"), 1);
}

// "There is no devices!" while the app.xml completion arrives: the task ends meanwhile, once,
// and detection never starts.
void TestControllerTasks::startupWithoutDevices()
{
    QCOMPARE(m_sim->loadConfig(R"({"devices": []})"), 0);
    FixtureRoute route = FixtureRoute::text("<app/>");
    // The 300 ms hold gives the dialog time to open before the app.xml answer arrives.
    route.delayMs = 300;
    m_server->setRoute("/app.xml", route);
    QString shown;
    bool endedWhileOpen = false;
    whenModalDialogOpens([&](QDialog* dialog) {
        const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
        for (QLabel* label : labels)
            shown += label->text();
        // Runs while the dialog is still open. qWaitFor keeps processing events, so the download
        // completion can be handled underneath it; rejecting only afterwards proves that the task
        // did not wait for the user.
        endedWhileOpen = QTest::qWaitFor([] { return countLines("Task finish(type: '1'") == 1; }, 10000);
        dialog->reject();
    });
    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    QTRY_VERIFY(shown.contains("There is no devices!"));
    QVERIFY(endedWhileOpen);
    QVERIFY(!controller->detectTimer()->isActive());
    QVERIFY(controller->currentDevice().isEmpty());
    QCOMPARE(combo()->count(), 0);
}

// An outdated first device: the notice once, the preview's device chosen, no detect reads.
void TestControllerTasks::startupWithOutdatedDevice()
{
    QCOMPARE(m_sim->loadConfig(R"({"devices": [{"serialNum": "OLD-1", "name": "Old Camera", "vid": "0x2f8c",
        "pid": "0x0a12", "version": "V1.03"}]})"),
             0);
    int notices = 0;
    QString shown;
    whenModalDialogOpens([&](QDialog* dialog) {
        ++notices;
        for (QLabel* label : dialog->findChildren<QLabel*>())
            shown += label->text();
        dialog->reject();
    });
    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    QTRY_COMPARE(notices, 1);
    // Compared through translate(), so the check holds in whichever language is loaded.
    QVERIFY(shown.contains(controller->translate("Notice")));
    QVERIFY(!controller->needDetect());
    QCOMPARE(controller->currentDevice().get("usb-serialNum").toQString(), QString("OLD-1"));
    // Start-up may have read the device itself; only calls made after this point count as
    // detection.
    m_sim->clearLog();
    QTest::qWait(300); // six detect intervals: none may read the device
    QVERIFY(!m_sim->callNames().contains("AT_Get_OSD_Mode"));
    QCOMPARE(notices, 1);
}

void TestControllerTasks::updateDuringStartupIsRefused()
{
    // Keeps task 1 running when the update click comes straight after start().
    m_sim->delay("deviceCount", 300);
    CController* controller = start();
    controller->onUpdateAppClick();
    // No waiting here: the refusal is logged within the click itself.
    QCOMPARE(countLines("Task:'1' is running now!"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    // The click stopped the timer; the end of start-up with a device starts it again.
    QVERIFY(controller->detectTimer()->isActive());
}

// Until the server's app.xml arrives no version is on offer, so Update cannot be pressed.
void TestControllerTasks::versionsBeforeServerAnswers()
{
    FixtureRoute route = FixtureRoute::text("<app><file><os>" + QSysInfo::productType().toUtf8() +
                                            "</os><version>1.2.0</version></file></app>");
    route.delayMs = 500;
    m_server->setRoute("/app.xml", route);
    start();
    // The page is built when first needed (or after the first frame) with what it was told.
    const QWidget* content = CController::instance()->mainView()->contentView()->settingView();
    const auto* current = content->findChild<QLabel*>("lblAppCurVerNo");
    const auto* offered = content->findChild<QLabel*>("lblAppNewVerNo");
    const auto* update = content->findChild<QWidget*>("btnUpdate");
    QVERIFY(current && offered && update);
    QCOMPARE(current->text(), QString("1.0.0"));
    QCOMPARE(offered->text(), QString("1.0.0"));
    QVERIFY(!update->isEnabled());

    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    QCOMPARE(offered->text(), QString("1.2.0"));
    QVERIFY(update->isEnabled());
}

void TestControllerTasks::unreadableDeviceKeepsComboUsable_data()
{
    QTest::addColumn<int>("index");   // the device picked
    QTest::addColumn<bool>("unplug"); // unplugged before it is picked
    QTest::addColumn<int>("notices");
    QTest::newRow("outdated firmware") << 1 << false << 1;
    QTest::newRow("unplugged") << 0 << true << 0;
}

// A device whose reading fails or brings the firmware notice must not leave the combo locked.
void TestControllerTasks::unreadableDeviceKeepsComboUsable()
{
    QFETCH(int, index);
    QFETCH(bool, unplug);
    QFETCH(int, notices);
    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    // Taken before the unplugging, so the pick still names the device once it is gone.
    const AArray picked = *controller->localModel()->devices().get(index).array();
    if (unplug)
        QCOMPARE(m_sim->plug(picked.get("usb-serialNum").toQString(), false), 0);
    int shown = 0;
    // In the unplugged row no dialog opens and the timer would go on watching with references to
    // this function's locals, hence the delete at the end. QPointer turns null if the timer is
    // already gone, and deleting null does nothing.
    QPointer<QTimer> watch = whenModalDialogOpens([&](QDialog* dialog) {
        ++shown;
        dialog->reject();
    });
    emit controller->mainView()->deviceChange(toJson(picked));
    // The lock has to be seen first; otherwise the next wait would pass at once on a combo that
    // had not been disabled yet.
    QTRY_VERIFY(!combo()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(combo()->isEnabled(), 5000);
    QCOMPARE(controller->currentDevice().get("usb-serialNum"), picked.get("usb-serialNum"));
    QCOMPARE(shown, notices);
    delete watch;
}

void TestControllerTasks::unreachableServerIsNoUpdate_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("no app.xml there") << true;
    QTest::newRow("nobody listens") << false;
}

// A server that cannot be reached offers nothing, and the page says so rather than showing the
// local version as the new one.
void TestControllerTasks::unreachableServerIsNoUpdate()
{
    QFETCH(bool, listening);
    if (listening)
        m_server->removeRoute("/app.xml");
    else
        m_server->stop();
    start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 20000);
    QCOMPARE(setting<QLabel>("lblAppCurVerNo")->text(), QString("1.0.0"));
    QCOMPARE(setting<QLabel>("lblAppNewVerNo")->text(), QString("\u2013"));
    auto* reason = setting<QLabel>("lblUpdateReason");
    QVERIFY(!reason->isHidden());
    QCOMPARE(reason->text(), QString("Update server could not be reached!"));
    QVERIFY2(reason->toolTip().contains("app http failed!errCode: "), qPrintable(reason->toolTip()));
    QVERIFY(!setting<QWidget>("btnUpdate")->isEnabled());
}

// An update that fails gives detection back, and the page says why. A pre-release of newer
// numbers (1.1beta over 1.0.0) is offered, and the worker goes for it.
void TestControllerTasks::failedUpdateResumesDetection()
{
    serveAppXml("1.1beta", m_server->url("/missing.7z"));
    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    QCOMPARE(setting<QLabel>("lblAppNewVerNo")->text(), QString("1.1beta"));
    QVERIFY(setting<QWidget>("btnUpdate")->isEnabled());
    controller->downloadThread()->setMinimumTaskMs(0);
    controller->onUpdateAppClick();
    QVERIFY(!controller->detectTimer()->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '3', ret: '0')"), 1, 10000);
    QVERIFY(controller->detectTimer()->isActive());
    QCOMPARE(controller->runType(), int(TASK_IDLE));
    QCOMPARE(m_server->requests("/missing.7z").size(), 1);
    auto* reason = setting<QLabel>("lblUpdateReason");
    QVERIFY(!reason->isHidden());
    QCOMPARE(reason->text(), QString("Package could not be downloaded!"));
    QVERIFY2(reason->toolTip().contains("file http failed!errCode: "), qPrintable(reason->toolTip()));
    QVERIFY(!setting<QWidget>("btnStatusFail")->isHidden());
    QVERIFY(setting<QWidget>("btnUpdate")->isEnabled());
}

// A downloaded package whose updater cannot be started: the program stays, says so and detects.
void TestControllerTasks::updaterThatCannotStartKeepsRunning()
{
    QTemporaryDir src;
    QVERIFY(CTestFiles::write(src.path() + "/Tessaro-2/Resources/note.txt", "new"));
    QVERIFY(CUpdatePackage::pack(src.path(), "Tessaro-2", src.path() + "/Tessaro-2.7z"));
    m_server->setRoute("/Tessaro-2.7z", [&] {
        FixtureRoute r;
        r.filePath = src.path() + "/Tessaro-2.7z";
        return r;
    }());
    serveAppXml("2.0.0", m_server->url("/Tessaro-2.7z"));
    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    QVERIFY(!QFileInfo::exists(CController::getPath(PATH_FRAMEWORKS_DIR) + "/upgrade"));
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    controller->downloadThread()->setMinimumTaskMs(0);
    controller->onUpdateAppClick();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '3', ret: '1')"), 1, 20000);
    QCOMPARE(countLines("[Main][x]Fail to start the updater"), 1);
    QVERIFY(controller->detectTimer()->isActive());
    // Shown as failed only, with the reason; the bar, full after the download, turns red.
    QVERIFY(!setting<QWidget>("btnStatusFail")->isHidden());
    QVERIFY(setting<QWidget>("btnStatusOK")->isHidden());
    QCOMPARE(setting<QLabel>("lblUpdateReason")->text(), QString("Updater could not be started!"));
    QVERIFY(setting<QWidget>("pbr")->property("pro-failed").toBool());
    QVERIFY(!setting<QWidget>("pbr")->property("pro-success").toBool());
    // In the window, with the shipped style sheet: the reason's text has room and stands on the
    // version's line.
    auto* tabs = controller->mainView()->contentView()->findChild<QTabWidget*>("tvwMain");
    QVERIFY(tabs);
    tabs->setCurrentIndex(tabs->count() - 1);
    controller->mainView()->mainWindow()->showNormal();
    auto* reason = setting<QLabel>("lblUpdateReason");
    auto* line = setting<QLabel>("lblAppCurVersion");
    QTRY_VERIFY(reason->isVisible());
    const auto centre = [](QWidget* w, const QRect& r) {
        return w->mapToGlobal(r.topLeft()).y() * 2 + r.height();
    };
    QTRY_VERIFY2(
        qAbs(centre(reason, reason->contentsRect()) - centre(line, line->rect())) <= 2,
        qPrintable(
            QString("%1 %2").arg(centre(reason, reason->contentsRect())).arg(centre(line, line->rect()))));
    QVERIFY2(
        reason->contentsRect().height() >= reason->fontMetrics().height(),
        qPrintable(
            QString("%1 < %2").arg(reason->contentsRect().height()).arg(reason->fontMetrics().height())));
    QTest::qWait(50);
    QCOMPARE(quitting.count(), 0);
}

// A refresh fills the list anew (nothing doubled) and keeps the current device.
void TestControllerTasks::refreshFillsListAndEnds()
{
    QCOMPARE(m_sim->loadConfig(ThreeDevices), 0);
    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    emit controller->mainView()->deviceChange(toJson(*controller->localModel()->devices().get(1).array()));
    QTRY_COMPARE(controller->currentDevice().get("usb-serialNum").toQString(), QString("SIM-B"));
    QSignalSpy changes(controller->mainView(), &CMainView::deviceChange);
    controller->onRefreshClick();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '2'"), 1, 10000);
    QCOMPARE(controller->runType(), int(TASK_IDLE));
    QCOMPARE(comboTexts(combo()), QStringList({"Camera A", "Camera B", "Camera C"}));
    QCOMPARE(combo()->currentText(), QString("Camera B"));
    QCOMPARE(controller->currentDevice().get("usb-serialNum").toQString(), QString("SIM-B"));
    QCOMPARE(changes.count(), 0);
    QVERIFY(currentIsRead("SIM-B"));
}

void TestControllerTasks::listFollowsPlugging_data()
{
    QTest::addColumn<QString>("serial"); // the device that goes and comes back; A is current
    QTest::addColumn<QStringList>("without");
    QTest::newRow("last") << "SIM-C" << QStringList({"Camera A", "Camera B"});
    QTest::newRow("middle") << "SIM-B" << QStringList({"Camera A", "Camera C"});
}

// Another device going and coming: the list follows within 2 s, the current one stays chosen and
// read, and the user's choice is not touched (no device change).
void TestControllerTasks::listFollowsPlugging()
{
    QFETCH(QString, serial);
    QFETCH(QStringList, without);
    QCOMPARE(m_sim->loadConfig(ThreeDevices), 0);
    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    QSignalSpy changes(controller->mainView(), &CMainView::deviceChange);
    const QStringList all{"Camera A", "Camera B", "Camera C"};
    QCOMPARE(comboTexts(combo()), all);

    QCOMPARE(m_sim->plug(serial, false), 0);
    QTRY_COMPARE_WITH_TIMEOUT(comboTexts(combo()), without, PlugFollowMs);
    QCOMPARE(combo()->currentText(), QString("Camera A"));
    QVERIFY(currentIsRead("SIM-A"));

    QCOMPARE(m_sim->plug(serial, true), 0);
    QTRY_COMPARE_WITH_TIMEOUT(comboTexts(combo()), all, PlugFollowMs);
    QCOMPARE(combo()->currentText(), QString("Camera A"));
    QCOMPARE(controller->currentDevice().get("usb-serialNum").toQString(), QString("SIM-A"));
    QVERIFY(combo()->isEnabled());
    QVERIFY(notice().isEmpty());
    QVERIFY(currentIsRead("SIM-A"));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(countLines("Device thread is busy!"), 0);
    QCOMPARE(m_sim->overlaps(), 0);
}

// The current device going: the window says so (no dialog), it is not read, the others stay
// choosable; back again, it is chosen and read as before.
void TestControllerTasks::currentDeviceGoneAndBack()
{
    QCOMPARE(m_sim->loadConfig(ThreeDevices), 0);
    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    int dialogs = 0;
    QPointer<QTimer> watch = whenModalDialogOpens([&](QDialog* dialog) {
        ++dialogs;
        dialog->reject();
    });

    QCOMPARE(m_sim->plug("SIM-A", false), 0);
    QTRY_COMPARE_WITH_TIMEOUT(comboTexts(combo()), QStringList({"Camera B", "Camera C"}), PlugFollowMs);
    QVERIFY(controller->currentDeviceGone());
    QCOMPARE(combo()->currentIndex(), -1);
    QVERIFY(combo()->isEnabled());
    QCOMPARE(notice(), controller->translate("DeviceUnplugged"));
    QCOMPARE(combo()->placeholderText(), QString("Camera A"));
    // Two presence checks, so a second and many detect intervals: none may read a device.
    m_sim->clearLog();
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->callNames().count("deviceCount") >= 2, 5000);
    QVERIFY(!m_sim->callNames().contains("AT_Get_OSD_Mode"));

    // Every device gone: an empty list, said in the window, still without a dialog.
    QCOMPARE(m_sim->plug("SIM-B", false), 0);
    QCOMPARE(m_sim->plug("SIM-C", false), 0);
    QTRY_COMPARE_WITH_TIMEOUT(combo()->count(), 0, PlugFollowMs);
    QCOMPARE(notice(), controller->translate("NoDeviceConnected"));

    QCOMPARE(m_sim->plug("SIM-C", true), 0);
    QCOMPARE(m_sim->plug("SIM-A", true), 0);
    QTRY_COMPARE_WITH_TIMEOUT(comboTexts(combo()), QStringList({"Camera A", "Camera C"}), PlugFollowMs);
    QCOMPARE(combo()->currentText(), QString("Camera A"));
    QVERIFY(!controller->currentDeviceGone());
    QVERIFY(notice().isEmpty());
    QVERIFY(currentIsRead("SIM-A"));
    QTRY_VERIFY(combo()->isEnabled());
    QCOMPARE(dialogs, 0);
    QCOMPARE(m_sim->overlaps(), 0);
    delete watch;
}

// After the current device went, the user's pick of another makes that one current and read.
void TestControllerTasks::otherDevicePickedAfterCurrentGone()
{
    QCOMPARE(m_sim->loadConfig(ThreeDevices), 0);
    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    QCOMPARE(m_sim->plug("SIM-A", false), 0);
    QTRY_VERIFY_WITH_TIMEOUT(controller->currentDeviceGone(), PlugFollowMs);

    combo()->setCurrentIndex(combo()->findText("Camera C")); // as the user's choice does
    QTRY_COMPARE(controller->currentDevice().get("usb-serialNum").toQString(), QString("SIM-C"));
    QVERIFY(!controller->currentDeviceGone());
    QVERIFY(notice().isEmpty());
    QVERIFY(currentIsRead("SIM-C"));

    // A coming back later is listed but does not take the user's choice away.
    QCOMPARE(m_sim->plug("SIM-A", true), 0);
    QTRY_COMPARE_WITH_TIMEOUT(combo()->count(), 3, PlugFollowMs);
    QCOMPARE(combo()->currentText(), QString("Camera C"));
    QVERIFY(currentIsRead("SIM-C"));
    QCOMPARE(m_sim->overlaps(), 0);
}

// Started without a device: the first one plugged in becomes current and is read.
void TestControllerTasks::firstDevicePluggedIntoEmptyList()
{
    QCOMPARE(m_sim->loadConfig(OneDevice), 0);
    QCOMPARE(m_sim->plug("SIM-1", false), 0);
    int dialogs = 0;
    QPointer<QTimer> watch = whenModalDialogOpens([&](QDialog* dialog) {
        ++dialogs;
        dialog->reject();
    });
    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    QTRY_COMPARE(dialogs, 1); // "There is no devices!" at start-up, as before
    QCOMPARE(notice(), controller->translate("NoDeviceConnected"));
    QVERIFY(!controller->detectTimer()->isActive());

    QCOMPARE(m_sim->plug("SIM-1", true), 0);
    QTRY_COMPARE_WITH_TIMEOUT(comboTexts(combo()), QStringList({"Camera One"}), PlugFollowMs);
    QCOMPARE(controller->currentDevice().get("usb-serialNum").toQString(), QString("SIM-1"));
    QVERIFY(notice().isEmpty());
    QVERIFY(controller->detectTimer()->isActive());
    QVERIFY(currentIsRead("SIM-1"));
    QVERIFY(combo()->isEnabled());

    QCOMPARE(m_sim->plug("SIM-1", false), 0);
    QTRY_COMPARE_WITH_TIMEOUT(combo()->count(), 0, PlugFollowMs);
    QCOMPARE(notice(), controller->translate("NoDeviceConnected"));
    QCOMPARE(dialogs, 1);
    QCOMPARE(m_sim->overlaps(), 0);
    delete watch;
}

// A second start only connects; the hidden window comes back.
void TestControllerTasks::secondStartRaisesWindow()
{
    CController* controller = start();
    // A full path inside the test's own directory keeps the channel apart from that of any other
    // running copy.
    const QString channel = m_tmp->path() + "/channel";
    controller->startLocalServer(channel);
    controller->mainWindow()->hide();
    QLocalSocket second;
    // Nothing is written to the socket; the connection alone has to bring the window back.
    second.connectToServer(channel);
    QVERIFY(second.waitForConnected(2000));
    QTRY_VERIFY(controller->mainWindow()->isVisible());
}

// SIGTERM ends the program through the close sequence; a second signal changes nothing.
void TestControllerTasks::terminationClosesOnce()
{
    CController* controller = start("[Global]\ntimeInterv=500\n");
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    // The window must be visible first, or the wait for it to disappear would pass without any
    // closing.
    controller->mainWindow()->showNormal();
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    ::raise(SIGTERM);
    ::raise(SIGTERM);
    QTRY_VERIFY(!controller->mainWindow()->isVisible());
    // Two signals were raised, yet the close timer and the closing message each appear once.
    QCOMPARE(countLines("Trigger Main Wnd Close Timer!!"), 1);
    QCOMPARE(countLines("received; closing"), 1);
    QVERIFY(!controller->detectTimer()->isActive());
}

// A refresh that cannot read the current device (a failed step for it only) must not take it for
// gone: the list shown stays until a refresh lists every connected device.
void TestControllerTasks::currentDeviceStaysWhenItsListingFails()
{
    QCOMPARE(m_sim->loadConfig(ThreeDevices), 0);
    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    // Only the enumeration reads the version: A, listed first, fails in the next one.
    QCOMPARE(m_sim->fail("AT_Get_Customer_Ver", 9, 1), 0);
    QCOMPARE(m_sim->plug("SIM-C", false), 0);
    QTRY_COMPARE_WITH_TIMEOUT(comboTexts(combo()), QStringList({"Camera A", "Camera B"}), 2 * PlugFollowMs);
    QCOMPARE(countLines("Task finish(type: '2', ret: '1')"), 2);
    QCOMPARE(combo()->currentText(), QString("Camera A"));
    QVERIFY(!controller->currentDeviceGone());
    QVERIFY(notice().isEmpty());
    QVERIFY(currentIsRead("SIM-A"));
}

// A device the start-up enumeration could not read yet is listed as soon as a refresh can.
void TestControllerTasks::deviceUnreadableAtStartupFollows()
{
    QCOMPARE(m_sim->loadConfig(ThreeDevices), 0);
    QCOMPARE(m_sim->fail("AT_Get_Customer_Ver", 9, 2), 0); // B's, the second one read
    CController* controller = start();
    QTRY_COMPARE_WITH_TIMEOUT(countLines("Task finish(type: '1'"), 1, 10000);
    QCOMPARE(comboTexts(combo()), QStringList({"Camera A", "Camera C"}));
    QTRY_COMPARE_WITH_TIMEOUT(comboTexts(combo()), QStringList({"Camera A", "Camera B", "Camera C"}),
                              PlugFollowMs);
    QCOMPARE(combo()->currentText(), QString("Camera A"));
    QCOMPARE(controller->currentDevice().get("usb-serialNum").toQString(), QString("SIM-A"));
}

// Supplies the application object that the widgets and qApp need, then runs the private slots in
// their declared order.
QTEST_MAIN(TestControllerTasks)
#include "tst_controllertasks.moc"
