#pragma once

// The Setting page: the interface language, the application's versions and its update.

#include <QWidget>

class AArray;

class CSettingView : public QWidget
{
    Q_OBJECT

public:
    explicit CSettingView(QWidget* parent = nullptr);
    ~CSettingView() override;

    void setLanguages(const AArray& names);
    // true: selects the saved language; false: saves the selected one.
    void syncLanguage(bool load);
    // {"local", "server"}.
    void setAppVersions(const AArray& versions);
    void setUpdateStatus(int status);
    void setUpdateProgress(double percent);
    void retranslate();
};
