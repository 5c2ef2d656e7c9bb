// The main view and the content view: the window they build, the device list and the
// deviceChange JSON, the combo's enabled state, retranslation, the message box, the Record page
// and the teardown orders.

#include "app/controller.h"
#include "core/apppaths.h"
#include "device/sdkapi.h"
#include "support/aarrayjson.h"
#include "tests/testkit/fakecamerasource.h"
#include "tests/testkit/fakesysfs.h"
#include "tests/testkit/fakeviewservices.h"
#include "tests/testkit/modaldialog.h"
#include "tests/testkit/pagefixture.h"
#include "tests/testkit/uifixture.h"
#include "ui/kit/button.h"
#include "ui/kit/combobox.h"
#include "ui/kit/label.h"
#include "ui/kit/tabview.h"
#include "ui/kit/titlebar.h"
#include "ui/kit/widget.h"
#include "ui/kit/window.h"
#include "ui/views/contentview.h"
#include "ui/views/feature1view.h"
#include "ui/views/feature2view.h"
#include "ui/views/mainview.h"
#include "ui/views/modifyview.h"
#include "ui/views/recordview.h"
#include "ui/views/settingview.h"
#include "ui/views/skyview.h"
#include "ui/views/updatestatus.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Serial and name vary, the other keys are fixed, so two entries built from the same arguments
// give the same JSON. deviceListKeepsOwnCopies relies on this for its expected text. The vendor
// and product numbers are the ones cameraOfSerA gives its fake USB device.
AArray device(const char* serial, const char* name)
{
    AArray entry;
    entry["usb-serialNum"] = serial;
    entry["usb-name"] = name;
    entry["usb-version"] = "V1.07";
    entry["usb-vid"] = 0x2f8c;
    entry["usb-pid"] = 0x0a21;
    return entry;
}

// Gives the rows in order, so one comparison checks their number, order and text together.
QStringList comboTexts(const QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// A USB device SER-A with its camera node video0, and fake cameras offering that node.
CFakeCameraSource* cameraOfSerA(CFakeSysfs& sysfs)
{
    const QString usb = QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-2");
    sysfs.addUsbDevice(usb, "2f8c", "0A21", "SER-A");
    // The node sits under the device's interface "1-2:1.0", a folder below the device itself, so
    // the serial is found by going up from video0. previewFollowsDeviceAndButton checks this with
    // parseDevicePath("/dev/video0"), which must give SER-A.
    sysfs.addVideoNode("video0", usb + "/1-2:1.0");
    // Handed out as a raw pointer: the callers pass it to setCameraSource() and do not delete it
    // themselves.
    auto* cameras = new CFakeCameraSource;
    // Points the camera lookup at the fake tree instead of the machine's own, so real cameras do
    // not affect the result.
    cameras->setSysfsRoot(sysfs.root());
    cameras->setCameras({"/dev/video0"});
    return cameras;
}

QStringList tabTexts(const QTabWidget* tabs)
{
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i)
        out << tabs->tabText(i);
    return out;
}

} // namespace

// One fixture serves the whole run, but the main view is per test: QtTest calls init() and
// cleanup() around each test function and each data row. Tests that need to control settings,
// texts or command results build their own view on CFakeViewServices and leave the fixture's view
// alone.
class TestMainView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void mainViewFillsWindow();
    void contentViewStartsIdle();
    void deviceListAndChoice();
    void deviceListKeepsOwnCopies();
    void deviceListSkipsUnnamedEntries();
    void deviceListRefillShowsCurrent();
    void deviceNoticeFollowsLanguage();
    void updateOsdEnablesCombo();
    void retranslate_data();
    void retranslate();
    void messageKeepsEventsFlowing();
    void forwardersWithoutContentView();
    void windowDeletedFirst();
    void simulatedDevices();
    void previewFollowsDeviceAndButton();
    void tabOrder();
    void focusIsVisible();
    void sceneSlidersAligned_data();
    void sceneSlidersAligned();
    void noticesInTheWindow();
    void previewWaitsForFirstFrame();
    void previewWaitsForCameraModule_data();
    void previewWaitsForCameraModule();
    void osdResetReachesScenePages();
    void tuningPageBuiltWhenNeeded();
    void settingPageGetsWhatItWasTold();

private:
    // Returns null if the window does not become active or the picture-tuning page does not appear
    // in time, so callers check the result before using it. It is not a slot, so QtTest does not
    // run it as a test.
    CWindow* shownWindow();
    CContentView* content() { return m_fixture->mainView()->contentView(); }
    // Searches the current content view on each call and gives null if no child of type T has that
    // name. It cannot be used once a test has deleted the content view.
    template <typename T> T* find(const char* name) { return content()->findChild<T*>(QLatin1String(name)); }

    std::unique_ptr<CUiFixture> m_fixture;
};

void TestMainView::initTestCase()
{
    m_fixture = std::make_unique<CUiFixture>();
    // A failure here makes QtTest skip all test functions, so the tests need not check the fixture
    // again.
    QVERIFY(m_fixture->isValid());
}

void TestMainView::cleanupTestCase()
{
    m_fixture.reset();
}

void TestMainView::init()
{
    // The previous cleanup() released the main view, so the fixture has to supply one again. If it
    // cannot, QtTest skips the test function instead of running it on a null pointer.
    QVERIFY(m_fixture->mainView());
}

void TestMainView::cleanup()
{
    m_fixture->releaseMainView();
    // Some tests load their own language texts into the shared fixture. Without this step those
    // texts would carry over into the next test.
    m_fixture->setLanguage(CUiFixture::shippedLanguage("English"));
}

void TestMainView::mainViewFillsWindow()
{
    CWindow* window = m_fixture->window();
    CMainView* mainView = m_fixture->mainView();
    QCOMPARE(mainView->parent(), window);
    QCOMPARE(mainView->mainWindow(), window);
    // The content view is a child of the window, not of the main view. Deleting the window
    // therefore takes both away, which windowDeletedFirst checks.
    QCOMPARE(content()->parentWidget(), window);
    QCOMPARE(window->minimumWidth(), 722 + 2);
    window->show();
    // isVisible() is true only when all parents are shown as well, so the checks below need the
    // window on screen.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->titleBar()->minButton()->isVisible());
    QVERIFY(window->titleBar()->maxButton()->isVisible());
    QVERIFY(content()->isVisible());
}

