/*
 * Builds the box around an already translated text and runs it in a CModalHost, so showMessage
 * returns when the host's exec does. The OK button ends in onOk, which emits closeDialogSignal and
 * does nothing else.
 */
#include "ui/views/dialogmsgview.h"

#include "app/controller.h"
#include "ui/views/modalhost.h"
#include "ui_dialogmsgview.h"

void CDialogMsgView::showMessage(const QString& text, QWidget* parent)
{
    // The view needs the same parent as the host, since the box is shown over that widget.
    auto* view = new CDialogMsgView(text, parent);
    CModalHost host(view, parent);
    host.exec();
}

CDialogMsgView::CDialogMsgView(const QString& text, QWidget* parent)
    : QWidget(parent), m_ui(new Ui_CDialogMsgView)
{
    m_ui->setupUi(this);
    m_ui->widget->setClasses(QStringLiteral("background-color view"));
    m_ui->btnOk->setClasses(QStringLiteral("btn-common"));
    m_ui->lblMeggage->setWordWrap(true);
    m_ui->lblMeggage->setClasses(QStringLiteral("lbl-value"));
    // Shown as it stands: the controller's messages are already texts, not keys.
    m_ui->lblMeggage->setText(text);
    m_ui->btnOk->setText(CController::instance()->translate(QStringLiteral("OK")));
    connect(m_ui->btnOk, &QPushButton::clicked, this, &CDialogMsgView::onOk);
}

CDialogMsgView::~CDialogMsgView()
{
    delete m_ui;
}

void CDialogMsgView::onOk()
{
    emit closeDialogSignal();
}
