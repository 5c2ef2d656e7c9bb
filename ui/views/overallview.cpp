/*
 * Binds the Overall form to the shared scene page; setupUi must run first, since initScene
 * receives the widgets it creates.
 */
#include "ui/views/overallview.h"

#include "ui_overallview.h"

COverAllView::COverAllView(QWidget* parent)
    : CScenePage(SCENE_OVERALL, QStringLiteral("Overall"), parent), m_ui(new Ui_COverAllView)
{
    m_ui->setupUi(this);
    initScene(rowsOf(m_ui, m_ui->lblOverallEnhance, m_ui->lblOverallContrast, m_ui->lblOverallStrength));
}

COverAllView::~COverAllView()
{
    delete m_ui;
}
