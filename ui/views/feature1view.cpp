#include "ui/views/feature1view.h"

#include "support/aarray.h"

CFeature1View::CFeature1View(QWidget* parent) : QWidget(parent, Qt::WindowFlags()) {}

CFeature1View::~CFeature1View() = default;

void CFeature1View::updateOSD(bool noDevice, const AArray& info)
{
    Q_UNUSED(noDevice);
    Q_UNUSED(info);
}
