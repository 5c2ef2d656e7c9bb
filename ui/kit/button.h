#pragma once

// A push button of the kit.

#include "ui/kit/control.h"

#include <QPushButton>

class CButton : public QPushButton, public CControl
{
    Q_OBJECT

public:
    explicit CButton(QWidget* parent = nullptr);
    ~CButton() override;
};
