#pragma once

// The Overall scene page: Enhance, Contrast and Strength of the Overall scene.

#include "ui/views/scenepage.h"

class Ui_COverAllView;

class COverAllView : public CScenePage
{
    Q_OBJECT

public:
    explicit COverAllView(QWidget* parent = nullptr);
    ~COverAllView() override;

private:
    Ui_COverAllView* m_ui;
};
