#pragma once

// The content of the main window: the preview area, the device row and the tab strip with the
// OSD, picture-tuning, record and setting pages. It forwards the main view's calls to the pages,
// hands the view services to each page and dialog, and reports the user's choice of device as
// deviceChosen with the entry as JSON.

#include "support/aarray.h"
#include "ui/views/camerabackend.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class Ui_CContentView;
class CFeature1View;
class CFeature2View;
class CRecordView;
class CSettingView;
class CCameraModule;
class CCameraSource;
class IViewServices;

class CContentView : public QWidget
{
    Q_OBJECT

public:
    // Tab indexes, fixed.
    enum
    {
        TabFeature1 = 0,
        TabFeature2 = 1,
        TabRecord = 2,
        TabSetting = 3
    };

    explicit CContentView(IViewServices* services, QWidget* parent = nullptr);
    ~CContentView() override;

    QString getLanguageText(const QString& key) const;
    void addTab(const QString& label, QWidget* page);

    void setAppVersions(const AArray& versions);
    void setLanguages(const AArray& names);
    void syncLanguage(bool load);
    void setUpdateStatus(int status);
    void setUpdateProgress(double percent);
    // Why the update failed: a language key and the log line behind it (see CSettingView).
    void setUpdateFailure(const QString& reasonKey, const QString& detail);
    void retranslate();
    void updateOSD(bool noDevice, const AArray& osd);
    void showMessage(const QString& text);
    // Fills the device combo with the named entries and keeps copies of them; the entry at list
    // index current is shown as chosen (-1: none). Reports no device change.
    void setDeviceList(const AArray& devices, int current = 0);
    // The device row's message: the language text of key (%1 filled with argument), and argument
    // greyed in the device combo while nothing is chosen there; an empty key takes both away.
    void setDeviceNotice(const QString& key, const QString& argument = QString());
    QString deviceNoticeKey() const { return m_noticeKey; }
    void resetScenes(bool all, const QString& mode);
    // Starts the first camera that matches the device; with none, a previous device's camera is
    // released so its picture never shows under the new device's name.
    void startPreview(const AArray& device);
    // The device identity of a camera's device name, or the empty tree.
    AArray parseDevicePath(const QString& devicePath) const;
    // Replaces the camera back end (tests offer fake cameras); takes ownership. The camera
    // module is then not needed.
    void setCameraSource(CCameraSource* source);
    CCameraSource* cameraSource() const { return m_camera.get(); }
    // Makes the device row usable again without an OSD reading.
    void setDeviceChoiceEnabled(bool enabled);
    // A short text in the device row that goes by itself after NoticeMs; the window stays usable.
    void showNotice(const QString& text);
    static constexpr int NoticeMs = 6000;

    // Built when first needed; the program asks for it right after showing the window.
    CFeature1View* feature1View() const { return const_cast<CContentView*>(this)->ensureFeature1(); }
    // Built when first needed, at the latest right after the window's first frame.
    CFeature2View* feature2View() const { return const_cast<CContentView*>(this)->ensureFeature2(); }
    CRecordView* recordView() const { return const_cast<CContentView*>(this)->ensureRecord(); }
    // Built like the picture-tuning page; what it was told before it existed it is told then.
    CSettingView* settingView() const { return const_cast<CContentView*>(this)->ensureSetting(); }
    QString activateKey() const { return m_activateKey; }
    IViewServices* services() const { return m_services; }

signals:
    void deviceChosen(QString jsDeviceId);
    // The Setting page's language choice and Update click.
    void languageChange(QString lan);
    void btnUpdateAppClick();
    // The OSD page's request to reset the scene pages (see CFeature1View).
    void resetScenesRequested(bool all, const QString& mode);

public slots:
    void onCbxDeviceIndexChanged(int index);
    void onTabChange(int index);
    void onActivateDevice();
    // Tells the user that a device command did not reach the device.
    void onDeviceCommandFailed(const QString& action, int status);

private:
    void initView();
    CFeature1View* ensureFeature1();
    CFeature2View* ensureFeature2();
    CRecordView* ensureRecord();
    CSettingView* ensureSetting();
    // Puts page into the tab at index in place of its placeholder, which goes.
    void swapIn(int index, QWidget*& slot, QWidget* page);
    // Hands a call to the Setting page, or keeps it for the page until it is built.
    void toSetting(std::function<void(CSettingView*)> call);
    void showDeviceNotice();
    // Starts loading the camera module unless it is loaded or cannot be; true while it loads.
    bool loadCameraModule();
    void onCameraModuleLoaded(TessaroCameraBackendFactory factory, const QString& error);

    Ui_CContentView* m_ui;
    IViewServices* m_services;
    CFeature1View* m_feature1 = nullptr;
    CFeature2View* m_feature2 = nullptr;
    CRecordView* m_record = nullptr;
    CSettingView* m_setting = nullptr;
    QMap<int, AArray> m_devices;
    std::unique_ptr<CCameraSource> m_camera;
    // The camera module's viewfinder; until the module is loaded a plain widget, which looks the
    // same (a viewfinder without a camera draws nothing), holds its place.
    QWidget* m_viewfinder = nullptr;
    std::unique_ptr<CCameraModule> m_cameraModule;
    enum class ModuleState
    {
        NotLoaded,
        Loading,
        Done
    };
    ModuleState m_moduleState = ModuleState::NotLoaded;
    QString m_activateKey;
    QTimer* m_noticeTimer = nullptr;
    // Hold the tabs until their pages are built.
    QWidget* m_feature1Slot = nullptr;
    QWidget* m_feature2Slot = nullptr;
    QWidget* m_recordSlot = nullptr;
    QWidget* m_settingSlot = nullptr;
    // The calls the Setting page gets when it is built, in order.
    QList<std::function<void(CSettingView*)>> m_settingCalls;
    // Its language list until then: the names, the current one and whether a change of it is
    // reported (as the page's list does once filled).
    QStringList m_languages;
    int m_language = -1;
    bool m_languageReported = false;
    // Looking for cameras needs the camera module and loads the multimedia back end: a window
    // that has not drawn its first frame yet draws it first, the module is loaded, and the
    // preview asked for meanwhile starts right after.
    bool m_drawn = false;
    bool m_previewPending = false;
    AArray m_pendingDevice;
    QString m_noticeKey;
    QString m_noticeArgument;
};
