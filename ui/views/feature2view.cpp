#include "ui/views/feature2view.h"

#include "core/apppaths.h"
#include "ui/kit/button.h"
#include "ui/kit/widget.h"
#include "ui/views/buildingview.h"
#include "ui/views/dlgview.h"
#include "ui/views/faceview.h"
#include "ui/views/idevicecommands.h"
#include "ui/views/idevicesession.h"
#include "ui/views/iviewservices.h"
#include "ui/views/overallview.h"
#include "ui/views/scenepage.h"
#include "ui/views/skyview.h"
#include "ui/views/treeview.h"

#include "ui_feature2view.h"

#include <QDir>
#include <QIcon>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// These must equal the keys CDlgView writes into its result, because choosePresets refuses a
// result that lacks one. The position is the preset's number on the device.
const char* const PresetKeys[SDK_PRESET_COUNT] = {"Customize1", "Customize2", "Customize3"};

// Tree cells as numbers; a nested tree counts as 0 rather than throwing.
int intOf(const AArray& tree, const char* key)
{
    const AArray::Value cell = tree.get(key);
    return cell.isArray() ? 0 : cell.toInt();
}

bool boolOf(const AArray& tree, const char* key)
{
    const AArray::Value cell = tree.get(key);
    return !cell.isArray() && cell.toBool();
}

// Where a scene's four bytes start in the group record, after two leading bytes: scene 0 at 2,
// scene 3 at 14. It must agree with the layout of SqeCustomerGroupSetting.
int entryOffset(int scene)
{
    return 2 + 4 * scene;
}

bool isScene(int id)
{
    return id >= SCENE_OVERALL && id < SCENE_COUNT;
}

} // namespace

CFeature2View::CFeature2View(IViewServices* services, QWidget* parent)
    : QWidget(parent, Qt::WindowFlags()), m_ui(new Ui_CFeature2View), m_services(services)
{
    m_ui->setupUi(this);
    initView();
}

CFeature2View::~CFeature2View()
{
    // The map goes first, as its pointers are about to dangle. takeAt hands over the item, which
    // does not own its widget, so both are deleted.
    m_pages.clear();
    if (QLayout* layout = m_ui->wgtAdjust->layout()) {
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    delete m_ui;
}

void CFeature2View::initView()
{
    m_ui->wgtMain->setClasses(QStringLiteral("background-color view"));
    m_ui->btnOverAll->setClasses(QStringLiteral("btn-icon overall btn-focus"));
    m_ui->btnOverAll->setIcon(
        QIcon(QDir::cleanPath(CAppPaths::getPath(PATH_CSS_DIR) + QLatin1String("/image/overAll.png"))));
    m_ui->btnOverAll->setIconSize(QSize(80, 80));

    m_ui->btnSky->setClasses(QStringLiteral("btn-icon sky"));
    m_ui->btnBuilding->setClasses(QStringLiteral("btn-icon building"));
    m_ui->btnTree->setClasses(QStringLiteral("btn-icon tree"));
    m_ui->btnFace->setClasses(QStringLiteral("btn-icon face"));
    const struct
    {
        CButton* button;
        const char* classes;
        const char* key;
    } operations[] = {{m_ui->btnSave, "btn-icon save", "Save"},
                      {m_ui->btnLoad, "btn-icon load", "Load"},
                      {m_ui->btnDelete, "btn-icon delete", "Delete"},
                      {m_ui->btnReset, "btn-icon reset", "Reset"}};
    for (const auto& op : operations) {
        op.button->setClasses(QLatin1String(op.classes));
        op.button->setToolTip(getLanguageText(QLatin1String(op.key)));
    }

    // The layout goes on its widget first, so the pages are its children before one is made
    // visible: shown without a parent, a page would open as a window of its own.
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_ui->wgtAdjust->setLayout(layout);
    const QList<QPair<CButton*, CModifyView*>> pages = {
        {m_ui->btnOverAll, new COverAllView},   {m_ui->btnSky, new CSkyView},
        {m_ui->btnBuilding, new CBuildingView}, {m_ui->btnTree, new CTreeView},
        {m_ui->btnFace, new CFaceView},
    };
    for (const auto& entry : pages) {
        entry.second->setServices(m_services);
        layout->addWidget(entry.second);
        entry.second->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        entry.second->setVisible(entry.first == m_ui->btnOverAll);
        m_pages.insert(entry.first, entry.second);
        connect(entry.first, SIGNAL(clicked(bool)), this, SLOT(onViewChanged()));
        if (auto* scene = qobject_cast<CScenePage*>(entry.second))
            connect(scene, &CScenePage::deviceCommandFailed, this, &CFeature2View::deviceCommandFailed);
    }
    // Tab in reading order: the scene buttons, the shown page's sliders, then the operations.
    QWidget* previous = m_ui->btnFace;
    for (const auto& entry : pages) {
        for (QSlider* slider : entry.second->findChildren<QSlider*>()) {
            QWidget::setTabOrder(previous, slider);
            previous = slider;
        }
    }
    QWidget::setTabOrder(previous, m_ui->btnSave);
    for (int code = OperationSave; code <= OperationReset; ++code) {
        operations[code].button->setTag(code);
        connect(operations[code].button, SIGNAL(clicked(bool)), this, SLOT(onDlgView()));
    }
}

QString CFeature2View::getLanguageText(const QString& key) const
{
    return m_services ? m_services->translate(key) : key;
}

// Puts a function in place of the preset dialog. An empty one brings CDlgView::showDialog back.
void CFeature2View::setChooser(const Chooser& chooser)
{
    m_chooser = chooser;
}

// Shows the sender's page, hides the others and moves the "btn-focus" class along. The replace
// removes each occurrence, so a button loses its mark even if the class was appended more than
// once.
void CFeature2View::onViewChanged()
{
    auto* from = qobject_cast<CButton*>(sender());
    if (!from)
        return;
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        CButton* button = it.key();
        it.value()->setVisible(button == from);
        const QString classes = button->classes();
        button->setClasses(button == from ? classes + QLatin1String(" btn-focus")
                                          : QString(classes).replace(QLatin1String("btn-focus"), QString()));
    }
}

