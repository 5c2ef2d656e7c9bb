/*
 * The constructor takes the view into a dialog, exec blocks until that closes, and the destructor
 * copes with either having been deleted meanwhile.
 */
#include "ui/views/modalhost.h"

#include <QDialog>
#include <QVBoxLayout>
#include <QWidget>

CModalHost::CModalHost(QWidget* view, QWidget* dialogParent)
    : m_view(view),
      m_dialog(new QDialog(dialogParent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                                             Qt::WindowMinimizeButtonHint))
{
    m_dialog->setAttribute(Qt::WA_QuitOnClose, false);
    m_layout = new QVBoxLayout;
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_dialog->setLayout(m_layout);
    m_dialog->setModal(true);
    QObject::connect(view, SIGNAL(closeDialogSignal()), m_dialog, SLOT(close()));
    // The form's size, taken before the layout can change it.
    const QSize size = view->size();
    m_layout->addWidget(view);
    m_dialog->setMinimumSize(size);
    // Equal limits fix the size, so a 300 by 200 form stays 300 by 200.
    m_dialog->setMaximumSize(m_dialog->minimumSize());
}

CModalHost::~CModalHost()
{
    // A dialog already gone took its layout along, so m_layout must not be touched.
    if (!m_dialog)
        return;
    if (m_view)
        m_layout->removeWidget(m_view);
    delete m_layout;
    delete m_view;
    delete m_dialog;
}

int CModalHost::exec()
{
    return m_dialog ? m_dialog->exec() : QDialog::Rejected;
}
