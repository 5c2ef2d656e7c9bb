#include "ui/views/contentview.h"

#include "core/apppaths.h"
#include "core/settingkeys.h"
#include "support/aarrayjson.h"
#include "ui/views/backendcamerasource.h"
#include "ui/views/cameramodule.h"
#include "ui/views/dialogmsgview.h"
#include "ui/views/feature1view.h"
#include "ui/views/feature2view.h"
#include "ui/views/idevicecommands.h"
#include "ui/views/iviewservices.h"
#include "ui/views/recordview.h"
#include "ui/views/settingview.h"
#include "ui/views/usbdevicetree.h"
#include "ui_contentview.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>

#include <functional>
#include <utility>

namespace {

// Calls back once, at the watched widget's first paint.
class CFirstPaintWatch : public QObject
{
public:
    CFirstPaintWatch(QWidget* watched, std::function<void()> painted)
        : QObject(watched), m_painted(std::move(painted))
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_painted) {
            watched->removeEventFilter(this);
            std::function<void()> painted = std::move(m_painted);
            m_painted = nullptr;
            painted();
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_painted;
};

} // namespace

CContentView::CContentView(IViewServices* services, QWidget* parent)
    : QWidget(parent), m_ui(new Ui_CContentView), m_services(services)
{
    m_ui->setupUi(this);
    m_activateKey = QStringLiteral("Activate");
    initView();
}

CContentView::~CContentView()
{
    m_devices.clear();
    // Taking the tabs away must not reach the tab slot.
    disconnect(m_ui->tvwMain, &QTabWidget::currentChanged, this, &CContentView::onTabChange);
    while (m_ui->tvwMain->count() > 0) {
        QWidget* page = m_ui->tvwMain->widget(0);
        m_ui->tvwMain->removeTab(0);
        delete page;
    }
    m_feature1 = nullptr;
    m_feature1Slot = nullptr;
    m_feature2 = nullptr;
    m_feature2Slot = nullptr;
    m_recordSlot = nullptr;
    m_settingSlot = nullptr;
    m_record = nullptr;
    m_setting = nullptr;
    if (m_camera)
        m_camera->releaseCamera();
    m_camera.reset();
    delete m_ui;
}

