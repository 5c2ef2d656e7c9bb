#pragma once

// The picture-tuning page: the Overall button and four scene buttons choose which scene page
// fills the adjustment area; Save, Load and Delete work on the device's customer presets through
// the preset chooser, Reset reloads the pages from the active preset (or sets them neutral) and
// replays them to the device.
//
// Threading: GUI thread only. Every device access is one of the controller's synchronous
// commands, run from this page's slots; the chooser runs a nested modal event loop.

#include "device/sdkapi.h"
#include "support/aarray.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>

class Ui_CFeature2View;
class CButton;
class CModifyView;

class CFeature2View : public QWidget
{
    Q_OBJECT

public:
    // Operation codes: the operation buttons' tags and, for 0 to 2, the chooser's "type".
    enum
    {
        OperationSave = 0,
        OperationLoad = 1,
        OperationDelete = 2,
        OperationReset = 3
    };

    // Shows the preset chooser and returns its result: empty unless the user pressed OK.
    using Chooser = std::function<AArray(const QString& okText, const AArray& cfg, QWidget* parent)>;

    explicit CFeature2View(QWidget* parent = nullptr);
    ~CFeature2View() override;

    void refreshPages();
    // Neutral settings on every page (all), or on the pages whose scene button's name contains
    // mode in any case; nothing is redrawn until refreshPages.
    void resetPages(bool all, const QString& mode);
    void retranslate();
    // The pages' settings into a preset record (22 bytes), and a preset record into the pages.
    void fillGroupSetting(char* record);
    void applyGroupSetting(SqeCustomerGroupSetting record);
    // Every page's base setting, in scene-id order.
    QList<SqeCustomerBaseSetting> baseSettings();
    QString getLanguageText(const QString& key) const;

    // The modal CDlgView::showDialog unless replaced; an empty chooser restores it.
    void setChooser(const Chooser& chooser);

public slots:
    void onViewChanged();
    void onDlgView();

private:
    void initView();
    // The chooser step of Save, Load and Delete; false when the operation ends there.
    bool choosePresets(CButton* button, int operation, bool chosen[SDK_PRESET_COUNT]);
    void savePresets(const bool chosen[SDK_PRESET_COUNT]);
    void loadPresets(const bool chosen[SDK_PRESET_COUNT]);
    void deletePresets(const bool chosen[SDK_PRESET_COUNT]);
    void resetToActivePreset();
    // A record whose scene entries hold the pages' settings, so a read that fails changes nothing.
    SqeCustomerGroupSetting recordOfPages();

    Ui_CFeature2View* m_ui;
    QMap<CButton*, CModifyView*> m_pages;
    Chooser m_chooser;
};
