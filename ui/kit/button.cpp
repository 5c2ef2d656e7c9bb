/*
 * Joins QPushButton and CControl, starting with no style classes.
 */
#include "ui/kit/button.h"

CButton::CButton(QWidget* parent) : QPushButton(parent), CControl(this, QString(), parent) {}

CButton::~CButton() = default;
