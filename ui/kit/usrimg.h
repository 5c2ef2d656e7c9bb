#pragma once

// A picture label of the kit; it shows what the style sheet gives it.

#include "ui/kit/control.h"

#include <QLabel>

class CUsrImg : public QLabel, public CControl
{
    Q_OBJECT

public:
    explicit CUsrImg(QWidget* parent = nullptr);
    ~CUsrImg() override;
};
