/*
 * Joins QLabel and CControl, starting with no style classes.
 */
#include "ui/kit/label.h"

CLabel::CLabel(QWidget* parent) : QLabel(parent, Qt::WindowFlags()), CControl(this, QString(), parent) {}

CLabel::~CLabel() = default;