void TestMainView::contentViewStartsIdle()
{
    QCOMPARE(content()->objectName(), QString("CContentView"));
    QCOMPARE(find<CWidget>("wgtMain")->classes(), QString("background-color main"));
    QCOMPARE(find<CWidget>("wgtOperation")->classes(), QString("background-color main"));
    QCOMPARE(find<CWidget>("wgtOperation")->maximumHeight(), 160);
    QCOMPARE(find<CLabel>("lblDevices")->classes(), QString("lbl-h4"));
    QCOMPARE(find<CLabel>("lblMessage")->classes(), QString("lbl-h4"));
    QCOMPARE(find<CLabel>("lblMessage")->text(), QString());
    QCOMPARE(find<CComboBox>("cbxDevices")->classes(), QString("combo device"));
    // The device list stays locked until a reading has arrived through updateOSD(); see
    // updateOsdEnablesCombo.
    QVERIFY(!find<CComboBox>("cbxDevices")->isEnabled());
    auto* activate = find<CButton>("btnActivate");
    QCOMPARE(activate->classes(), QString("btn-common"));
    QVERIFY(!activate->isEnabled());
    QCOMPARE(activate->text(), QString("Activate"));
    // activateKey() is the language key behind the button, text() is what the button shows. They
    // agree here, but in another language only the key stays the same, so state checks use the
    // key.
    QCOMPARE(content()->activateKey(), QString("Activate"));

    auto* tabs = find<CTabView>("tvwMain");
    QCOMPARE(tabs->classes(), QString("nav-tabs"));
    // These are the language keys, since retranslate() has not run on this view. With the shipped
    // English texts applied the same tabs read "OSD Mode", "Picture Tuning", "Record" and
    // "Settings".
    QCOMPARE(tabTexts(tabs), (QStringList{"Feature1", "Feature2", "Record", "Setting"}));
    QCOMPARE(tabs->widget(0), content()->feature1View());
    QCOMPARE(tabs->widget(1), content()->feature2View());
    QCOMPARE(tabs->widget(2), content()->recordView());
    QCOMPARE(tabs->widget(3), content()->settingView());

    // The Record page: a placeholder in every language.
    CRecordView* record = content()->recordView();
    QCOMPARE(record->findChild<CWidget*>("wgtMain")->classes(), QString("background-color view"));
    QCOMPARE(record->findChild<CLabel*>("lbl")->text(), QString("Comming Soon..."));
}

void TestMainView::deviceListAndChoice()
{
    // The spy is in place before the list is filled, so a signal sent during the filling would be
    // counted.
    QSignalSpy changes(m_fixture->mainView(), &CMainView::deviceChange);
    const AArray first = device("SN-A", "Camera A");
    const AArray second = device("SN-B", "Camera B");
    AArray list;
    list.append(first).append(second);
    m_fixture->mainView()->setDeviceList(list);

    auto* combo = find<CComboBox>("cbxDevices");
    QCOMPARE(comboTexts(combo), (QStringList{"Camera A", "Camera B"}));
    QCOMPARE(combo->currentIndex(), 0);
    // Filling the list is not a choice.
    QCOMPARE(changes.count(), 0);

    // Row 0 is already current after filling, so the first choice has to be row 1: a combo box
    // reports a change only when the index really changes.
    combo->setCurrentIndex(1);
    QCOMPARE(changes.count(), 1);
    // The signal carries the whole entry as JSON text, not just the serial or the row number.
    QCOMPARE(changes.at(0).at(0).toString(), toJson(second));
    combo->setCurrentIndex(0);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.at(1).at(0).toString(), toJson(first));
    // Parses the text back to show that it is readable JSON and that the serial survives the round
    // trip.
    QCOMPARE(fromJson(changes.at(1).at(0).toString()).get("usb-serialNum").toQString(), QString("SN-A"));
}

void TestMainView::deviceListKeepsOwnCopies()
{
    QSignalSpy changes(m_fixture->mainView(), &CMainView::deviceChange);
    {
        // The list lives only to the end of this block. The choice made after it can be answered
        // only from copies the view has kept; a kept pointer or reference would dangle.
        auto list = std::make_unique<AArray>();
        list->append(device("SN-A", "Camera A")).append(device("SN-B", "Camera B"));
        m_fixture->mainView()->setDeviceList(*list);
    }
    find<CComboBox>("cbxDevices")->setCurrentIndex(1);
    QCOMPARE(changes.count(), 1);
    // The expected entry is built anew, because the original list is gone by now.
    QCOMPARE(changes.at(0).at(0).toString(), toJson(device("SN-B", "Camera B")));
}

void TestMainView::deviceListSkipsUnnamedEntries()
{
    QSignalSpy changes(m_fixture->mainView(), &CMainView::deviceChange);
    // Of the four list entries only the first and last have a name, so combo row 1 stands for list
    // index 3. Using the row as a list index would report the entry with serial SN-X; the check on
    // SN-B rules that out.
    AArray unnamed = device("SN-X", "x");
    unnamed.erase("usb-name");
    AArray list;
    list.append(device("SN-A", "Camera A"))
        .append(unnamed)
        .append("not an entry")
        .append(device("SN-B", "Camera B"));
    m_fixture->mainView()->setDeviceList(list);

    auto* combo = find<CComboBox>("cbxDevices");
    QCOMPARE(comboTexts(combo), (QStringList{"Camera A", "Camera B"}));
    combo->setCurrentIndex(1);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(fromJson(changes.at(0).at(0).toString()).get("usb-serialNum").toQString(), QString("SN-B"));
}

