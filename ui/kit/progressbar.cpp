/*
 * Joins QProgressBar and CControl, starting with no style classes.
 */
#include "ui/kit/progressbar.h"

CProgressBar::CProgressBar(QWidget* parent) : QProgressBar(parent), CControl(this, QString(), parent) {}

CProgressBar::~CProgressBar() = default;
