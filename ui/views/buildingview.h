#pragma once

// The Building scene page: Contrast and Strength of the Building scene; its Enhance slider is shown but
// disabled.

#include "ui/views/scenepage.h"

class Ui_CBuildingView;

class CBuildingView : public CScenePage
{
    Q_OBJECT

public:
    explicit CBuildingView(QWidget* parent = nullptr);
    ~CBuildingView() override;

private:
    Ui_CBuildingView* m_ui;
};