// Filling the list again replaces it and shows the given entry as chosen, none for -1, never as
// a device change; a later pick still reports the right entry.
void TestMainView::deviceListRefillShowsCurrent()
{
    QSignalSpy changes(m_fixture->mainView(), &CMainView::deviceChange);
    AArray three;
    three.append(device("SN-A", "Camera A"))
        .append(device("SN-B", "Camera B"))
        .append(device("SN-C", "Camera C"));
    // The second argument is the row to show as chosen, counted from 0: 2 selects "Camera C".
    m_fixture->mainView()->setDeviceList(three, 2);
    auto* combo = find<CComboBox>("cbxDevices");
    QCOMPARE(comboTexts(combo), (QStringList{"Camera A", "Camera B", "Camera C"}));
    QCOMPARE(combo->currentText(), QString("Camera C"));

    AArray two;
    // Without SN-B, Camera C moves from row 2 to row 1. The caller passes the new row, and the
    // shown name stays the same although the index changes.
    two.append(device("SN-A", "Camera A")).append(device("SN-C", "Camera C"));
    m_fixture->mainView()->setDeviceList(two, 1);
    QCOMPARE(comboTexts(combo), (QStringList{"Camera A", "Camera C"}));
    QCOMPARE(combo->currentText(), QString("Camera C"));
    m_fixture->mainView()->setDeviceList(two, -1);
    QCOMPARE(combo->currentIndex(), -1);
    // Covers all three fillings so far, including the one that takes the selection away.
    QCOMPARE(changes.count(), 0);

    // Going from no selection to row 1 is a change of index, so it is reported, although the same
    // device was shown as chosen a moment ago.
    combo->setCurrentIndex(1);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(fromJson(changes.at(0).at(0).toString()).get("usb-serialNum").toQString(), QString("SN-C"));
    m_fixture->mainView()->setDeviceList(AArray(), -1);
    QCOMPARE(combo->count(), 0);
    // Still the one signal from the pick above: emptying the list drops the current row from 1 to
    // -1 without a report.
    QCOMPARE(changes.count(), 1);
}

// The device row's notice is a language text (a %1 in it filled with the device's name, which the
// empty combo shows greyed) and follows a change of language; an empty key takes it away.
void TestMainView::deviceNoticeFollowsLanguage()
{
    auto* label = find<CLabel>("lblMessage");
    QVERIFY(m_fixture->setLanguage("<DeviceUnplugged>%1 went</DeviceUnplugged><NoDevice>none</NoDevice>"));
    // The view has to remember both the key and the name, not the finished text. "%1 went" with
    // "Camera A" gives "Camera A went", and after the change of language retranslate() must fill
    // the new text with the same name.
    m_fixture->mainView()->setDeviceNotice("DeviceUnplugged", "Camera A");
    QCOMPARE(label->text(), QString("Camera A went"));
    QCOMPARE(find<CComboBox>("cbxDevices")->placeholderText(), QString("Camera A"));
    QVERIFY(m_fixture->setLanguage("<DeviceUnplugged>%1 ist weg</DeviceUnplugged>"));
    // Loading a language does not touch the view; the label takes the new text with this call.
    m_fixture->mainView()->retranslate();
    QCOMPARE(label->text(), QString("Camera A ist weg"));
    // A language without the key shows the key rather than a half-filled text.
    QVERIFY(m_fixture->setLanguage("<Device>Device</Device>"));
    m_fixture->mainView()->setDeviceNotice("NoDeviceConnected");
    QCOMPARE(label->text(), QString("NoDeviceConnected"));
    // The empty key clears the placeholder in the combo as well as the label, so no name of a
    // former device remains.
    m_fixture->mainView()->setDeviceNotice(QString());
    QVERIFY(label->text().isEmpty());
    QVERIFY(find<CComboBox>("cbxDevices")->placeholderText().isEmpty());
}

void TestMainView::updateOsdEnablesCombo()
{
    auto* combo = find<CComboBox>("cbxDevices");
    AArray reading;
    reading["videoOn"] = 1;
    m_fixture->mainView()->updateOSD(false, reading);
    QVERIFY(combo->isEnabled());
    // The first argument decides, not the content of the reading: true locks the combo, false
    // frees it. Locking it here also gives the last check its meaning, since the combo would
    // otherwise still be enabled from the first call.
    m_fixture->mainView()->updateOSD(true, AArray());
    QVERIFY(!combo->isEnabled());
    // A failed reading brings an empty tree; it still counts as a reading.
    m_fixture->mainView()->updateOSD(false, AArray());
    QVERIFY(combo->isEnabled());
}

// Three languages: one with all the keys, one with none of them and one with some. Together they
// check the translated texts and the fallback to the key.
void TestMainView::retranslate_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("activate");
    QTest::addColumn<QString>("caption");

    QTest::newRow("shipped English") << CUiFixture::shippedLanguage("English")
                                     << QStringList{"OSD Mode", "Picture Tuning", "Record", "Settings"}
                                     << "Device"
                                     << "Activate"
                                     << "No camera preview is running. Choose your device below and press "
                                        "Activate to start it.";
    // This language loads but holds none of the keys asked for, so each text falls back to its
    // key: the caption becomes the bare "PreviewIdle".
    QTest::newRow("lacks the keys") << "<Other>text</Other>"
                                    << QStringList{"Feature1", "Feature2", "Record", "Setting"} << "Device"
                                    << "Activate"
                                    << "PreviewIdle";
    // The fallback works key by key. Feature1 and Record are given and become "F-one" and "Rec",
    // while Feature2 and Setting are missing and keep their key names between them.
    QTest::newRow("own texts") << "<Feature1>F-one</Feature1><Record>Rec</Record><Device>Gerät</Device>"
                                  "<Activate>Start</Activate><PreviewIdle>Kein Bild</PreviewIdle>"
                               << QStringList{"F-one", "Feature2", "Rec", "Setting"} << "Gerät"
                               << "Start"
                               << "Kein Bild";
}

void TestMainView::retranslate()
{
    QFETCH(QString, language);
    QFETCH(QStringList, tabs);
    QFETCH(QString, device);
    QFETCH(QString, activate);
    QFETCH(QString, caption);

    QVERIFY(m_fixture->setLanguage(language));
    // setLanguage() only loads the texts; this call writes them into the widgets, the pages' tabs
    // included.
    m_fixture->mainView()->retranslate();
    QCOMPARE(tabTexts(find<CTabView>("tvwMain")), tabs);
    QCOMPARE(find<CLabel>("lblDevices")->text(), device);
    QCOMPARE(find<CButton>("btnActivate")->text(), activate);
    QCOMPARE(find<CLabel>("lblPreviewIdle")->text(), caption);
    // The same text in all three rows, so it does not come from the language.
    QCOMPARE(content()->recordView()->findChild<CLabel*>("lbl")->text(), QString("Comming Soon..."));
}

