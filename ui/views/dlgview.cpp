/*
 * Asks the user to pick among preset buttons and returns the picks as a tree. showDialog wraps the
 * view in a frameless modal QDialog, waits for closeDialogSignal to close it and copies the result
 * out before both are deleted. The clicks change m_chosen and redraw the buttons; onOk turns
 * m_chosen into the result, while onCancel leaves an empty tree.
 */
#include "ui/views/dlgview.h"

#include "app/controller.h"
#include "ui/kit/button.h"
#include "ui/views/stylesheets.h"

#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Entry k belongs to m_presets[k] and serves as key in cfg and in the result, as part of the
// object name and as the start of the picture's file name.
const char* const Keys[3] = {"Customize1", "Customize2", "Customize3"};

}

AArray CDlgView::showDialog(QString okText, AArray cfg, QWidget* parent)
{
    auto* view = new CDlgView(okText, cfg, parent);
    auto* dialog = new QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                                           Qt::WindowMinimizeButtonHint);
    // Closing this dialog must not count as closing the last window, which would quit the
    // application.
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    dialog->setLayout(layout);
    dialog->setModal(true);
    connect(view, SIGNAL(closeDialogSignal()), dialog, SLOT(close()));
    // Read before the layout takes the view over and may resize it. Equal minimum and maximum then
    // fix the dialog at the constructor's 334 by 168.
    const QSize size = view->size();
    layout->addWidget(view);
    dialog->setMinimumSize(size);
    dialog->setMaximumSize(size);
    dialog->exec();
    // If the dialog is closed without a button, for instance with Escape, the result is still the
    // default empty tree, the same as after Cancel.
    const AArray result = view->result();
    layout->removeWidget(view);
    delete view;
    delete dialog;
    return result;
}

CDlgView::CDlgView(const QString& okText, const AArray& cfg, QWidget* parent)
    : QWidget(parent, Qt::WindowFlags())
{
    resize(334, 168);
    auto* column = new QVBoxLayout(this);
    auto* presets = new QHBoxLayout;
    auto* buttons = new QHBoxLayout;
    column->addLayout(presets);
    column->addLayout(buttons);
    for (int k = 0; k < 3; ++k) {
        m_presets[k] = new CButton(this);
        m_presets[k]->setObjectName(QLatin1String("btn") + QLatin1String(Keys[k]));
        m_presets[k]->setMinimumSize(160, 120);
        presets->addWidget(m_presets[k]);
    }
    auto* ok = new CButton(this);
    ok->setObjectName(QStringLiteral("btnOk"));
    auto* cancel = new CButton(this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    ok->setClasses(QStringLiteral("btn-common"));
    cancel->setClasses(QStringLiteral("btn-common"));
    ok->setText(okText);
    cancel->setText(CController::instance()->translate(QStringLiteral("Cancel")));
    connect(ok, SIGNAL(clicked(bool)), this, SLOT(onOk()));
    connect(cancel, SIGNAL(clicked(bool)), this, SLOT(onCancel()));
    for (CButton* button : m_presets)
        connect(button, SIGNAL(clicked(bool)), this, SLOT(onUpdateCustomizeClick()));
    // Has to come before the setPresetButton calls, which read m_type to decide whether a button
    // is enabled.
    m_type = cfg.hasKey("type") ? cfg.get("type").toInt() : 0;
    for (int k = 0; k < 3; ++k) {
        setPresetButton(m_presets[k], cfg.hasKey(Keys[k]) && cfg.get(Keys[k]).toBool(), false);
        m_chosen.insert(m_presets[k], false);
    }
    // The hidden preset stays in m_chosen as false, so the result still holds its key.
    m_presets[2]->hide();
}

CDlgView::~CDlgView() = default;

// Picks the picture from both states: a stored and chosen first preset shows
// Customize1-ON-Checked.png, an empty one that is not chosen Customize1-OFF.png. With type 1 or 2
// an empty preset cannot be clicked. The tag remembers the stored state, so a later click can
// redraw the button without cfg.
void CDlgView::setPresetButton(CButton* button, bool stored, bool chosen)
{
    if (!button)
        return;
    static const QString folder =
        QDir::cleanPath(CController::getPath(PATH_CSS_DIR) + QLatin1String("/image"));
    QString path;
    for (int k = 0; k < 3; ++k) {
        if (button == m_presets[k])
            path = QDir::cleanPath(
                QStringLiteral("%1/%2-%3%4.png")
                    .arg(folder, QLatin1String(Keys[k]), stored ? "ON" : "OFF", chosen ? "-Checked" : ""));
    }
    button->setStyleSheet(borderImageSheet(path) + QLatin1Char(';'));
    if (m_type == 1 || m_type == 2)
        button->setEnabled(stored);
    button->setTag(stored ? 1 : 0);
}

void CDlgView::onOk()
{
    m_result = AArray();
    m_result["type"] = m_type;
    for (int k = 0; k < 3; ++k)
        m_result[Keys[k]] = m_chosen.value(m_presets[k]);
    emit closeDialogSignal();
}

void CDlgView::onCancel()
{
    m_result = m_empty;
    emit closeDialogSignal();
}

// With type 1 a new pick first clears the others, so at most one stays chosen; with other types
// the picks are independent. Clicking a chosen button again takes the pick back.
void CDlgView::onUpdateCustomizeClick()
{
    auto* from = qobject_cast<CButton*>(sender());
    if (!from)
        return;
    if (m_type == 1) {
        for (auto it = m_chosen.begin(); it != m_chosen.end(); ++it) {
            if (it.key() != from && it.value()) {
                it.value() = false;
                setPresetButton(it.key(), it.key()->tag() != 0, false);
            }
        }
    }
    if (m_chosen.contains(from)) {
        m_chosen[from] = !m_chosen[from];
        setPresetButton(from, from->tag() != 0, m_chosen[from]);
    }
}
