/*
 * Gives the page operations defaults that change and show nothing, for pages to override; the text
 * lookup works for every page, through the controller.
 */
#include "ui/views/modifyview.h"

#include "app/controller.h"

CModifyView::CModifyView(QWidget* parent) : QWidget(parent, Qt::WindowFlags()) {}

CModifyView::~CModifyView() = default;

void CModifyView::retranslate() {}

void CModifyView::refreshView() {}

SqeCustomerBaseSetting CModifyView::baseSetting()
{
    return SqeCustomerBaseSetting{};
}

void CModifyView::resetSetting() {}

void CModifyView::setSetting(int) {}

char* CModifyView::fillSetting(char* entry)
{
    // Unchanged, so the caller's entry keeps its bytes.
    return entry;
}

QString CModifyView::getLanguageText(const QString& key) const
{
    return CController::instance()->translate(key);
}
