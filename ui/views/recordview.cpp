/*
 * Builds the Record page's form and styles its main widget; setupUi comes first because it creates
 * that widget.
 */
#include "ui/views/recordview.h"

#include "ui_recordview.h"

CRecordView::CRecordView(QWidget* parent) : QWidget(parent), m_ui(new Ui_CRecordView)
{
    m_ui->setupUi(this);
    initView();
}

CRecordView::~CRecordView()
{
    delete m_ui;
}

void CRecordView::initView()
{
    m_ui->wgtMain->setClasses(QStringLiteral("background-color view"));
}
