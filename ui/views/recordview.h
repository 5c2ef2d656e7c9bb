#pragma once

// The Record page: a placeholder that reads "Comming Soon..." in every language.

#include <QWidget>

class Ui_CRecordView;

class CRecordView : public QWidget
{
    Q_OBJECT

public:
    explicit CRecordView(QWidget* parent = nullptr);
    ~CRecordView() override;

private:
    void initView();

    Ui_CRecordView* m_ui;
};
