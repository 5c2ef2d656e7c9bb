/*
 * Joins QTabWidget and CControl, starting with no style classes.
 */
#include "ui/kit/tabview.h"

CTabView::CTabView(QWidget* parent) : QTabWidget(parent), CControl(this, QString(), parent) {}

CTabView::~CTabView() = default;
