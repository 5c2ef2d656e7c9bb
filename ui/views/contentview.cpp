#include "ui/views/contentview.h"

#include "app/controller.h"
#include "support/aarrayjson.h"
#include "ui/views/dialogmsgview.h"
#include "ui/views/feature1view.h"
#include "ui/views/feature2view.h"
#include "ui/views/mainview.h"
#include "ui/views/qtcamerasource.h"
#include "ui/views/recordview.h"
#include "ui/views/settingview.h"
#include "ui_contentview.h"

#include <QCameraViewfinder>
#include <QSignalBlocker>
#include <QStackedWidget>

CContentView::CContentView(QWidget* parent)
    : QWidget(parent), m_ui(new Ui_CContentView), m_camera(std::make_unique<CQtCameraSource>())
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
    m_feature2 = nullptr;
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
    m_feature1 = new CFeature1View(stack);
    m_ui->tvwMain->addTab(m_feature1, QStringLiteral("Feature1"));
    m_feature2 = new CFeature2View(stack);
    m_ui->tvwMain->addTab(m_feature2, QStringLiteral("Feature2"));
    m_record = new CRecordView(stack);
    m_ui->tvwMain->addTab(m_record, QStringLiteral("Record"));
    m_setting = new CSettingView(stack);
    m_ui->tvwMain->addTab(m_setting, QStringLiteral("Setting"));

    m_viewfinder = new QCameraViewfinder(m_ui->verticalLayout_5->parentWidget());
    m_ui->verticalLayout_5->addWidget(m_viewfinder);
    m_ui->verticalLayout_5->setContentsMargins(0, 0, 0, 0);
    m_ui->verticalLayout_5->setSpacing(0);

    connect(m_ui->cbxDevices, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CContentView::onCbxDeviceIndexChanged);
    connect(m_ui->tvwMain, &QTabWidget::currentChanged, this, &CContentView::onTabChange);
    connect(m_ui->btnActivate, &QPushButton::clicked, this, &CContentView::onActivateDevice);
}

QString CContentView::getLanguageText(const QString& key) const
{
    return CController::instance()->translate(key);
}

void CContentView::addTab(const QString& label, QWidget* page)
{
    if (page)
        m_ui->tvwMain->addTab(page, label);
}

void CContentView::setAppVersions(const AArray& versions)
{
    if (m_setting)
        m_setting->setAppVersions(versions);
}

void CContentView::setLanguages(const AArray& names)
{
    if (m_setting)
        m_setting->setLanguages(names);
}

void CContentView::syncLanguage(bool load)
{
    if (m_setting)
        m_setting->syncLanguage(load);
}

void CContentView::setUpdateStatus(int status)
{
    if (m_setting)
        m_setting->setUpdateStatus(status);
}

void CContentView::setUpdateProgress(double percent)
{
    if (m_setting)
        m_setting->setUpdateProgress(percent);
}

void CContentView::retranslate()
{
    const struct
    {
        QWidget* page;
        const char* key;
    } tabs[] = {
        {m_feature1, "Feature1"}, {m_feature2, "Feature2"}, {m_record, "Record"}, {m_setting, "Setting"}};
    for (const auto& tab : tabs) {
        if (!tab.page)
            continue;
        m_ui->tvwMain->setTabText(m_ui->tvwMain->indexOf(tab.page), getLanguageText(QLatin1String(tab.key)));
        if (tab.page == m_feature2)
            m_feature2->retranslate();
        else if (tab.page == m_setting)
            m_setting->retranslate();
    }
    m_ui->lblDevices->setText(getLanguageText(QStringLiteral("Device")));
    m_ui->btnActivate->setText(getLanguageText(m_activateKey));
    showDeviceNotice();
}

void CContentView::onTabChange(int index)
{
    if (index == TabFeature2 && m_feature2)
        m_feature2->refreshPages();
}

void CContentView::updateOSD(bool noDevice, const AArray& osd)
{
    if (m_feature1)
        m_feature1->updateOSD(noDevice, osd);
    m_ui->cbxDevices->setEnabled(!noDevice);
}

void CContentView::showMessage(const QString& text)
{
    CDialogMsgView::showMessage(text, this);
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
    if (CMainView* mainView = CController::instance()->mainView())
        emit mainView->deviceChange(toJson(found.value()));
}

void CContentView::resetScenes(bool all, const QString& mode)
{
    if (m_feature2)
        m_feature2->resetPages(all, mode);
}

AArray CContentView::parseDevicePath(const QString& devicePath) const
{
    return m_camera->parseDevicePath(devicePath);
}

void CContentView::setCameraSource(CCameraSource* source)
{
    if (m_camera)
        m_camera->releaseCamera();
    m_camera.reset(source);
}

void CContentView::startPreview(const AArray& device)
{
    if (!m_camera || !m_camera->startPreview(device, m_viewfinder))
        return;
    m_ui->btnActivate->setEnabled(true);
    m_activateKey = QStringLiteral("Deactivate");
    m_ui->btnActivate->setText(getLanguageText(m_activateKey));
}

void CContentView::onActivateDevice()
{
    if (m_activateKey == QLatin1String("Activate")) {
        m_activateKey = QStringLiteral("Deactivate");
        startPreview(CController::instance()->currentDevice());
    } else {
        m_activateKey = QStringLiteral("Activate");
        if (m_camera)
            m_camera->stopPreview();
    }
    m_ui->btnActivate->setText(getLanguageText(m_activateKey));
}

void CContentView::setDeviceChoiceEnabled(bool enabled)
{
    m_ui->cbxDevices->setEnabled(enabled);
}