void CFeature2View::refreshPages()
{
    for (CModifyView* page : qAsConst(m_pages))
        page->refreshView();
}

// Without all, a page is reset if its button's object name contains mode in any case: "sky" or
// "Sky" finds btnSky.
void CFeature2View::resetPages(bool all, const QString& mode)
{
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        if (all || it.key()->objectName().indexOf(mode, 0, Qt::CaseInsensitive) != -1)
            it.value()->resetSetting();
    }
}

void CFeature2View::retranslate()
{
    m_ui->btnSave->setToolTip(getLanguageText(QStringLiteral("Save")));
    m_ui->btnLoad->setToolTip(getLanguageText(QStringLiteral("Load")));
    m_ui->btnDelete->setToolTip(getLanguageText(QStringLiteral("Delete")));
    m_ui->btnReset->setToolTip(getLanguageText(QStringLiteral("Reset")));
    for (CModifyView* page : qAsConst(m_pages))
        page->retranslate();
}

// The buffer must be a whole SqeCustomerGroupSetting, as each page writes at its scene's offset in
// it. A button whose tag is no scene is left out, which keeps the writes inside the scene entries.
void CFeature2View::fillGroupSetting(char* record)
{
    if (!record)
        return;
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        const int scene = it.key()->tag();
        if (isScene(scene))
            it.value()->fillSetting(record + entryOffset(scene));
    }
}

void CFeature2View::applyGroupSetting(SqeCustomerGroupSetting record)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        const int scene = it.key()->tag();
        if (!isScene(scene))
            continue;
        const unsigned char* entry = bytes + entryOffset(scene);
        // Put together byte by byte, lowest first, so the bytes 1, 2, 3, 4 give 0x04030201 on any
        // host. Entries start at offset 2, where a direct 32-bit read could be misaligned. The
        // widening to quint32 keeps the shift by 24 out of the sign bit of an int.
        const quint32 packed =
            quint32(entry[0]) | quint32(entry[1]) << 8 | quint32(entry[2]) << 16 | quint32(entry[3]) << 24;
        it.value()->setSetting(static_cast<int>(packed));
    }
}

QList<SqeCustomerBaseSetting> CFeature2View::baseSettings()
{
    QList<SqeCustomerBaseSetting> settings;
    for (CModifyView* page : qAsConst(m_pages))
        settings << page->baseSetting();
    // The device gets its scenes in their own order, whatever the pages' order in memory.
    std::stable_sort(
        settings.begin(), settings.end(),
        [](const SqeCustomerBaseSetting& a, const SqeCustomerBaseSetting& b) { return a.scene < b.scene; });
    return settings;
}

// Zeroed first, so bytes the pages do not write have a defined value.
SqeCustomerGroupSetting CFeature2View::recordOfPages()
{
    SqeCustomerGroupSetting record;
    std::memset(&record, 0, sizeof record);
    fillGroupSetting(reinterpret_cast<char*>(&record));
    return record;
}

