#pragma once

// The Sky scene page: Enhance, Contrast and Strength of the Sky scene.

#include "ui/views/scenepage.h"

class Ui_CSkyView;

class CSkyView : public CScenePage
{
    Q_OBJECT

public:
    explicit CSkyView(QWidget* parent = nullptr);
    ~CSkyView() override;

private:
    Ui_CSkyView* m_ui;
};
