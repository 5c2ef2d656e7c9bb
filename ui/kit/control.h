#pragma once

// The mix-in of every kit widget: a list of style classes mirrored on the widget as boolean
// dynamic properties (so the application style sheet can select [btn-common="true"]), and a
// free integer tag. GUI thread only, like the widget that carries it.

#include <QString>

class QWidget;

class CControl
{
public:
    CControl(QWidget* self, const QString& classes, QWidget* parent);
    virtual ~CControl();

    QString classes() const { return m_classes; }
    // The origin classes plus these, lower-cased, each once; re-applies the style.
    void setClasses(const QString& classes);

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

private:
    QWidget* m_self;
    QWidget* m_parent;
    QString m_originClasses;
    QString m_classes;
    int m_tag = 0;
};
