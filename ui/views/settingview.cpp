#include "ui/views/settingview.h"

#include "support/aarray.h"

CSettingView::CSettingView(QWidget* parent) : QWidget(parent, Qt::WindowFlags()) {}

CSettingView::~CSettingView() = default;

void CSettingView::setLanguages(const AArray& names)
{
    Q_UNUSED(names);
}

void CSettingView::syncLanguage(bool load)
{
    Q_UNUSED(load);
}

void CSettingView::setAppVersions(const AArray& versions)
{
    Q_UNUSED(versions);
}

void CSettingView::setUpdateStatus(int status)
{
    Q_UNUSED(status);
}

void CSettingView::setUpdateProgress(double percent)
{
    Q_UNUSED(percent);
}

void CSettingView::retranslate() {}
