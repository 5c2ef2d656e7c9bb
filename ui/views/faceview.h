#pragma once

// The Face scene page: Enhance, Contrast and Strength of the Face scene.

#include "ui/views/scenepage.h"

class Ui_CFaceView;

class CFaceView : public CScenePage
{
    Q_OBJECT

public:
    explicit CFaceView(QWidget* parent = nullptr);
    ~CFaceView() override;

private:
    Ui_CFaceView* m_ui;
};
