#pragma once

// A plain widget of the kit that paints its style-sheet background, border and border image,
// and reports every mouse press as click().

#include "ui/kit/control.h"

#include <QWidget>

class CWidget : public QWidget, public CControl
{
    Q_OBJECT

public:
    explicit CWidget(QWidget* parent = nullptr);
    ~CWidget() override;

signals:
    void click();

protected:
    // Emits click(), then lets QWidget ignore the press so that the parent sees it too.
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
