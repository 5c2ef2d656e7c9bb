/*
 * Sets up the form before passing its rows to initScene(), since the labels exist only afterwards.
 */
#include "ui/views/treeview.h"

#include "ui_treeview.h"

CTreeView::CTreeView(QWidget* parent)
    : CScenePage(SCENE_TREE, QStringLiteral("Tree"), parent), m_ui(new Ui_CTreeView)
{
    m_ui->setupUi(this);
    initScene(rowsOf(m_ui, m_ui->lblTreeEnhance, m_ui->lblTreeContrast, m_ui->lblTreeStrength));
}

CTreeView::~CTreeView()
{
    delete m_ui;
}
