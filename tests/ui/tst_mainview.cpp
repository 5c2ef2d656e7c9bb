// The main view and the content view: the window they build, the device list and the
// deviceChange JSON, the combo's enabled state, retranslation, the message box, the Record page
// and the teardown orders.

#include "app/controller.h"
#include "support/aarrayjson.h"
#include "tests/testkit/fakecamerasource.h"
#include "tests/testkit/fakesysfs.h"
#include "tests/testkit/modaldialog.h"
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
#include "ui/views/recordview.h"
#include "ui/views/settingview.h"

#include <QDialog>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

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

QStringList comboTexts(const QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

QStringList tabTexts(const QTabWidget* tabs)
{
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i)
        out << tabs->tabText(i);
    return out;
}

} // namespace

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

private:
    CContentView* content() { return m_fixture->mainView()->contentView(); }
    template <typename T> T* find(const char* name) { return content()->findChild<T*>(QLatin1String(name)); }

    std::unique_ptr<CUiFixture> m_fixture;
};

void TestMainView::initTestCase()
{
    m_fixture = std::make_unique<CUiFixture>();
    QVERIFY(m_fixture->isValid());
}

void TestMainView::cleanupTestCase()
{
    m_fixture.reset();
}

void TestMainView::init()
{
    QVERIFY(m_fixture->mainView());
}

void TestMainView::cleanup()
{
    m_fixture->releaseMainView();
    m_fixture->setLanguage(CUiFixture::shippedLanguage("English"));
}

void TestMainView::mainViewFillsWindow()
{
    CWindow* window = m_fixture->window();
    CMainView* mainView = m_fixture->mainView();
    QCOMPARE(mainView->parent(), window);
    QCOMPARE(mainView->mainWindow(), window);
    QCOMPARE(content()->parentWidget(), window);
    QCOMPARE(window->minimumWidth(), 722 + 2);
    window->show();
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
    QVERIFY(!find<CComboBox>("cbxDevices")->isEnabled());
    auto* activate = find<CButton>("btnActivate");
    QCOMPARE(activate->classes(), QString("btn-common"));
    QVERIFY(!activate->isEnabled());
    QCOMPARE(activate->text(), QString("Activate"));
    QCOMPARE(content()->activateKey(), QString("Activate"));

    auto* tabs = find<CTabView>("tvwMain");
    QCOMPARE(tabs->classes(), QString("nav-tabs"));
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

    combo->setCurrentIndex(1);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toString(), toJson(second));
    combo->setCurrentIndex(0);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.at(1).at(0).toString(), toJson(first));
    QCOMPARE(fromJson(changes.at(1).at(0).toString()).get("usb-serialNum").toQString(), QString("SN-A"));
}

void TestMainView::deviceListKeepsOwnCopies()
{
    QSignalSpy changes(m_fixture->mainView(), &CMainView::deviceChange);
    {
        auto list = std::make_unique<AArray>();
        list->append(device("SN-A", "Camera A")).append(device("SN-B", "Camera B"));
        m_fixture->mainView()->setDeviceList(*list);
    }
    find<CComboBox>("cbxDevices")->setCurrentIndex(1);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toString(), toJson(device("SN-B", "Camera B")));
}

void TestMainView::deviceListSkipsUnnamedEntries()
{
    QSignalSpy changes(m_fixture->mainView(), &CMainView::deviceChange);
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
    m_fixture->mainView()->setDeviceList(three, 2);
    auto* combo = find<CComboBox>("cbxDevices");
    QCOMPARE(comboTexts(combo), (QStringList{"Camera A", "Camera B", "Camera C"}));
    QCOMPARE(combo->currentText(), QString("Camera C"));

    AArray two;
    two.append(device("SN-A", "Camera A")).append(device("SN-C", "Camera C"));
    m_fixture->mainView()->setDeviceList(two, 1);
    QCOMPARE(comboTexts(combo), (QStringList{"Camera A", "Camera C"}));
    QCOMPARE(combo->currentText(), QString("Camera C"));
    m_fixture->mainView()->setDeviceList(two, -1);
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(changes.count(), 0);

    combo->setCurrentIndex(1);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(fromJson(changes.at(0).at(0).toString()).get("usb-serialNum").toQString(), QString("SN-C"));
    m_fixture->mainView()->setDeviceList(AArray(), -1);
    QCOMPARE(combo->count(), 0);
    QCOMPARE(changes.count(), 1);
}

// The device row's notice is a language text (a %1 in it filled with the device's name, which the
// empty combo shows greyed) and follows a change of language; an empty key takes it away.
void TestMainView::deviceNoticeFollowsLanguage()
{
    auto* label = find<CLabel>("lblMessage");
    QVERIFY(m_fixture->setLanguage("<DeviceUnplugged>%1 went</DeviceUnplugged><NoDevice>none</NoDevice>"));
    m_fixture->mainView()->setDeviceNotice("DeviceUnplugged", "Camera A");
    QCOMPARE(label->text(), QString("Camera A went"));
    QCOMPARE(find<CComboBox>("cbxDevices")->placeholderText(), QString("Camera A"));
    QVERIFY(m_fixture->setLanguage("<DeviceUnplugged>%1 ist weg</DeviceUnplugged>"));
    m_fixture->mainView()->retranslate();
    QCOMPARE(label->text(), QString("Camera A ist weg"));
    // A language without the key shows the key rather than a half-filled text.
    QVERIFY(m_fixture->setLanguage("<Device>Device</Device>"));
    m_fixture->mainView()->setDeviceNotice("NoDevice");
    QCOMPARE(label->text(), QString("NoDevice"));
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
    m_fixture->mainView()->updateOSD(true, AArray());
    QVERIFY(!combo->isEnabled());
    // A failed reading brings an empty tree; it still counts as a reading.
    m_fixture->mainView()->updateOSD(false, AArray());
    QVERIFY(combo->isEnabled());
}