void CFeature2View::onDlgView()
{
    auto* from = qobject_cast<CButton*>(sender());
    if (!from || m_presetAction || !m_services)
        return;
    // Without a device there is nothing to ask or to write: no chooser, and no reading of an
    // empty entry.
    if (!hasKey("usb-serialNum", m_services->currentDevice())) {
        emit noticeRequested(getLanguageText(QStringLiteral("NoDevice")));
        return;
    }
    const int operation = from->tag();
    beginPresetAction();
    if (operation == OperationReset) {
        resetToActivePreset();
        return;
    }
    const QString okText = getLanguageText(from->toolTip());
    submitStep(
        QStringLiteral("getCustomizeLevel"),
        [](IDeviceSession& device, DeviceCommandResult& result) { device.getCustomizeLevel(&result.levels); },
        [this, okText, operation](const DeviceCommandResult& result) {
            bool chosen[SDK_PRESET_COUNT] = {};
            if (!choosePresets(okText, operation, result.levels, chosen)) {
                endPresetAction();
                return;
            }
            runOperation(operation, chosen);
        },
        false);
}

void CFeature2View::beginPresetAction()
{
    m_presetAction = true;
    for (CButton* button : {m_ui->btnSave, m_ui->btnLoad, m_ui->btnDelete, m_ui->btnReset})
        button->setEnabled(false);
}

void CFeature2View::endPresetAction()
{
    m_presetAction = false;
    for (CButton* button : {m_ui->btnSave, m_ui->btnLoad, m_ui->btnDelete, m_ui->btnReset})
        button->setEnabled(true);
}

void CFeature2View::submitStep(const QString& action,
                               const std::function<void(IDeviceSession&, DeviceCommandResult&)>& job,
                               const std::function<void(const DeviceCommandResult&)>& done, bool last)
{
    m_services->deviceCommands()->submit(action, job, this,
                                         [this, action, done, last](const DeviceCommandResult& result) {
                                             if (!result.ok())
                                                 emit deviceCommandFailed(action, result.status);
                                             if (done)
                                                 done(result);
                                             if (last)
                                                 endPresetAction();
                                         });
}

void CFeature2View::runOperation(int operation, const bool chosen[SDK_PRESET_COUNT])
{
    switch (operation) {
    case OperationSave:
        if (std::none_of(chosen, chosen + SDK_PRESET_COUNT, [](bool b) { return b; })) {
            emit noticeRequested(getLanguageText(QStringLiteral("NothingSaved")));
            endPresetAction();
            return;
        }
        savePresets(chosen);
        break;
    case OperationLoad:
        loadPresets(chosen);
        break;
    case OperationDelete:
        deletePresets(chosen);
        break;
    default:
        endPresetAction();
        break;
    }
}

bool CFeature2View::choosePresets(const QString& okText, int operation, const AArray& stored,
                                  bool chosen[SDK_PRESET_COUNT])
{
    AArray cfg;
    cfg["type"] = operation;
    for (const char* key : PresetKeys)
        cfg[key] = boolOf(stored, key);

    const AArray result =
        m_chooser ? m_chooser(okText, cfg, this) : CDlgView::showDialog(m_services, okText, cfg, this);
    if (result.isEmpty() || !result.hasKey("type") || intOf(result, "type") != operation)
        return false;
    for (const char* key : PresetKeys) {
        if (!result.hasKey(key))
            return false;
    }
    for (int k = 0; k < SDK_PRESET_COUNT; ++k)
        chosen[k] = boolOf(result, PresetKeys[k]);
    return true;
}

