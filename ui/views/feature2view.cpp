#include "ui/views/feature2view.h"

CFeature2View::CFeature2View(QWidget* parent) : QWidget(parent, Qt::WindowFlags()) {}

CFeature2View::~CFeature2View() = default;

void CFeature2View::refreshPages() {}

void CFeature2View::resetPages(bool all, const QString& mode)
{
    Q_UNUSED(all);
    Q_UNUSED(mode);
}

void CFeature2View::retranslate() {}
