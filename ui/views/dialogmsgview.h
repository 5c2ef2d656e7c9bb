#pragma once

// The message box: a text, shown as given, and an OK button.

#include <QWidget>

class Ui_CDialogMsgView;
class IViewServices;

class CDialogMsgView : public QWidget
{
    Q_OBJECT

public:
    // Shows the text modally over parent until OK; other events go on meanwhile.
    static void showMessage(IViewServices* services, const QString& text, QWidget* parent);

    CDialogMsgView(IViewServices* services, const QString& text, QWidget* parent);
    ~CDialogMsgView() override;

signals:
    void closeDialogSignal();

public slots:
    void onOk();

private:
    Ui_CDialogMsgView* m_ui;
};
