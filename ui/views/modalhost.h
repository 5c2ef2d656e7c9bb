#pragma once

// The host of the small modal dialogs: puts a view into a frameless, fixed-size, modal QDialog
// that never quits the application, runs it, and on destruction deletes the layout, the view
// and the dialog in this order. The view ends the dialog with its closeDialogSignal().
//
//     auto* view = new CDialogMsgView(services, text, parent);
//     CModalHost host(view, parent);
//     host.exec();
//     ... read the view's result before host goes out of scope ...

#include <QDialog>
#include <QPointer>

class QVBoxLayout;
class QWidget;

class CModalHost
{
public:
    CModalHost(QWidget* view, QWidget* dialogParent);
    ~CModalHost();
    CModalHost(const CModalHost&) = delete;
    CModalHost& operator=(const CModalHost&) = delete;

    // Returns when the dialog closes, through the view's signal or any other way (Escape).
    int exec();
    QDialog* dialog() const { return m_dialog; }

private:
    // Guarded: a parent deleted during the nested event loop takes the dialog with it.
    QPointer<QWidget> m_view;
    QPointer<QDialog> m_dialog;
    QVBoxLayout* m_layout = nullptr;
};
