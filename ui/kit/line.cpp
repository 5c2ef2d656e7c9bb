/*
 * Joins QFrame and CControl, starting with no style classes.
 */
#include "ui/kit/line.h"

CLine::CLine(QWidget* parent) : QFrame(parent, Qt::WindowFlags()), CControl(this, QString(), parent) {}

CLine::~CLine() = default;
