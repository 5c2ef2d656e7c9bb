#pragma once

// The Tree scene page: Enhance, Contrast and Strength of the Tree scene.

#include "ui/views/scenepage.h"

class Ui_CTreeView;

class CTreeView : public CScenePage
{
    Q_OBJECT

public:
    explicit CTreeView(QWidget* parent = nullptr);
    ~CTreeView() override;

private:
    Ui_CTreeView* m_ui;
};