void CContentView::initView()
{
    m_ui->wgtMain->setClasses(QStringLiteral("background-color main"));
    m_ui->wgtOperation->setClasses(QStringLiteral("background-color main"));
    m_ui->lblDevices->setClasses(QStringLiteral("lbl-h4"));
    m_ui->lblMessage->setClasses(QStringLiteral("lbl-h4"));
    m_ui->cbxDevices->setClasses(QStringLiteral("combo device"));
    m_ui->btnActivate->setClasses(QStringLiteral("btn-common"));
    m_ui->tvwMain->setClasses(QStringLiteral("nav-tabs"));

    m_ui->cbxDevices->setEnabled(false);
    m_ui->btnActivate->setText(getLanguageText(m_activateKey));
    // The first successful preview enables it.
    m_ui->btnActivate->setEnabled(false);

    // Each page is made inside the tab widget's page stack, where the tab puts it anyway: with an
    // application style sheet a widget's style is worked out again whenever an ancestor moves, so
    // a page built elsewhere and then moved is styled twice.
    QWidget* stack = m_ui->tvwMain->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // The OSD page is built right after the window is shown (see feature1View), so that it is
    // made while the window is being mapped; its tab holds an empty widget until then.
    m_feature1Slot = new QWidget(stack);
    m_ui->tvwMain->addTab(m_feature1Slot, QStringLiteral("Feature1"));
    // The picture-tuning page is most of the window's widgets and is not on screen at start: its
    // tab holds an empty widget until the page is first needed or the first frame is out.
    m_feature2Slot = new QWidget(stack);
    m_ui->tvwMain->addTab(m_feature2Slot, QStringLiteral("Feature2"));
    // So are the Record and Setting pages.
    m_recordSlot = new QWidget(stack);
    m_ui->tvwMain->addTab(m_recordSlot, QStringLiteral("Record"));
    m_settingSlot = new QWidget(stack);
    m_ui->tvwMain->addTab(m_settingSlot, QStringLiteral("Setting"));

    m_viewfinder = new QWidget(m_ui->verticalLayout_5->parentWidget());
    m_ui->verticalLayout_5->addWidget(m_viewfinder);
    m_ui->verticalLayout_5->setContentsMargins(0, 0, 0, 0);
    m_ui->verticalLayout_5->setSpacing(0);

    connect(m_ui->cbxDevices, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CContentView::onCbxDeviceIndexChanged);
    connect(m_ui->tvwMain, &QTabWidget::currentChanged, this, &CContentView::onTabChange);
    connect(m_ui->btnActivate, &QPushButton::clicked, this, &CContentView::onActivateDevice);

    m_noticeTimer = new QTimer(this);
    m_noticeTimer->setSingleShot(true);
    // A passing notice gives way to the device's own state again (gone, or nothing).
    connect(m_noticeTimer, &QTimer::timeout, this, &CContentView::showDeviceNotice);
    new CFirstPaintWatch(this, [this] {
        m_drawn = true;
        ensureFeature1();
        // Queued, so that it runs once the frame this paint belongs to has gone out.
        QTimer::singleShot(0, this, [this] {
            // The cameras are wanted as soon as the window is up, whether or not a preview was
            // asked for; one asked for meanwhile starts once the module is there.
            if (!loadCameraModule() && m_previewPending) {
                m_previewPending = false;
                startPreview(m_pendingDevice);
            }
            ensureFeature2();
            // One page a turn, so that a reading that comes meanwhile is drawn between them.
            QTimer::singleShot(0, this, [this] {
                ensureSetting();
                QTimer::singleShot(0, this, [this] { ensureRecord(); });
            });
        });
    });
}

void CContentView::showNotice(const QString& text)
{
    m_ui->lblMessage->setText(text);
    m_noticeTimer->start(NoticeMs);
}

void CContentView::onDeviceCommandFailed(const QString& action, int status)
{
    Q_UNUSED(action);
    const char* key = status == DeviceCommandResult::NoDevice ? "NoDevice"
                      : status == DeviceCommandResult::Busy   ? "DeviceBusy"
                                                              : "CommandFailed";
    showNotice(getLanguageText(QLatin1String(key)));
}

CFeature1View* CContentView::ensureFeature1()
{
    if (m_feature1 || !m_feature1Slot)
        return m_feature1;
    auto* page = new CFeature1View(m_services, m_feature1Slot->parentWidget());
    connect(page, &CFeature1View::deviceCommandFailed, this, &CContentView::onDeviceCommandFailed);
    // Direct: the scene pages must be reset before the OSD page's device command runs.
    connect(page, &CFeature1View::resetScenesRequested, this, &CContentView::resetScenesRequested,
            Qt::DirectConnection);
    swapIn(TabFeature1, m_feature1Slot, page);
    m_feature1 = page;
    return m_feature1;
}

CFeature2View* CContentView::ensureFeature2()
{
    if (m_feature2 || !m_feature2Slot)
        return m_feature2;
    auto* page = new CFeature2View(m_services, m_feature2Slot->parentWidget());
    connect(page, &CFeature2View::deviceCommandFailed, this, &CContentView::onDeviceCommandFailed);
    connect(page, &CFeature2View::noticeRequested, this, &CContentView::showNotice);
    swapIn(TabFeature2, m_feature2Slot, page);
    m_feature2 = page;
    // Its scene pages take their texts from the language only here.
    m_feature2->retranslate();
    return m_feature2;
}

CRecordView* CContentView::ensureRecord()
{
    if (m_record || !m_recordSlot)
        return m_record;
    auto* page = new CRecordView(m_recordSlot->parentWidget());
    swapIn(TabRecord, m_recordSlot, page);
    m_record = page;
    return m_record;
}

