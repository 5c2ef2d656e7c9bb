#include "ui/kit/widget.h"

#include <QPainter>
#include <QStyleOption>

CWidget::CWidget(QWidget* parent) : QWidget(parent, Qt::WindowFlags()), CControl(this, QString(), parent) {}

CWidget::~CWidget() = default;

void CWidget::mousePressEvent(QMouseEvent* event)
{
    emit click();
    QWidget::mousePressEvent(event);
}

void CWidget::paintEvent(QPaintEvent* event)
{
    // A plain QWidget draws no style-sheet background unless it asks its style for PE_Widget.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
}