void TestMainView::messageKeepsEventsFlowing()
{
    // Timers and queued work go on while the message is open.
    int ticks = 0;
    // Declared after the counter its handler refers to, so it is destroyed first and cannot fire
    // into a variable that is gone.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks]() { ++ticks; });
    ticker.start(5);
    QString shown;
    QWidget* dialogParent = nullptr;
    // Has to be arranged before showMessage(), which returns only after the dialog is closed. The
    // handler runs while the message is open and closes it with btnOk.
    whenModalDialogOpens([&](QDialog* dialog) {
        const int before = ticks;
        // Three more ticks of the 5 ms timer after the dialog opened can come only from an event
        // loop running inside showMessage().
        QTRY_VERIFY(ticks >= before + 3);
        shown = dialog->findChild<CLabel*>("lblMeggage")->text();
        dialogParent = dialog->parentWidget();
        dialog->findChild<CButton*>("btnOk")->click();
    });
    m_fixture->mainView()->showMessage(QStringLiteral("There is no devices!"));
    QCOMPARE(shown, QString("There is no devices!"));
    // The dialog belongs to the content view, so it is placed over the application's window and
    // does not stand on its own.
    QCOMPARE(dialogParent, content());
}

void TestMainView::forwardersWithoutContentView()
{
    CMainView* mainView = m_fixture->mainView();
    // The main view has to notice that its content view is gone: contentView() turns null instead
    // of pointing at a deleted object. From here on content() and find() have nothing to work on.
    delete mainView->contentView();
    QVERIFY(!mainView->contentView());
    // The calls below have no checks of their own. The test is that each returns without touching
    // the deleted view, and that showMessage() opens no dialog, which nobody would close here.
    AArray tree;
    tree["local"] = "1.0.0";
    mainView->updateRunState(1, 2, tree);
    mainView->setAppVersions(tree);
    mainView->setLanguages(tree);
    mainView->syncLanguage(false);
    mainView->setUpdateStatus(16);
    mainView->setUpdateProgress(50);
    mainView->retranslate();
    mainView->updateOSD(false, tree);
    mainView->showMessage(QStringLiteral("nothing to show it on"));
    mainView->setDeviceList(tree);
    mainView->resetScenes(true, QString());
    mainView->startPreview(tree);

    // Without a window the content view is made but placed nowhere.
    CMainView bare(CController::instance(), nullptr);
    // Without a window there is no parent either, so the content view stays a separate top-level
    // widget. tuningPageBuiltWhenNeeded and settingPageGetsWhatItWasTold use this form to work
    // with a view that is never shown.
    QVERIFY(bare.contentView());
    QVERIFY(!bare.contentView()->parentWidget());
    QVERIFY(!bare.mainWindow());
}

void TestMainView::windowDeletedFirst()
{
    // A window of its own on the heap, because the test deletes it; the fixture's window is needed
    // by the other tests.
    auto* window = new CWindow(nullptr, 0);
    // A QPointer turns null when its object is destroyed, so both can be checked after the delete.
    // The main view and the content view are both children of the window, and neither may be
    // deleted a second time on the way.
    QPointer<CMainView> mainView = new CMainView(CController::instance(), window);
    QPointer<CContentView> view = mainView->contentView();
    delete window;
    QVERIFY(mainView.isNull());
    QVERIFY(view.isNull());
}

void TestMainView::simulatedDevices()
{
    // The simulator's devices as the worker lists them fill the combo by name.
    const AArray devices = m_fixture->enumerateDevices();
    // Two devices are needed: row 0 is current after filling, so a choice that counts as a change
    // needs a row 1.
    QVERIFY(devices.listSize() >= 2);
    QSignalSpy changes(m_fixture->mainView(), &CMainView::deviceChange);
    m_fixture->mainView()->setDeviceList(devices);
    auto* combo = find<CComboBox>("cbxDevices");
    // Entries without a name are left out of the combo, so equal counts also show that each
    // simulated device has one.
    QCOMPARE(combo->count(), devices.listSize());
    QCOMPARE(combo->itemText(1), devices.get(1).array()->get("usb-name").toQString());
    combo->setCurrentIndex(1);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(fromJson(changes.at(0).at(0).toString()).get("usb-serialNum").toQString(),
             devices.get(1).array()->get("usb-serialNum").toQString());
}

// The preview through the camera seam: the matching camera runs on the view's viewfinder, the
// button stops and restarts it, another device's camera is released when the new one has none.
void TestMainView::previewFollowsDeviceAndButton()
{
    CFakeSysfs sysfs;
    QVERIFY(sysfs.isValid());
    auto* cameras = cameraOfSerA(sysfs);
    CContentView* view = content();
    view->setCameraSource(cameras);
    auto* button = view->findChild<CButton*>("btnActivate");
    QVERIFY(button);

    auto* caption = view->findChild<CLabel*>("lblPreviewIdle");
    QVERIFY(caption);
    // The window has to be up first for two reasons: the caption's isVisible() depends on it, and
    // a window not drawn yet would put the camera off until its first frame, while the events
    // below are checked without waiting.
    m_fixture->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_fixture->window()));
    QVERIFY(caption->isVisible());

    QCOMPARE(view->parseDevicePath("/dev/video0").get("usb-serialNum").toQString(), QString("SER-A"));
    // The serial is in lower case here and "SER-A" in the fake tree, so the match must ignore
    // case.
    const AArray mine = device("ser-a", "Tessaro A");
    view->startPreview(mine);
    // takeEvents() hands over the events since its last call and empties the record, so each check
    // lists only what the step before it caused.
    QCOMPARE(cameras->takeEvents(), QStringList({"create /dev/video0", "start /dev/video0"}));
    QVERIFY(!caption->isVisible());
    QVERIFY(button->isEnabled());
    QCOMPARE(view->activateKey(), QString("Deactivate"));
    QCOMPARE(button->text(), CController::instance()->translate("Deactivate"));

    // The button takes its device from the controller, not from the last startPreview() call, so
    // the controller has to know the device before the clicks.
    CController::instance()->setCurrentDeviceForTests(mine);
    button->click();
    // Switching off only stops the camera; the object is kept until the next start.
    QCOMPARE(cameras->takeEvents(), QStringList{"stop /dev/video0"});
    QCOMPARE(view->activateKey(), QString("Activate"));
    QCOMPARE(button->text(), CController::instance()->translate("Activate"));
    QVERIFY(caption->isVisible());
    button->click();
    // Switching on again does not reuse the stopped camera. The old one is stopped and deleted
    // before the new one is created, so two objects never hold the same node at once.
    QCOMPARE(cameras->takeEvents(), QStringList({"stop /dev/video0", "delete /dev/video0",
                                                 "create /dev/video0", "start /dev/video0"}));
    QCOMPARE(view->activateKey(), QString("Deactivate"));
    QVERIFY(!caption->isVisible());

    // Another device without a camera: nothing of the first device's picture stays.
    view->startPreview(device("SER-B", "Tessaro B"));
    // No "create" follows, because no camera node belongs to SER-B. The old camera must still go,
    // or SER-A's picture would stay under the other device's name.
    QCOMPARE(cameras->takeEvents(), QStringList({"stop /dev/video0", "delete /dev/video0"}));
    QVERIFY(!cameras->hasCamera());
    QVERIFY(caption->isVisible());
    QVERIFY(button->isEnabled());
    // The controller is a single object that outlives this test, so the device set above has to be
    // taken out again for the tests that follow.
    CController::instance()->setCurrentDeviceForTests(AArray());
}