CSettingView* CContentView::ensureSetting()
{
    if (m_setting || !m_settingSlot)
        return m_setting;
    auto* page = new CSettingView(m_services, m_settingSlot->parentWidget());
    // What it was told meanwhile, before it is connected: a change of language it makes now was
    // reported when it was told.
    for (const auto& call : qAsConst(m_settingCalls))
        call(page);
    m_settingCalls.clear();
    m_languages.clear();
    connect(page, &CSettingView::languageChange, this, &CContentView::languageChange);
    connect(page, &CSettingView::btnUpdateAppClick, this, &CContentView::btnUpdateAppClick);
    swapIn(TabSetting, m_settingSlot, page);
    m_setting = page;
    return m_setting;
}

void CContentView::swapIn(int index, QWidget*& slot, QWidget* page)
{
    QTabWidget* tabs = m_ui->tvwMain;
    const int current = tabs->currentIndex();
    const QString label = tabs->tabText(index);
    // The swap is no change of tab for the slot.
    const bool blocked = tabs->blockSignals(true);
    tabs->removeTab(index);
    tabs->insertTab(index, page, label);
    tabs->setCurrentIndex(current);
    tabs->blockSignals(blocked);
    delete slot;
    slot = nullptr;
}

void CContentView::toSetting(std::function<void(CSettingView*)> call)
{
    if (m_setting) {
        call(m_setting);
        return;
    }
    if (!m_settingSlot)
        return;
    m_settingCalls << std::move(call);
    // Only a handful come before the first frame; a long run of them is better spent on the page.
    if (m_settingCalls.size() > 64)
        ensureSetting();
}

QString CContentView::getLanguageText(const QString& key) const
{
    return m_services ? m_services->translate(key) : key;
}

// A null page is ignored. The tab widget becomes the page's parent, and the destructor deletes it
// with the fixed pages. Its label is not in retranslate's table, so it stays as given.
void CContentView::addTab(const QString& label, QWidget* page)
{
    if (page)
        m_ui->tvwMain->addTab(page, label);
}

void CContentView::setAppVersions(const AArray& versions)
{
    toSetting([versions](CSettingView* page) { page->setAppVersions(versions); });
}

void CContentView::setLanguages(const AArray& names)
{
    if (!m_setting && m_settingSlot) {
        // As the page's list: appended, the first name current when it was empty, and from now
        // on a change of the current name is reported.
        for (int i = 0; i < names.listSize(); ++i) {
            const AArray::Value cell = names.get(i);
            if (!cell.isArray())
                m_languages << QCoreApplication::translate("CSettingView", cell.toCString());
        }
        if (m_language < 0 && !m_languages.isEmpty())
            m_language = 0;
        m_languageReported = true;
    }
    toSetting([names](CSettingView* page) { page->setLanguages(names); });
}

void CContentView::syncLanguage(bool load)
{
    if (m_setting || !m_settingSlot || !m_services) {
        if (m_setting)
            m_setting->syncLanguage(load);
        return;
    }
    if (!load) {
        m_services->setValue(SettingKeys::GlobalGroup, SettingKeys::Language, m_languages.value(m_language));
        return;
    }
    const QString saved =
        m_services->getValue(SettingKeys::GlobalGroup, SettingKeys::Language, SettingKeys::DefaultLanguage);
    toSetting([](CSettingView* page) { page->syncLanguage(true); });
    for (int i = 0; i < m_languages.size(); ++i) {
        if (m_languages.at(i).compare(saved, Qt::CaseInsensitive) == 0) {
            const bool changed = i != m_language;
            m_language = i;
            if (changed && m_languageReported)
                emit languageChange(m_languages.at(i));
            return;
        }
    }
}

void CContentView::setUpdateStatus(int status)
{
    toSetting([status](CSettingView* page) { page->setUpdateStatus(status); });
}

void CContentView::setUpdateProgress(double percent)
{
    toSetting([percent](CSettingView* page) { page->setUpdateProgress(percent); });
}

