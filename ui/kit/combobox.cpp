/*
 * Packs the item texts into one string and back.
 */
#include "ui/kit/combobox.h"

#include <QStringList>

CComboBox::CComboBox(QWidget* parent) : QComboBox(parent), CControl(this, QString(), parent) {}

CComboBox::~CComboBox() = default;

QString CComboBox::items() const
{
    QStringList texts;
    for (int i = 0; i < count(); ++i)
        texts << itemText(i);
    return texts.join(QLatin1Char(';'));
}

void CComboBox::setItems(const QString& text)
{
    clear();
    // "a;;b" gives three items, the middle one blank.
    addItems(text.split(QLatin1Char(';'), Qt::KeepEmptyParts));
}