// The window as the user meets it: shown, active, with the simulated devices listed and read.
CWindow* TestMainView::shownWindow()
{
    CMainView* mainView = m_fixture->mainView();
    // Applies the language loaded at this moment. A test that wants another one has to load it
    // before calling shownWindow().
    mainView->retranslate();
    mainView->setDeviceList(m_fixture->enumerateDevices());
    CWindow* window = m_fixture->window();
    window->show();
    QApplication::setActiveWindow(window);
    // Keyboard focus exists only in an active window; without it QApplication::focusWidget() gives
    // null and the focus tests have nothing to follow.
    if (!QTest::qWaitForWindowActive(window))
        return nullptr;
    // The picture-tuning page is built once the first frame is out.
    if (!QTest::qWaitFor([&] { return qobject_cast<CFeature2View*>(find<CTabView>("tvwMain")->widget(1)); }))
        return nullptr;
    AArray reading;
    reading["videoOn"] = 1;
    reading["videoLevel"] = 1;
    // The reading frees the device list and makes the Video and Game level buttons usable, which
    // puts them in the Tab order.
    mainView->updateOSD(false, reading);
    return window;
}

// Tab starts at the device list once it can be used and runs in reading order: the device row,
// the tab strip, the page from left to right and top to bottom, then round again.
void TestMainView::tabOrder()
{
    CWindow* window = shownWindow();
    QVERIFY(window);
    // The title bar's buttons refuse focus, so Tab passes from the page straight back to the
    // device list.
    for (CButton* button : {window->titleBar()->minButton(), window->titleBar()->maxButton(),
                            window->titleBar()->closeButton()})
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    QTRY_COMPARE(QApplication::focusWidget(), find<CComboBox>("cbxDevices"));

    // Presses Tab on whichever widget has the focus and notes where it lands. The starting widget
    // is not in the result: from cbxDevices, walk(2) gives the tab bar and then the first button
    // of the page.
    auto walk = [](int steps) {
        QStringList names;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            names << (focus ? focus->objectName() : QStringLiteral("(none)"));
        }
        return names;
    };
    // The OSD page: the Video and Game level buttons are usable (the Activate button is not).
    QCOMPARE(walk(2), (QStringList{"qt_tabwidget_tabbar", "btnVideoLevel0"}));

    find<CTabView>("tvwMain")->setCurrentIndex(CContentView::TabFeature2);
    // The first walk left the focus on the OSD page, which is hidden now, so the second round gets
    // a defined start.
    find<CComboBox>("cbxDevices")->setFocus();
    // One full round: the tab bar, five scene buttons, three sliders, four preset buttons and the
    // device list again make 14 steps.
    QCOMPARE(walk(14), (QStringList{"qt_tabwidget_tabbar", "btnOverAll", "btnSky", "btnBuilding", "btnTree",
                                    "btnFace", "sliderEnhance", "sliderContrast", "sliderStrength", "btnSave",
                                    "btnLoad", "btnDelete", "btnReset", "cbxDevices"}));
    // Another scene page: its own sliders, in the same place of the order.
    find<CButton>("btnFace")->click();
    // click() from code does not move the focus, so it is set by hand. From the last scene button,
    // four steps cover the three sliders and btnSave.
    find<CButton>("btnFace")->setFocus();
    QCOMPARE(walk(4), (QStringList{"sliderEnhance", "sliderContrast", "sliderStrength", "btnSave"}));
    QCOMPARE(QApplication::focusWidget()->window(), window);
}

