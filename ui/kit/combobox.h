#pragma once

// A combo box of the kit whose classes, visibility, tag and items are properties, so forms
// and style sheets can set them.

#include "ui/kit/control.h"

#include <QComboBox>

class CComboBox : public QComboBox, public CControl
{
    Q_OBJECT
    Q_PROPERTY(QString classes READ classes WRITE setClasses)
    Q_PROPERTY(bool visible READ isVisible WRITE setVisible)
    Q_PROPERTY(int tag READ tag WRITE setTag)
    Q_PROPERTY(QString items READ items WRITE setItems)

public:
    explicit CComboBox(QWidget* parent = nullptr);
    ~CComboBox() override;

    // The item texts joined with ";".
    QString items() const;
    // Replaces the items by the parts of text split at every ";", empty parts kept.
    void setItems(const QString& text);
};
