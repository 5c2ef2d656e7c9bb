#pragma once

// A Yes/No question; the answer is true only after Yes.

#include <QWidget>

class Ui_CFeatureDlgView;

class CFeatureDlgView : public QWidget
{
    Q_OBJECT

public:
    // Shows the question as a top-level modal dialog; true when Yes was pressed.
    static bool showDialog(QWidget* parent);

    explicit CFeatureDlgView(QWidget* parent);
    ~CFeatureDlgView() override;

    bool answer() const { return m_answer; }

signals:
    void closeDialogSignal();

public slots:
    void onOk();
    void onCancel();

private:
    Ui_CFeatureDlgView* m_ui;
    bool m_answer = false;
};