// Every kind of control that takes focus looks different with it, under the shipped style sheet.
void TestMainView::focusIsVisible()
{
    CWindow* window = shownWindow();
    QVERIFY(window);
    auto* tabs = find<CTabView>("tvwMain");
    auto* activate = find<CButton>("btnActivate");
    // A disabled widget cannot take focus, and the button is still disabled because no device has
    // been previewed.
    activate->setEnabled(true);
    // Each control is listed with the tab it needs, since a control on a hidden page can neither
    // take focus nor be seen. The tuning page's controls can be looked up here because
    // shownWindow() has waited for that page.
    const struct
    {
        int tab;
        QWidget* widget;
    } controls[] = {
        {CContentView::TabFeature1, find<CComboBox>("cbxDevices")},
        {CContentView::TabFeature1, activate},
        {CContentView::TabFeature1, tabs->findChild<QTabBar*>()},
        {CContentView::TabFeature1, find<CButton>("btnVideoLevel1")},
        {CContentView::TabFeature2, find<CButton>("btnOverAll")},
        {CContentView::TabFeature2, find<CButton>("btnSky")},
        {CContentView::TabFeature2, content()->feature2View()->findChild<QSlider*>("sliderContrast")},
        {CContentView::TabFeature2, find<CButton>("btnSave")},
    };
    for (const auto& control : controls) {
        QVERIFY(control.widget);
        tabs->setCurrentIndex(control.tab);
        const QString name = control.widget->objectName();
        // Focus on a control that does not change the look of the one looked at.
        find<CLabel>("lblDevices")->setFocusPolicy(Qt::StrongFocus);
        // A label takes no focus by default, hence the policy set above. Parking the focus there
        // lets the same control be pictured first without it.
        find<CLabel>("lblDevices")->setFocus();
        QTRY_VERIFY2(!control.widget->hasFocus(), qPrintable(name));
        const QImage without = control.widget->grab().toImage();
        // Gives Tab as the reason, so the control is in the state a keyboard user would see.
        control.widget->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY2(control.widget->hasFocus(), qPrintable(name));
        const QImage with = control.widget->grab().toImage();
        // Both pictures show the same control in the same state except for the focus, so a
        // difference comes from the focus mark. The name in the message tells which control has
        // none.
        QVERIFY2(with != without, qPrintable(name));
    }
}

void TestMainView::sceneSlidersAligned_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("Chinese") << "Chinese";
}

// The slider column stays in place whichever scene is shown.
void TestMainView::sceneSlidersAligned()
{
    QFETCH(QString, language);
    // Loaded before shownWindow(), which writes the texts into the view. Labels differ in length
    // between languages, and that could push the sliders aside.
    QVERIFY(m_fixture->setLanguage(CUiFixture::shippedLanguage(language)));
    CWindow* window = shownWindow();
    QVERIFY(window);
    find<CTabView>("tvwMain")->setCurrentIndex(CContentView::TabFeature2);
    // One key for each left edge found, so a steady column leaves exactly one. If Face stood at
    // 310 and the other scenes at 300, the map would have two keys and the message would end in
    // "300..310".
    QMap<int, QString> lefts; // left edge of the slider column -> scenes
    for (const char* scene : {"OverAll", "Sky", "Tree", "Building", "Face"}) {
        // The temporary byte array lives to the end of the whole expression, so the pointer from
        // constData() is good for the lookup and the click.
        find<CButton>(QStringLiteral("btn%1").arg(QLatin1String(scene)).toLatin1().constData())->click();
        // The layout of the page just shown is settled through events; the positions are right
        // only after they are handled.
        QCoreApplication::processEvents();
        for (QSlider* slider : content()->feature2View()->findChildren<QSlider*>()) {
            // The other scenes' sliders are children of the same page but hidden, and their
            // positions say nothing about what is on screen.
            if (slider->isVisible())
                lefts[slider->mapTo(window, QPoint(0, 0)).x()] += QLatin1String(scene) + QLatin1Char(' ');
        }
    }
    QVERIFY2(lefts.size() == 1,
             qPrintable(QStringList(lefts.values()).join('|') + " at " + QString::number(lefts.firstKey()) +
                        ".." + QString::number(lefts.lastKey())));
}

// A failed device command and a preset button without a device are told in the device row, in
// the window's language and without a dialog; the text goes by itself.
void TestMainView::noticesInTheWindow()
{
    // Declared before the view that holds its address, so it is destroyed after it.
    CFakeViewServices services;
    services.texts = {{"CommandFailed", "not taken"}, {"DeviceBusy", "busy"}, {"NoDevice", "no device"}};
    services.device = CPageFixture::currentDevice();
    CContentView view(&services);
    view.setCameraSource(new CFakeCameraSource);
    auto* message = view.findChild<CLabel*>("lblMessage");
    // Puts the sky at level 1, so that the clicks on levels 2 and 3 below each ask for a new level
    // and send a command.
    view.feature1View()->updateOSD(false, fromJson(R"({"videoOn": 1, "videoLevel": 2, "gameLevel": 1,
        "skyLevel": 1, "treeLevel": 1, "buildingLevel": 1, "faceLevel": 1})"));

    services.commands.refuse("setOSDModeLevel");
    QTest::mouseClick(view.feature1View()->findChild<CButton*>("btnSkyLevel2"), Qt::LeftButton);
    // The answer to a device command comes later, so the label is polled. The missing device
    // further down is noticed before any command is sent, so there the text is checked at once.
    QTRY_COMPARE(message->text(), QString("not taken"));
    QVERIFY(!QApplication::activeModalWidget());
    // The kind of failure picks the text: a plain refusal shows CommandFailed, a busy device shows
    // DeviceBusy.
    services.commands.refuse("setOSDModeLevel", DeviceCommandResult::Busy);
    QTest::mouseClick(view.feature1View()->findChild<CButton*>("btnSkyLevel3"), Qt::LeftButton);
    QTRY_COMPARE(message->text(), QString("busy"));

    services.device = AArray();
    view.feature2View()->findChild<CButton*>("btnLoad")->click();
    QCOMPARE(message->text(), QString("no device"));
    // NoticeMs is how long a notice stays; the extra two seconds leave room for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(message->text(), QString(), CContentView::NoticeMs + 2000);
}

// Looking for cameras is slow: a shown window draws its first frame before the camera is sought,
// and only the last device asked for meanwhile is previewed.
void TestMainView::previewWaitsForFirstFrame()
{
    CFakeSysfs sysfs;
    QVERIFY(sysfs.isValid());
    auto* cameras = cameraOfSerA(sysfs);

    CFakeViewServices services;
    // The order of these locals matters. The main view is destroyed first and leaves its parent
    // window in doing so; if the window went first, it would delete its child, which lives on the
    // stack.
    CWindow window(nullptr, 0);
    CMainView mainView(&services, &window);
    CContentView* view = mainView.contentView();
    view->setCameraSource(cameras);
    // show() alone draws nothing, as no events are handled before the wait below. Both requests
    // therefore arrive before the first frame, and the second replaces the first.
    window.show();
    view->startPreview(device("SER-B", "Tessaro B"));
    view->startPreview(device("ser-a", "Tessaro A"));
    // Neither request has touched a camera yet, and the button's key still says that nothing runs.
    QCOMPARE(cameras->takeEvents(), QStringList());
    QCOMPARE(view->activateKey(), QString("Activate"));
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(view->activateKey(), QString("Deactivate"));
    QCOMPARE(cameras->takeEvents(), QStringList({"create /dev/video0", "start /dev/video0"}));

    // Once drawn, the camera is sought at once.
    view->startPreview(device("SER-B", "Tessaro B"));
    // Checked without waiting: with the first frame out, startPreview() does its work before it
    // returns.
    QCOMPARE(cameras->takeEvents(), QStringList({"stop /dev/video0", "delete /dev/video0"}));
}

