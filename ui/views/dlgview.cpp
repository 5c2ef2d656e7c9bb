#include "ui/views/dlgview.h"

#include "core/apppaths.h"
#include "ui/views/iviewservices.h"
#include "ui/views/modalhost.h"
#include "ui_dlgview.h"

#include <QDir>

AArray CDlgView::showDialog(IViewServices* services, const QString& okText, const AArray& cfg,
                            QWidget* parent)
{
    auto* view = new CDlgView(services, okText, cfg, parent);
    CModalHost host(view, parent);
    host.exec();
    return view->result();
}

CDlgView::CDlgView(IViewServices* services, const QString& okText, const AArray& cfg, QWidget* parent)
    : QWidget(parent), m_ui(new Ui_CDlgView)
{
    m_ui->setupUi(this);
    m_ui->widget->setClasses(QStringLiteral("background-color view"));
    m_ui->btnOk->setClasses(QStringLiteral("btn-common"));
    m_ui->btnCancel->setClasses(QStringLiteral("btn-common"));
    m_ui->btnOk->setText(okText);
    const QString cancel = QStringLiteral("Cancel");
    m_ui->btnCancel->setText(services ? services->translate(cancel) : cancel);
    connect(m_ui->btnOk, &QPushButton::clicked, this, &CDlgView::onOk);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &CDlgView::onCancel);
    for (CButton* button : {m_ui->btnCustomize1, m_ui->btnCustomize2, m_ui->btnCustomize3})
        connect(button, &QPushButton::clicked, this, &CDlgView::onUpdateCustomizeClick);

    m_type = hasKey("type", cfg) ? cfg.get("type").toInt() : TypeSave;
    for (CButton* button : {m_ui->btnCustomize1, m_ui->btnCustomize2, m_ui->btnCustomize3}) {
        const QString key = presetKey(button);
        setPresetButton(button, cfg.hasKey(key) && cfg.get(key).toBool(), false);
    }
    for (CButton* button : {m_ui->btnCustomize1, m_ui->btnCustomize2, m_ui->btnCustomize3})
        m_choices.insert(button, false);
    // Only two presets are offered; the third stays unchosen in the result.
    m_ui->btnCustomize3->hide();
}

CDlgView::~CDlgView()
{
    delete m_ui;
}

QString CDlgView::presetKey(const CButton* button) const
{
    if (button == m_ui->btnCustomize1)
        return QStringLiteral("Customize1");
    if (button == m_ui->btnCustomize2)
        return QStringLiteral("Customize2");
    if (button == m_ui->btnCustomize3)
        return QStringLiteral("Customize3");
    return QString();
}

void CDlgView::setPresetButton(CButton* button, bool stored, bool chosen)
{
    if (!button)
        return;
    static const QString imageDir =
        QDir::cleanPath(QStringLiteral("%1/image").arg(CAppPaths::getPath(PATH_CSS_DIR)));
    const QString key = presetKey(button);
    const QString path =
        key.isEmpty()
            ? QString()
            : QDir::cleanPath(QStringLiteral("%1/%2-%3%4.png")
                                  .arg(imageDir, key, stored ? QStringLiteral("ON") : QStringLiteral("OFF"),
                                       chosen ? QStringLiteral("-Checked") : QString()));
    button->setStyleSheet(QStringLiteral("border-image: url(%1);").arg(path));
    // Save may go to any preset; Load and Delete need a stored one.
    if (m_type == TypeLoad || m_type == TypeDelete)
        button->setEnabled(stored);
    button->setTag(stored ? 1 : 0);
}

void CDlgView::onUpdateCustomizeClick()
{
    auto* sender = qobject_cast<CButton*>(this->sender());
    if (!sender)
        return;
    if (m_type == TypeLoad) {
        for (auto it = m_choices.begin(); it != m_choices.end(); ++it) {
            if (it.key() != sender && it.value()) {
                it.value() = false;
                setPresetButton(it.key(), it.key()->tag() != 0, false);
            }
        }
    }
    auto found = m_choices.find(sender);
    if (found != m_choices.end()) {
        found.value() = !found.value();
        setPresetButton(sender, sender->tag() != 0, found.value());
    }
}

void CDlgView::onOk()
{
    m_result["type"] = m_type;
    for (auto it = m_choices.cbegin(); it != m_choices.cend(); ++it)
        m_result[presetKey(it.key())] = it.value();
    emit closeDialogSignal();
}

void CDlgView::onCancel()
{
    m_result = m_empty;
    emit closeDialogSignal();
}
