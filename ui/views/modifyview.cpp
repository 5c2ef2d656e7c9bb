/*
 * Gives scene pages defaults that change nothing, so a page overrides just the operations it
 * needs.
 */
#include "ui/views/modifyview.h"

#include "ui/views/iviewservices.h"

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
    return entry;
}

// Without services the key itself comes back, so text requested before setServices is
// untranslated.
QString CModifyView::getLanguageText(const QString& key) const
{
    return m_services ? m_services->translate(key) : key;
}