// The cameras come from the camera module, loaded when first needed: a preview asked for meanwhile
// (here in a hidden window, as at a start in the tray) runs once the module is there, on the
// module's viewfinder; without the module the preview stays idle and says why in the log.
void TestMainView::previewWaitsForCameraModule_data()
{
    QTest::addColumn<QString>("frameworks");
    QTest::addColumn<bool>("loads");
    // The folder depends on an environment variable set for the test run. If it is unset, the path
    // is just "/Frameworks", and the row passes only if the module is found there.
    QTest::newRow("module") << qEnvironmentVariable("TESSARO_BUILD_APP_DIR") + "/Frameworks" << true;
    QTest::newRow("no module") << QDir::tempPath() + "/no-such-folder" << false;
}

namespace {

// Catches the one warning a test waits for; everything else goes on to QtTest.
class CWarningCatcher
{
public:
    // Qt's message handler is a plain function without an object, so what it needs is kept in
    // static members. There can be one catcher at a time, and each new one starts with seen()
    // false again.
    explicit CWarningCatcher(const QString& start) : m_previous(qInstallMessageHandler(&handle))
    {
        s_start = start;
        s_seen = false;
        s_catcher = this;
    }
    ~CWarningCatcher()
    {
        // The earlier handler is put back before s_catcher is cleared, so that handle() is no
        // longer called when there is no catcher to pass messages on.
        qInstallMessageHandler(m_previous);
        s_catcher = nullptr;
    }
    static bool seen() { return s_seen; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Only a warning that begins with the given text is swallowed. Any other message,
        // including a warning that starts differently, goes to the handler installed before.
        if (type == QtWarningMsg && message.startsWith(s_start)) {
            s_seen = true;
            return;
        }
        if (s_catcher && s_catcher->m_previous)
            s_catcher->m_previous(type, context, message);
    }
    // What qInstallMessageHandler() returned: used to pass messages on and restored by the
    // destructor.
    QtMessageHandler m_previous;
    static inline QString s_start;
    static inline bool s_seen = false;
    static inline CWarningCatcher* s_catcher = nullptr;
};

} // namespace

void TestMainView::previewWaitsForCameraModule()
{
    QFETCH(QString, frameworks);
    QFETCH(bool, loads);
    CFakeViewServices services;
    // The folder in which the camera module is looked for; it decides whether this row can load
    // it.
    services.paths[PATH_FRAMEWORKS_DIR] = frameworks;
    CWindow window(nullptr, 0);
    CMainView mainView(&services, &window);
    CContentView* view = mainView.contentView();
    auto* caption = view->findChild<CLabel*>("lblPreviewIdle");
    // Set up before the preview is asked for, so the warning is caught however early it comes.
    CWarningCatcher unavailable(QStringLiteral("The camera preview is not available: "));
    view->startPreview(device("ser-a", "Tessaro A"));
    // The request returns before the module is there; the camera source appears later.
    QVERIFY(!view->cameraSource());
    // Ends on either outcome, so the row without the module does not sit out the 20 seconds meant
    // for a slow load.
    QTRY_VERIFY_WITH_TIMEOUT(view->cameraSource() || CWarningCatcher::seen(), 20000);
    QCOMPARE(view->cameraSource() != nullptr, loads);
    // Together with the line above: the module is there and nothing is logged, or it is missing
    // and the warning was given. Neither both nor none.
    QCOMPARE(CWarningCatcher::seen(), !loads);
    // No camera here matches: the caption says how to start one.
    QVERIFY(!caption->isHidden());
    QCOMPARE(view->activateKey(), QString("Activate"));
    const auto finders = view->findChildren<QWidget*>();
    // Compares the class name as text, which needs no header of the viewfinder class. It fits that
    // exact class, not one derived from it.
    const bool moduleFinder = std::any_of(finders.begin(), finders.end(), [](const QWidget* w) {
        return QLatin1String(w->metaObject()->className()) == QLatin1String("QCameraViewfinder");
    });
    QCOMPARE(moduleFinder, loads);
}

// The OSD page's reset request reaches the scene pages through the content and main views, before
// the page goes on to its device command.
void TestMainView::osdResetReachesScenePages()
{
    CFakeViewServices services;
    CWindow window(nullptr, 0);
    CMainView mainView(&services, &window);
    CFeature2View* tuning = mainView.contentView()->feature2View();
    auto* slider = tuning->findChild<CSkyView*>()->findChild<QSlider*>();
    QVERIFY(slider);
    // Moves one slider away from its value so that there is something to reset.
    slider->setValue(slider->value() + 10);
    // Reads the sky entry through fillGroupSetting(), which writes a whole SqeCustomerGroupSetting
    // into the buffer, rather than from the sliders. The check therefore covers the values the
    // page hands on, not just its look.
    const auto skyEntry = [tuning] {
        SqeCustomerGroupSetting group = {};
        tuning->fillGroupSetting(reinterpret_cast<char*>(&group));
        const SqeCustomerSceneEntry& sky = group.scenes[SCENE_SKY];
        return QList<int>{int(sky.enhance), int(sky.contrast), int(sky.strength)};
    };
    const QList<int> neutral{int(SDK_SETTING_NEUTRAL), int(SDK_SETTING_NEUTRAL), int(SDK_SETTING_NEUTRAL)};
    // Makes sure the slider has really changed the settings. Without this the final comparison
    // would also pass if no reset came through.
    QVERIFY(skyEntry() != neutral);
    // Sends the page's signal directly, so the path through the views is tested without pressing a
    // button or sending a device command.
    emit mainView.contentView()->feature1View()->resetScenesRequested(true, QString());
    QCOMPARE(skyEntry(), neutral);
}

