#include "ui/kit/control.h"

#include <QByteArray>
#include <QComboBox>
#include <QFile>
#include <QList>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStringList>
#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace {

QStringList splitClasses(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.toLower().split(blanks, Qt::SkipEmptyParts);
}

} // namespace

CControl::CControl(QWidget* self, const QString& classes, QWidget* parent)
    : m_self(self), m_parent(parent), m_originClasses(classes), m_classes(classes)
{
}

CControl::~CControl() = default;

void CControl::setClasses(const QString& classes)
{
    QStringList names;
    const QStringList all = splitClasses(m_originClasses) + splitClasses(classes);
    for (const QString& name : all) {
        if (!names.contains(name))
            names << name;
    }
    m_classes = names.join(QLatin1Char(' '));
    if (!m_self)
        return;

    // Properties stay once created: a dropped class keeps its property, set to false.
    // Qt's own dynamic properties carry "_q_" and are left alone.
    const QList<QByteArray> existing = m_self->dynamicPropertyNames();
    for (const QByteArray& name : existing) {
        if (!name.isEmpty() && !name.contains("_q_"))
            m_self->setProperty(name.constData(), false);
    }
    if (!names.contains(QStringLiteral("origin-style"))) {
        for (const QString& name : qAsConst(names))
            m_self->setProperty(name.toUtf8().constData(), true);
    }

    QString sheet = m_self->styleSheet();
    if (sheet.isEmpty()) {
        QFile file(QStringLiteral(":/css/%1.css").arg(QLatin1String(m_self->metaObject()->className())));
        if (file.exists() && file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            const int nul = bytes.indexOf('\0');
            sheet = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
        }
    }
    // An empty sheet set over an empty one makes Qt derive the style of the widget and of all its
    // children again; before the first polish there is nothing to re-apply (the polish reads the
    // classes), and the start-up would pay that for every widget of every page.
    // A combo box keeps its sheet all the same: its list is sized from the combo's own style,
    // and without one the open list is cut short and scrolled.
    const bool polished = m_self->testAttribute(Qt::WA_WState_Polished);
    if (!sheet.isEmpty() || !m_self->styleSheet().isEmpty() || polished || qobject_cast<QComboBox*>(m_self))
        m_self->setStyleSheet(sheet);
    // Qt re-polishes only a widget that has a sheet of its own; one styled by the application's
    // sheet alone would keep the look of its old classes once it has been polished.
    if (sheet.isEmpty() && polished) {
        m_self->style()->unpolish(m_self);
        m_self->style()->polish(m_self);
        m_self->update();
    }
}
