/*
 * Runs a Yes/No question in a modal host: each button stores its answer, then emits the signal
 * that closes the dialog.
 */
#include "ui/views/featuredlgview.h"

#include "ui/views/modalhost.h"
#include "ui_featuredlgview.h"

bool CFeatureDlgView::showDialog(QWidget* parent)
{
    auto* view = new CFeatureDlgView(parent);
    CModalHost host(view, nullptr);
    host.exec();
    // Read before host goes out of scope, as its destructor deletes view; Escape leaves the
    // initial false.
    return view->answer();
}

CFeatureDlgView::CFeatureDlgView(QWidget* parent) : QWidget(parent), m_ui(new Ui_CFeatureDlgView)
{
    m_ui->setupUi(this);
    connect(m_ui->btnOk, &QPushButton::clicked, this, &CFeatureDlgView::onOk);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &CFeatureDlgView::onCancel);
}

CFeatureDlgView::~CFeatureDlgView()
{
    delete m_ui;
}

void CFeatureDlgView::onOk()
{
    m_answer = true;
    emit closeDialogSignal();
}

void CFeatureDlgView::onCancel()
{
    m_answer = false;
    emit closeDialogSignal();
}