void CContentView::setUpdateFailure(const QString& reasonKey, const QString& detail)
{
    toSetting([reasonKey, detail](CSettingView* page) { page->setUpdateFailure(reasonKey, detail); });
}

void CContentView::retranslate()
{
    const struct
    {
        QWidget* page;
        const char* key;
    } tabs[] = {{m_feature1 ? static_cast<QWidget*>(m_feature1) : m_feature1Slot, "Feature1"},
                {m_feature2 ? static_cast<QWidget*>(m_feature2) : m_feature2Slot, "Feature2"},
                {m_record ? static_cast<QWidget*>(m_record) : m_recordSlot, "Record"},
                {m_setting ? static_cast<QWidget*>(m_setting) : m_settingSlot, "Setting"}};
    for (const auto& tab : tabs) {
        if (!tab.page)
            continue;
        m_ui->tvwMain->setTabText(m_ui->tvwMain->indexOf(tab.page), getLanguageText(QLatin1String(tab.key)));
        if (m_feature2 && tab.page == m_feature2)
            m_feature2->retranslate();
        else if (tab.page == m_setting || tab.page == m_settingSlot)
            toSetting([](CSettingView* page) { page->retranslate(); });
    }
    m_ui->lblDevices->setText(getLanguageText(QStringLiteral("Device")));
    m_ui->btnActivate->setText(getLanguageText(m_activateKey));
    m_ui->lblPreviewIdle->setText(getLanguageText(QStringLiteral("PreviewIdle")));
    showDeviceNotice();
}

void CContentView::onTabChange(int index)
{
    if (index == TabFeature2 && ensureFeature2())
        m_feature2->refreshPages();
    else if (index == TabRecord)
        ensureRecord();
    else if (index == TabSetting)
        ensureSetting();
}

void CContentView::updateOSD(bool noDevice, const AArray& osd)
{
    ensureFeature1()->updateOSD(noDevice, osd);
    const bool wasEnabled = m_ui->cbxDevices->isEnabled();
    m_ui->cbxDevices->setEnabled(!noDevice);
    // Keyboard work starts at the device list: while it was disabled, showing the window gave
    // the focus to the tab strip instead.
    QWidget* focus = window()->focusWidget();
    if (!wasEnabled && !noDevice && (!focus || focus == m_ui->tvwMain->findChild<QTabBar*>()))
        m_ui->cbxDevices->setFocus(Qt::OtherFocusReason);
}

void CContentView::showMessage(const QString& text)
{
    CDialogMsgView::showMessage(m_services, text, this);
}

void CContentView::setDeviceList(const AArray& devices, int current)
{
    // The list follows what is connected: it is filled anew each time, and neither the filling
    // nor showing the current device is a choice of the user.
    const QSignalBlocker quiet(m_ui->cbxDevices);
    m_devices.clear();
    m_ui->cbxDevices->clear();
    int chosen = -1;
    for (int i = 0; i < devices.listSize(); ++i) {
        const AArray::Value cell = devices.get(i);
        const AArray* entry = cell.array();
        if (!entry || !hasKey("usb-name", *entry))
            continue;
        m_ui->cbxDevices->addItem(entry->get("usb-name").toQString());
        m_devices.insert(m_ui->cbxDevices->count() - 1, *entry);
        if (i == current)
            chosen = m_ui->cbxDevices->count() - 1;
    }
    m_ui->cbxDevices->setCurrentIndex(chosen);
}

void CContentView::setDeviceNotice(const QString& key, const QString& argument)
{
    m_noticeKey = key;
    m_noticeArgument = argument;
    showDeviceNotice();
}

void CContentView::showDeviceNotice()
{
    QString text;
    if (!m_noticeKey.isEmpty()) {
        text = getLanguageText(m_noticeKey);
        if (text.contains(QLatin1String("%1")))
            text = text.arg(m_noticeArgument);
    }
    m_ui->lblMessage->setText(text);
    // The device the notice is about stays named, greyed, in the combo that no longer lists it.
    m_ui->cbxDevices->setPlaceholderText(m_noticeKey.isEmpty() ? QString() : m_noticeArgument);
}