// The picture-tuning page is not on screen at start: it is built with the first frame, or when its
// tab is chosen before that, in its place and with its tab's text.
void TestMainView::tuningPageBuiltWhenNeeded()
{
    CFakeViewServices services;
    {
        CWindow window(nullptr, 0);
        CMainView mainView(&services, &window);
        auto* tabs = mainView.contentView()->findChild<CTabView*>("tvwMain");
        // Before the first frame the tab holds some other widget in the page's place; the cast
        // gives null for anything that is not the real page.
        QVERIFY(!qobject_cast<CFeature2View*>(tabs->widget(1)));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(qobject_cast<CFeature2View*>(tabs->widget(1)));
        QTRY_VERIFY(qobject_cast<CSettingView*>(tabs->widget(3)));
        QTRY_VERIFY(qobject_cast<CRecordView*>(tabs->widget(2)));
        // Putting the real pages in must neither move the user to another tab nor leave an extra
        // tab behind.
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->count(), 4);
    }
    // No window and therefore no first frame: here only the choice of the tab can cause the page
    // to be built.
    CMainView mainView(&services, nullptr);
    CContentView* view = mainView.contentView();
    auto* tabs = view->findChild<CTabView*>("tvwMain");
    QSignalSpy changes(tabs, &QTabWidget::currentChanged);
    tabs->setCurrentIndex(1);
    // Looked up without waiting, so the page has to be built within setCurrentIndex() itself.
    auto* page = qobject_cast<CFeature2View*>(tabs->widget(1));
    QVERIFY(page);
    QCOMPARE(view->feature2View(), page);
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(tabs->currentWidget(), page);
    // Exchanging a tab's widget can move the current index and back. The user chose once, so
    // listeners must hear of it once.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(tabTexts(tabs), (QStringList{"Feature1", "Feature2", "Record", "Setting"}));
    QCOMPARE(page->findChildren<CModifyView*>().size(), 5);
}

// The Setting page is built after the first frame too: what the controller told the view before
// that reaches the page, and the language choice is reported when it is made, not again.
void TestMainView::settingPageGetsWhatItWasTold()
{
    CFakeViewServices services;
    // In lower case, while the list below has "Chinese": the stored name has to be matched without
    // regard to case.
    services.settings["Global/language"] = "chinese";
    services.texts["Updating"] = "Updating...";
    CMainView mainView(&services, nullptr);
    CContentView* view = mainView.contentView();
    auto* tabs = view->findChild<CTabView*>("tvwMain");
    QVERIFY(!qobject_cast<CSettingView*>(tabs->widget(3)));
    QSignalSpy languages(&mainView, &CMainView::languageChange);
    QSignalSpy updates(&mainView, &CMainView::btnUpdateAppClick);

    mainView.syncLanguage(true); // nothing to choose from yet
    AArray names;
    names.append(AArray::Value("English"));
    names.append(AArray::Value("Chinese"));
    mainView.setLanguages(names);
    mainView.syncLanguage(true);
    // Counts both calls: the one before the list was set reported nothing, the one after it
    // reported once.
    QCOMPARE(languages.count(), 1);
    // takeFirst() also removes the signal from the spy, so the counts that follow start from zero.
    QCOMPARE(languages.takeFirst().value(0).toString(), QString("Chinese"));
    mainView.syncLanguage(true);
    QCOMPARE(languages.count(), 0);
    // The argument gives the direction: true takes the stored language over into the choice, false
    // stores the choice. The setting thus changes from "chinese" to the listed spelling "Chinese".
    mainView.syncLanguage(false);
    QCOMPARE(services.settings.value("Global/language"), QString("Chinese"));
    mainView.retranslate();
    AArray versions;
    versions["local"] = "1.0.0";
    versions["server"] = "1.2.0";
    // The page does not exist yet, so the view has to keep the versions, the status and the
    // progress until it does. The checks after the tab is chosen look for each of them.
    mainView.setAppVersions(versions);
    mainView.setUpdateStatus(UPDATE_STATUS_UPDATING);
    mainView.setUpdateProgress(40);

    // Builds the page and hands it all that was kept before this call returns.
    tabs->setCurrentIndex(3);
    auto* page = qobject_cast<CSettingView*>(tabs->widget(3));
    QVERIFY(page);
    QCOMPARE(view->settingView(), page);
    QCOMPARE(tabs->currentWidget(), page);
    QCOMPARE(tabTexts(tabs), (QStringList{"Feature1", "Feature2", "Record", "Setting"}));
    auto* combo = page->findChild<CComboBox*>("cbxLanguage");
    QCOMPARE(combo->items(), QString("English;Chinese"));
    QCOMPARE(combo->currentText(), QString("Chinese"));
    QCOMPARE(page->findChild<CLabel*>("lblAppNewVerNo")->text(), QString("1.2.0"));
    auto* update = page->findChild<CButton*>("btnUpdate");
    QCOMPARE(update->text(), QString("Updating..."));
    QVERIFY(!update->isEnabled());
    QCOMPARE(page->findChild<QProgressBar*>("pbr")->value(), 40);
    // Filling the new page's combo and selecting "Chinese" in it must not look like a choice by
    // the user.
    QCOMPARE(languages.count(), 0);

    // A real change on the page is reported at once, but the setting is stored only with the next
    // syncLanguage(false).
    combo->setCurrentText("English");
    QCOMPARE(languages.count(), 1);
    QCOMPARE(languages.takeFirst().value(0).toString(), QString("English"));
    mainView.syncLanguage(false);
    QCOMPARE(services.settings.value("Global/language"), QString("English"));
    mainView.setUpdateStatus(UPDATE_STATUS_FAILED);
    // The button was locked while the update ran. After a failure it has to be usable again, as
    // click() does nothing on a disabled button and the update could not be retried.
    QVERIFY(update->isEnabled());
    update->click();
    QCOMPARE(updates.count(), 1);
}

// Creates the QApplication that the widgets need and runs the slots. The test class is declared in
// a .cpp file, so its moc code has to be included after it.
QTEST_MAIN(TestMainView)
#include "tst_mainview.moc"
