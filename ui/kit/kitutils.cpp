/*
 * Tears down layouts with their contents and picks combo items by text.
 */
#include "ui/kit/kitutils.h"

#include <QComboBox>
#include <QLayout>
#include <QString>
#include <QWidget>

void clearLayout(QLayout* layout)
{
    if (!layout)
        return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QLayout* inner = item->layout()) {
            // A nested layout is its own item, so the delete that ends the recursive call frees
            // both.
            clearLayout(inner);
        } else if (QWidget* widget = item->widget()) {
            delete widget;
            delete item;
        } else {
            delete item;
        }
    }
    delete layout;
}

void selectComboText(QComboBox* combo, const QString& text)
{
    if (!combo)
        return;
    // Without a match the current item stays selected.
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).compare(text, Qt::CaseInsensitive) == 0) {
            combo->setCurrentIndex(i);
            return;
        }
    }
}
