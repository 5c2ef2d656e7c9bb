#pragma once

// The facade between the controller and the views. The controller drives the views only through
// these operations; the views raise the user's intents only as these signals, which the
// controller connects queued. A child of the main window, whose content it builds.

#include <QObject>
#include <QPointer>
#include <QString>

class AArray;
class CContentView;
class CWindow;
class IViewServices;

class CMainView : public QObject
{
    Q_OBJECT

public:
    // services: what the views may ask of the application, handed to every page and dialog.
    CMainView(IViewServices* services, QObject* parent);
    ~CMainView() override;

    CWindow* mainWindow() const;
    CContentView* contentView() const;
    // Builds the page the window shows first (else built when first needed); the program calls
    // it right after showing the window, so that the page is made while the window is mapped.
    void buildFirstPage();

    void updateRunState(int state, int type, const AArray& params);
    void setAppVersions(const AArray& versions);
    void setLanguages(const AArray& names);
    void syncLanguage(bool load);
    void setUpdateStatus(int status);
    void setUpdateProgress(double percent);
    // Why the update failed: a language key and the log line behind it (see CSettingView).
    void setUpdateFailure(const QString& reasonKey, const QString& detail);
    void retranslate();
    void updateOSD(bool noDevice, const AArray& osd);
    // Modal; returns when the user has closed the message.
    void showMessage(const QString& text);
    // Fills the device combo anew; the entry at list index current is shown as chosen (-1:
    // none), without a device change.
    void setDeviceList(const AArray& devices, int current = 0);
    // A text about the devices in the window (a language key, %1 filled with argument); an
    // empty key takes it away.
    void setDeviceNotice(const QString& key, const QString& argument = QString());
    void resetScenes(bool all, const QString& mode);
    void startPreview(const AArray& device);
    // Lets the user pick another device when the chosen one cannot be read.
    void setDeviceChoiceEnabled(bool enabled);

signals:
    void btnRefreshClick();
    void languageChange(QString lan);
    void btnUpdateAppClick();
    void deviceChange(QString jsDeviceId);

private:
    void initView(IViewServices* services);

    QPointer<CContentView> m_contentView;
};
