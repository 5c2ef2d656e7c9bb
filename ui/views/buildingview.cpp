#include "ui/views/buildingview.h"

#include "ui_buildingview.h"

CBuildingView::CBuildingView(QWidget* parent)
    : CScenePage(SCENE_BUILDING, QStringLiteral("Building"), parent), m_ui(new Ui_CBuildingView)
{
    m_ui->setupUi(this);
    initScene(rowsOf(m_ui, m_ui->lblBuildingEnhance, m_ui->lblBuildingContrast, m_ui->lblBuildingStrength));
    // Enhance cannot be changed here; the slider still shows the stored byte, which every send carries.
    slider(RowEnhance)->setEnabled(false);
}

CBuildingView::~CBuildingView()
{
    delete m_ui;
}
