#pragma once

// The Setting page: the interface languages, the current and the new version with the Update
// button, the update's progress bar and its success or failure icon with the failure's reason. The user's
// language choice and Update click leave the page as its signals, which the main view facade passes on as its
// own.
//
// Threading: GUI thread only; the controller drives it from its slots.

#include "support/aarray.h"

#include <QString>
#include <QWidget>

class Ui_CSettingView;
class IViewServices;

class CSettingView : public QWidget
{
    Q_OBJECT

public:
    explicit CSettingView(IViewServices* services, QWidget* parent = nullptr);
    ~CSettingView() override;

    // Appends the names to the language list, then reports changes of its current text.
    void setLanguages(const AArray& names);
    // true: selects the saved language; false: saves the selected one.
    void syncLanguage(bool load);
    // {"local", "server"}: shows both versions and offers Update when the server's is newer.
    // With "error" (a language key, such as "Update_Server_Unreachable") the server's version is
    // unknown: a dash in its place, the reason where a failure's reason goes (the log line
    // "detail" as the tool tip of both), and Update stays disabled.
    void setAppVersions(const AArray& versions);
    void updateVersionState();
    void retranslate();
    void setUpdateStatus(int status);
    void setUpdateProgress(double percent);
    // Why the update failed, shown beside the failure icon from the next (or the current)
    // UPDATE_STATUS_FAILED until the next start: the key's text in the current language, or the
    // detail where the language has no such key; the detail is the tool tip.
    void setUpdateFailure(const QString& reasonKey, const QString& detail);
    QString getLanguageText(const QString& key) const;

    // Whether offered is newer than current by CVersionRule, the download worker's rule too.
    static bool isNewerVersion(const QString& current, const QString& offered);

signals:
    void languageChange(QString lan);
    void btnUpdateAppClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void onCbxLanguageIndexChanged(QString lan);
    void onUpdateAppClicked();

private:
    void initView();
    // The key's text, or the fallback when the current language has none.
    QString reasonText(const QString& key, const QString& fallback) const;
    // Beside the failure icon: the failure's reason, else why the server's version is unknown.
    void showReason();
    // Puts the reason's text on the line of "Current Version" (it lies in another grid).
    void alignReason();

    Ui_CSettingView* m_ui;
    bool m_failed = false;
    QString m_failureKey;
    QString m_failureDetail;
    QString m_serverErrorKey;
    QString m_serverErrorDetail;
    IViewServices* m_services;
};
