/*
 * Joins QLabel and CControl, starting with no style classes.
 */
#include "ui/kit/usrimg.h"

CUsrImg::CUsrImg(QWidget* parent) : QLabel(parent, Qt::WindowFlags()), CControl(this, QString(), parent) {}

CUsrImg::~CUsrImg() = default;