void TestMainView::retranslate_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("activate");

    QTest::newRow("shipped English") << CUiFixture::shippedLanguage("English")
                                     << QStringList{"OSD Mode", "Picture Tuning", "Record", "Settings"}
                                     << "Device"
                                     << "Activate";
    QTest::newRow("lacks the keys") << "<Other>text</Other>"
                                    << QStringList{"Feature1", "Feature2", "Record", "Setting"} << "Device"
                                    << "Activate";
    QTest::newRow("own texts") << "<Feature1>F-one</Feature1><Record>Rec</Record><Device>Gerät</Device>"
                                  "<Activate>Start</Activate>"
                               << QStringList{"F-one", "Feature2", "Rec", "Setting"} << "Gerät"
                               << "Start";
}

void TestMainView::retranslate()
{
    QFETCH(QString, language);
    QFETCH(QStringList, tabs);
    QFETCH(QString, device);
    QFETCH(QString, activate);

    QVERIFY(m_fixture->setLanguage(language));
    m_fixture->mainView()->retranslate();
    QCOMPARE(tabTexts(find<CTabView>("tvwMain")), tabs);
    QCOMPARE(find<CLabel>("lblDevices")->text(), device);
    QCOMPARE(find<CButton>("btnActivate")->text(), activate);
    QCOMPARE(content()->recordView()->findChild<CLabel*>("lbl")->text(), QString("Comming Soon..."));
}

void TestMainView::messageKeepsEventsFlowing()
{
    // Timers and queued work go on while the message is open.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks]() { ++ticks; });
    ticker.start(5);
    QString shown;
    QWidget* dialogParent = nullptr;
    whenModalDialogOpens([&](QDialog* dialog) {
        const int before = ticks;
        QTRY_VERIFY(ticks >= before + 3);
        shown = dialog->findChild<CLabel*>("lblMeggage")->text();
        dialogParent = dialog->parentWidget();
        dialog->findChild<CButton*>("btnOk")->click();
    });
    m_fixture->mainView()->showMessage(QStringLiteral("There is no devices!"));
    QCOMPARE(shown, QString("There is no devices!"));
    QCOMPARE(dialogParent, content());
}

void TestMainView::forwardersWithoutContentView()
{
    CMainView* mainView = m_fixture->mainView();
    delete mainView->contentView();
    QVERIFY(!mainView->contentView());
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
    CMainView bare(nullptr);
    QVERIFY(bare.contentView());
    QVERIFY(!bare.contentView()->parentWidget());
    QVERIFY(!bare.mainWindow());
}

void TestMainView::windowDeletedFirst()
{
    auto* window = new CWindow(nullptr, 0);
    QPointer<CMainView> mainView = new CMainView(window);
    QPointer<CContentView> view = mainView->contentView();
    delete window;
    QVERIFY(mainView.isNull());
    QVERIFY(view.isNull());
}

void TestMainView::simulatedDevices()
{
    // The simulator's devices as the worker lists them fill the combo by name.
    const AArray devices = m_fixture->enumerateDevices();
    QVERIFY(devices.listSize() >= 2);
    QSignalSpy changes(m_fixture->mainView(), &CMainView::deviceChange);
    m_fixture->mainView()->setDeviceList(devices);
    auto* combo = find<CComboBox>("cbxDevices");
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
    const QString usb = QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-2");
    sysfs.addUsbDevice(usb, "2f8c", "0A21", "SER-A");
    sysfs.addVideoNode("video0", usb + "/1-2:1.0");
    auto* cameras = new CFakeCameraSource;
    cameras->setSysfsRoot(sysfs.root());
    cameras->setCameras({"/dev/video0"});
    CContentView* view = content();
    view->setCameraSource(cameras);
    auto* button = view->findChild<CButton*>("btnActivate");
    QVERIFY(button);

    QCOMPARE(view->parseDevicePath("/dev/video0").get("usb-serialNum").toQString(), QString("SER-A"));
    const AArray mine = device("ser-a", "Tessaro A");
    view->startPreview(mine);
    QCOMPARE(cameras->takeEvents(), QStringList({"create /dev/video0", "start /dev/video0"}));
    QVERIFY(button->isEnabled());
    QCOMPARE(view->activateKey(), QString("Deactivate"));
    QCOMPARE(button->text(), CController::instance()->translate("Deactivate"));

    CController::instance()->setCurrentDeviceForTests(mine);
    button->click();
    QCOMPARE(cameras->takeEvents(), QStringList{"stop /dev/video0"});
    QCOMPARE(view->activateKey(), QString("Activate"));
    QCOMPARE(button->text(), CController::instance()->translate("Activate"));
    button->click();
    QCOMPARE(cameras->takeEvents(), QStringList({"stop /dev/video0", "delete /dev/video0",
                                                 "create /dev/video0", "start /dev/video0"}));
    QCOMPARE(view->activateKey(), QString("Deactivate"));

    // Another device without a camera: nothing of the first device's picture stays.
    view->startPreview(device("SER-B", "Tessaro B"));
    QCOMPARE(cameras->takeEvents(), QStringList({"stop /dev/video0", "delete /dev/video0"}));
    QVERIFY(!cameras->hasCamera());
    QVERIFY(button->isEnabled());
    CController::instance()->setCurrentDeviceForTests(AArray());
}

QTEST_MAIN(TestMainView)
#include "tst_mainview.moc"
