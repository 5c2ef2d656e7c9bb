#pragma once

// A scroll area of the kit, always of the class "panel".

#include "ui/kit/control.h"

#include <QScrollArea>

class CPanel : public QScrollArea, public CControl
{
    Q_OBJECT

public:
    explicit CPanel(QWidget* parent = nullptr);
    ~CPanel() override;
};
