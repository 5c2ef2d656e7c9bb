/*
 * Builds the generated form, then hands its three label rows to the shared scene set-up.
 */
#include "ui/views/skyview.h"

#include "ui_skyview.h"

CSkyView::CSkyView(QWidget* parent)
    : CScenePage(SCENE_SKY, QStringLiteral("Sky"), parent), m_ui(new Ui_CSkyView)
{
    m_ui->setupUi(this);
    initScene(rowsOf(m_ui, m_ui->lblSkyEnhance, m_ui->lblSkyContrast, m_ui->lblSkyStrength));
}

CSkyView::~CSkyView()
{
    delete m_ui;
}