void CContentView::onCbxDeviceIndexChanged(int index)
{
    const auto found = m_devices.constFind(index);
    if (found == m_devices.constEnd())
        return;
    emit deviceChosen(toJson(found.value()));
}

void CContentView::resetScenes(bool all, const QString& mode)
{
    if (ensureFeature2())
        m_feature2->resetPages(all, mode);
}

AArray CContentView::parseDevicePath(const QString& devicePath) const
{
    if (!m_camera)
        return CUsbDeviceTree::parseDevicePath(devicePath, CUsbDeviceTree::defaultSysfsRoot());
    return m_camera->parseDevicePath(devicePath);
}

// The old source is released before the new one takes its place, so two back ends do not hold a
// camera at once. A null source is accepted: startPreview and the activate button check for it.
void CContentView::setCameraSource(CCameraSource* source)
{
    if (m_camera)
        m_camera->releaseCamera();
    m_camera.reset(source);
}

bool CContentView::loadCameraModule()
{
    if (m_camera || m_moduleState == ModuleState::Done)
        return false;
    if (m_moduleState == ModuleState::Loading)
        return true;
    m_moduleState = ModuleState::Loading;
    const QString dir = m_services ? m_services->appPath(PATH_FRAMEWORKS_DIR) : QString();
    m_cameraModule =
        std::make_unique<CCameraModule>(QDir(dir).filePath(QLatin1String(CCameraModule::FileName)));
    m_cameraModule->load(this, [this](TessaroCameraBackendFactory factory, const QString& error) {
        onCameraModuleLoaded(factory, error);
    });
    return true;
}

void CContentView::onCameraModuleLoaded(TessaroCameraBackendFactory factory, const QString& error)
{
    m_moduleState = ModuleState::Done;
    // A camera source given meanwhile (by a test) stays.
    if (!m_camera) {
        if (ICameraBackend* backend = factory ? factory() : nullptr) {
            QWidget* viewfinder = backend->createViewfinder(m_viewfinder->parentWidget());
            delete m_ui->verticalLayout_5->replaceWidget(m_viewfinder, viewfinder);
            viewfinder->setVisible(m_viewfinder->isVisibleTo(m_viewfinder->parentWidget()));
            delete m_viewfinder;
            m_viewfinder = viewfinder;
            m_camera = std::make_unique<CBackendCameraSource>(backend);
        } else {
            qWarning(
                "The camera preview is not available: %s",
                qPrintable(error.isEmpty() ? QStringLiteral("the camera module made no back end") : error));
        }
    }
    if (m_previewPending) {
        m_previewPending = false;
        startPreview(m_pendingDevice);
    }
}

void CContentView::startPreview(const AArray& device)
{
    if ((!m_drawn && isVisible()) || loadCameraModule()) {
        m_pendingDevice = device;
        m_previewPending = true;
        return;
    }
    const bool running = m_camera && m_camera->startPreview(device, m_viewfinder);
    // The caption under the idle picture says how to start a preview; a picture replaces both.
    m_ui->lblPreviewIdle->setVisible(!running);
    if (!running)
        return;
    m_ui->btnActivate->setEnabled(true);
    m_activateKey = QStringLiteral("Deactivate");
    m_ui->btnActivate->setText(getLanguageText(m_activateKey));
}

void CContentView::onActivateDevice()
{
    if (m_activateKey == QLatin1String("Activate")) {
        m_activateKey = QStringLiteral("Deactivate");
        startPreview(m_services ? m_services->currentDevice() : AArray());
    } else {
        m_activateKey = QStringLiteral("Activate");
        if (m_camera)
            m_camera->stopPreview();
        m_ui->lblPreviewIdle->show();
    }
    m_ui->btnActivate->setText(getLanguageText(m_activateKey));
}

void CContentView::setDeviceChoiceEnabled(bool enabled)
{
    m_ui->cbxDevices->setEnabled(enabled);
}
