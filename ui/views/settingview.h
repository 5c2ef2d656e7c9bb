#pragma once

// The Setting page: the interface languages, the current and the new version with the Update
// button, the update's progress bar and its success or failure icon. The user's language choice
// and Update click leave the page as its signals, which the main view facade passes on as its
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
    void setAppVersions(const AArray& versions);
    void updateVersionState();
    void retranslate();
    void setUpdateStatus(int status);
    void setUpdateProgress(double percent);
    QString getLanguageText(const QString& key) const;

    // The dotted numbers of a version text, compared by their components; a text that is not a
    // version counts as 0.
    static bool isNewerVersion(const QString& current, const QString& offered);

signals:
    void languageChange(QString lan);
    void btnUpdateAppClick();

public slots:
    void onCbxLanguageIndexChanged(QString lan);
    void onUpdateAppClicked();

private:
    void initView();

    Ui_CSettingView* m_ui;
    IViewServices* m_services;
};
