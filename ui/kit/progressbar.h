#pragma once

// A progress bar of the kit.

#include "ui/kit/control.h"

#include <QProgressBar>

class CProgressBar : public QProgressBar, public CControl
{
    Q_OBJECT

public:
    explicit CProgressBar(QWidget* parent = nullptr);
    ~CProgressBar() override;
};
