/*
 * Sets up the form before initScene, which takes the page's rows from the form's three labels.
 */
#include "ui/views/faceview.h"

#include "ui_faceview.h"

CFaceView::CFaceView(QWidget* parent)
    : CScenePage(SCENE_FACE, QStringLiteral("Face"), parent), m_ui(new Ui_CFaceView)
{
    m_ui->setupUi(this);
    initScene(rowsOf(m_ui, m_ui->lblFaceEnhance, m_ui->lblFaceContrast, m_ui->lblFaceStrength));
}

CFaceView::~CFaceView()
{
    delete m_ui;
}
