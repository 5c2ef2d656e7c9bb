#pragma once

// The picture-tuning page: the Overall button and four scene buttons choose which scene page
// fills the adjustment area; Save, Load and Delete work on the device's customer presets through
// the preset chooser, Reset reloads the pages from the active preset (or sets them neutral) and
// replays them to the device.
//
// Threading: GUI thread only. Each device access of a user action is one device command job: the
// preset query before the chooser, then Save, Load or Delete with all their reads and writes;
// Reset reads the active preset in one job and replays the pages in a second. The preset buttons
// stay disabled from the click until the action's last result is back. The chooser runs a nested
// modal event loop.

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
class IDeviceSession;
class IViewServices;
struct DeviceCommandResult;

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

    explicit CFeature2View(IViewServices* services, QWidget* parent = nullptr);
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
    // True from a preset button's click until its action has ended.
    bool isPresetActionRunning() const { return m_presetAction; }

signals:
    // A device command job of this page or of a scene page did not reach the device (a
    // DeviceCommandResult status).
    void deviceCommandFailed(const QString& action, int status);
    // A text for the user, already translated (no device, nothing saved).
    void noticeRequested(const QString& text);

public slots:
    void onViewChanged();
    void onDlgView();

private:
    void initView();
    // The chooser step of Save, Load and Delete on the stored-preset flags; false when the
    // operation ends there.
    bool choosePresets(const QString& okText, int operation, const AArray& stored,
                       bool chosen[SDK_PRESET_COUNT]);
    void runOperation(int operation, const bool chosen[SDK_PRESET_COUNT]);
    void savePresets(const bool chosen[SDK_PRESET_COUNT]);
    void loadPresets(const bool chosen[SDK_PRESET_COUNT]);
    void deletePresets(const bool chosen[SDK_PRESET_COUNT]);
    void resetToActivePreset();
    void replayPages();
    // Submits a job of the running preset action; its end (with a failure reported) when last.
    void submitStep(const QString& action,
                    const std::function<void(IDeviceSession&, DeviceCommandResult&)>& job,
                    const std::function<void(const DeviceCommandResult&)>& done, bool last);
    void beginPresetAction();
    void endPresetAction();
    // A record whose scene entries hold the pages' settings, so a read that fails changes nothing.
    SqeCustomerGroupSetting recordOfPages();

    Ui_CFeature2View* m_ui;
    IViewServices* m_services;
    QMap<CButton*, CModifyView*> m_pages;
    Chooser m_chooser;
    bool m_presetAction = false;
};