void CFeature2View::savePresets(const bool chosen[SDK_PRESET_COUNT])
{
    const AArray info = m_services->deviceInfo();
    if (!info.hasKey("videoOn")) {
        endPresetAction();
        return;
    }
    const bool videoOn = boolOf(info, "videoOn");
    SqeCustomerGroupSetting record;
    std::memset(&record, 0, sizeof record);
    // The Overall level names the side: the Video level, or the Game level marked with the flag.
    record.scenes[SCENE_OVERALL].level =
        static_cast<uint8_t>(videoOn ? intOf(info, "videoLevel") : intOf(info, "gameLevel") + OSD_GAME_FLAG);
    record.scenes[SCENE_SKY].level = static_cast<uint8_t>(intOf(info, "skyLevel"));
    record.scenes[SCENE_TREE].level = static_cast<uint8_t>(intOf(info, "treeLevel"));
    record.scenes[SCENE_BUILDING].level = static_cast<uint8_t>(intOf(info, "buildingLevel"));
    record.scenes[SCENE_FACE].level = static_cast<uint8_t>(intOf(info, "faceLevel"));
    fillGroupSetting(reinterpret_cast<char*>(&record));

    std::array<bool, SDK_PRESET_COUNT> picked{};
    std::copy(chosen, chosen + SDK_PRESET_COUNT, picked.begin());
    submitStep(
        QStringLiteral("savePresets"),
        [record, picked](IDeviceSession& device, DeviceCommandResult&) {
            SqeCustomerGroupSetting preset = record;
            for (int k = 0; k < SDK_PRESET_COUNT; ++k) {
                if (!picked[k])
                    continue;
                preset.preset = static_cast<uint8_t>(k);
                preset.control = 1;
                device.setSqeCustomerGroupSetting(preset);
                device.setOSDMode(static_cast<unsigned char>(OSD_MODE_CUSTOMIZE1 + k));
                device.setOSDModeLevel(static_cast<unsigned char>(OSD_MODE_CUSTOMIZE1 + k), 1);
            }
        },
        nullptr, true);
}

void CFeature2View::loadPresets(const bool chosen[SDK_PRESET_COUNT])
{
    std::array<bool, SDK_PRESET_COUNT> picked{};
    std::copy(chosen, chosen + SDK_PRESET_COUNT, picked.begin());
    if (std::none_of(picked.begin(), picked.end(), [](bool b) { return b; })) {
        endPresetAction();
        return;
    }
    const SqeCustomerGroupSetting pages = recordOfPages();
    submitStep(
        QStringLiteral("loadPresets"),
        [pages, picked](IDeviceSession& device, DeviceCommandResult& result) {
            result.group = pages;
            for (int k = 0; k < SDK_PRESET_COUNT; ++k) {
                if (!picked[k])
                    continue;
                device.setOSDMode(static_cast<unsigned char>(OSD_MODE_CUSTOMIZE1 + k));
                result.group.preset = static_cast<uint8_t>(k);
                result.group.control = 1;
                device.getSqeCustomerGroupSetting(&result.group);
            }
        },
        [this](const DeviceCommandResult& result) {
            applyGroupSetting(result.group);
            refreshPages();
        },
        true);
}

void CFeature2View::deletePresets(const bool chosen[SDK_PRESET_COUNT])
{
    std::array<bool, SDK_PRESET_COUNT> picked{};
    std::copy(chosen, chosen + SDK_PRESET_COUNT, picked.begin());
    submitStep(
        QStringLiteral("deletePresets"),
        [picked](IDeviceSession& device, DeviceCommandResult&) {
            SqeCustomerGroupSetting record;
            std::memset(&record, 0, sizeof record);
            for (int k = 0; k < SDK_PRESET_COUNT; ++k) {
                if (!picked[k])
                    continue;
                record.preset = static_cast<uint8_t>(k);
                record.control = 0;
                device.setSqeCustomerGroupSetting(record);
                device.setOSDModeLevel(static_cast<unsigned char>(OSD_MODE_CUSTOMIZE1 + k), 0);
                device.setOSDMode(OSD_MODE_VIDEO);
            }
        },
        nullptr, true);
}

void CFeature2View::resetToActivePreset()
{
    // The pages are set from the active preset on the GUI thread, between the read and the replay.
    const SqeCustomerGroupSetting pages = recordOfPages();
    submitStep(
        QStringLiteral("resetToActivePreset"),
        [pages](IDeviceSession& device, DeviceCommandResult& result) {
            result.mode = OSD_MODE_VIDEO;
            device.getOSDMode(&result.mode);
            if (result.mode >= OSD_MODE_CUSTOMIZE1 && result.mode <= OSD_MODE_CUSTOMIZE3) {
                result.group = pages;
                result.group.preset = static_cast<uint8_t>(result.mode - OSD_MODE_CUSTOMIZE1);
                result.group.control = 1;
                device.getSqeCustomerGroupSetting(&result.group);
            }
        },
        [this](const DeviceCommandResult& result) {
            if (result.mode >= OSD_MODE_CUSTOMIZE1 && result.mode <= OSD_MODE_CUSTOMIZE3)
                applyGroupSetting(result.group);
            else
                resetPages(true, QString());
            refreshPages();
            replayPages();
        },
        false);
}

void CFeature2View::replayPages()
{
    const QList<SqeCustomerBaseSetting> settings = baseSettings();
    submitStep(
        QStringLiteral("resumePreview"),
        [settings](IDeviceSession& device, DeviceCommandResult&) { device.resumePreview(settings); }, nullptr,
        true);
}
