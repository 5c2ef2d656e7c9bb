#pragma once

// A frame (line) of the kit.

#include "ui/kit/control.h"

#include <QFrame>

class CLine : public QFrame, public CControl
{
    Q_OBJECT

public:
    explicit CLine(QWidget* parent = nullptr);
    ~CLine() override;
};
