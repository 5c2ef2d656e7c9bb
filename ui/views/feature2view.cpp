#include "ui/views/feature2view.h"

#include "app/controller.h"
#include "core/localmodel.h"
#include "ui/kit/button.h"
#include "ui/kit/widget.h"
#include "ui/views/buildingview.h"
#include "ui/views/dlgview.h"
#include "ui/views/faceview.h"
#include "ui/views/overallview.h"
#include "ui/views/skyview.h"
#include "ui/views/treeview.h"

#include "ui_feature2view.h"

#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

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

int entryOffset(int scene)
{
    return 2 + 4 * scene;
}

bool isScene(int id)
{
    return id >= SCENE_OVERALL && id < SCENE_COUNT;
}

} // namespace

CFeature2View::CFeature2View(QWidget* parent) : QWidget(parent, Qt::WindowFlags()), m_ui(new Ui_CFeature2View)
{
    m_ui->setupUi(this);
    initView();
}

CFeature2View::~CFeature2View()
{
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
        QIcon(QDir::cleanPath(CController::getPath(PATH_CSS_DIR) + QLatin1String("/image/overAll.png"))));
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
        layout->addWidget(entry.second);
        entry.second->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        entry.second->setVisible(entry.first == m_ui->btnOverAll);
        m_pages.insert(entry.first, entry.second);
        connect(entry.first, SIGNAL(clicked(bool)), this, SLOT(onViewChanged()));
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
    return CController::instance()->translate(key);
}

void CFeature2View::setChooser(const Chooser& chooser)
{
    m_chooser = chooser;
}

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
    if (!from)
        return;
    const int operation = from->tag();
    if (operation == OperationReset) {
        resetToActivePreset();
        return;
    }
    bool chosen[SDK_PRESET_COUNT] = {};
    if (!choosePresets(from, operation, chosen))
        return;
    switch (operation) {
    case OperationSave:
        savePresets(chosen);
        break;
    case OperationLoad:
        loadPresets(chosen);
        break;
    case OperationDelete:
        deletePresets(chosen);
        break;
    default:
        break;
    }
}

bool CFeature2View::choosePresets(CButton* button, int operation, bool chosen[SDK_PRESET_COUNT])
{
    const QString okText = getLanguageText(button->toolTip());
    const AArray stored = CController::instance()->getCustomizeLevel();
    AArray cfg;
    cfg["type"] = operation;
    for (const char* key : PresetKeys)
        cfg[key] = boolOf(stored, key);

    const AArray result = m_chooser ? m_chooser(okText, cfg, this) : CDlgView::showDialog(okText, cfg, this);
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
    const AArray info = CController::instance()->localModel()->deviceInfo();
    if (!info.hasKey("videoOn"))
        return;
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

    CController* controller = CController::instance();
    for (int k = 0; k < SDK_PRESET_COUNT; ++k) {
        if (!chosen[k])
            continue;
        record.preset = static_cast<uint8_t>(k);
        record.control = 1;
        controller->setSqeCustomerGroupSetting(record);
        controller->setOSDMode(static_cast<unsigned char>(OSD_MODE_CUSTOMIZE1 + k));
        controller->setOSDModeLevel(static_cast<unsigned char>(OSD_MODE_CUSTOMIZE1 + k), 1);
    }
}

void CFeature2View::loadPresets(const bool chosen[SDK_PRESET_COUNT])
{
    CController* controller = CController::instance();
    SqeCustomerGroupSetting record = recordOfPages();
    bool any = false;
    for (int k = 0; k < SDK_PRESET_COUNT; ++k) {
        if (!chosen[k])
            continue;
        controller->setOSDMode(static_cast<unsigned char>(OSD_MODE_CUSTOMIZE1 + k));
        record.preset = static_cast<uint8_t>(k);
        record.control = 1;
        controller->getSqeCustomerGroupSetting(&record);
        any = true;
    }
    if (!any)
        return;
    applyGroupSetting(record);
    refreshPages();
}

void CFeature2View::deletePresets(const bool chosen[SDK_PRESET_COUNT])
{
    CController* controller = CController::instance();
    SqeCustomerGroupSetting record;
    std::memset(&record, 0, sizeof record);
    for (int k = 0; k < SDK_PRESET_COUNT; ++k) {
        if (!chosen[k])
            continue;
        record.preset = static_cast<uint8_t>(k);
        record.control = 0;
        controller->setSqeCustomerGroupSetting(record);
        controller->setOSDModeLevel(static_cast<unsigned char>(OSD_MODE_CUSTOMIZE1 + k), 0);
        controller->setOSDMode(OSD_MODE_VIDEO);
    }
}

void CFeature2View::resetToActivePreset()
{
    CController* controller = CController::instance();
    unsigned char mode = OSD_MODE_VIDEO;
    controller->getOSDMode(&mode);
    if (mode >= OSD_MODE_CUSTOMIZE1 && mode <= OSD_MODE_CUSTOMIZE3) {
        SqeCustomerGroupSetting record = recordOfPages();
        record.preset = static_cast<uint8_t>(mode - OSD_MODE_CUSTOMIZE1);
        record.control = 1;
        controller->getSqeCustomerGroupSetting(&record);
        applyGroupSetting(record);
    } else {
        resetPages(true, QString());
    }
    refreshPages();
    QCoreApplication::processEvents();
    controller->resumePreview(baseSettings());
}
