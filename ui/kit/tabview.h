#pragma once

// A tab widget of the kit.

#include "ui/kit/control.h"

#include <QTabWidget>

class CTabView : public QTabWidget, public CControl
{
    Q_OBJECT

public:
    explicit CTabView(QWidget* parent = nullptr);
    ~CTabView() override;
};
