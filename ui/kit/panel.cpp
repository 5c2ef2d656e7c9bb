/*
 * Joins QScrollArea and CControl; setClasses() keeps the origin class "panel" first.
 */
#include "ui/kit/panel.h"

CPanel::CPanel(QWidget* parent) : QScrollArea(parent), CControl(this, QStringLiteral("panel"), parent) {}

CPanel::~CPanel() = default;
