#pragma once

// Small helpers for kit-built views.

class QComboBox;
class QLayout;
class QString;

// Empties the layout from the front, deleting nested layouts, widgets and items, then deletes
// the layout itself. A null layout is ignored.
void clearLayout(QLayout* layout);

// Selects the first item whose text equals text without regard to case; null combo: nothing.
void selectComboText(QComboBox* combo, const QString& text);
