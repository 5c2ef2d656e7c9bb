#include "ui/views/dialogmsgview.h"

#include "ui/views/iviewservices.h"
#include "ui/views/modalhost.h"
#include "ui_dialogmsgview.h"

void CDialogMsgView::showMessage(IViewServices* services, const QString& text, QWidget* parent)
{
    auto* view = new CDialogMsgView(services, text, parent);
    CModalHost host(view, parent);
    host.exec();
}

CDialogMsgView::CDialogMsgView(IViewServices* services, const QString& text, QWidget* parent)
    : QWidget(parent), m_ui(new Ui_CDialogMsgView)
{
    m_ui->setupUi(this);
    m_ui->widget->setClasses(QStringLiteral("background-color view"));
    m_ui->btnOk->setClasses(QStringLiteral("btn-common"));
    m_ui->lblMeggage->setWordWrap(true);
    m_ui->lblMeggage->setClasses(QStringLiteral("lbl-value"));
    // Shown as it stands: the controller's messages are already texts, not keys.
    m_ui->lblMeggage->setText(text);
    const QString ok = QStringLiteral("OK");
    m_ui->btnOk->setText(services ? services->translate(ok) : ok);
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
