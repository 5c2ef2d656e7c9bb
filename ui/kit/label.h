#pragma once

// A text label of the kit.

#include "ui/kit/control.h"

#include <QLabel>

class CLabel : public QLabel, public CControl
{
    Q_OBJECT

public:
    explicit CLabel(QWidget* parent = nullptr);
    ~CLabel() override;
};
