/*
 * Moves settings between an INI file and a tree of groups. load replaces the tree, value and
 * setValue work on it in memory, and nothing reaches the disk until save.
 */
#include "core/settingsstore.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <string>
#include <vector>

namespace {

// The text of an INI value; QSettings reads "a, b" as a list.
QString iniText(const QVariant& value)
{
    // QVariant::toString() gives an empty text for a list of several items, so they are joined
    // again: "a,b" comes back as "a, b".
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1String(", "));
    return value.toString();
}

} // namespace

QString CSettingsStore::value(const QString& group, const QString& key, const QString& defaultValue)
{
    // A reference into the tree, so a default put in here is written by the next save.
    AArray::Value& cell = m_tree[group][key];
    // Only strings are stored; anything else counts as missing, like an empty text.
    if (!cell.isString() || cell.toQString().isEmpty())
        cell = AArray::Value(defaultValue);
    return cell.toQString();
}

void CSettingsStore::setValue(const QString& group, const QString& key, const QString& value)
{
    m_tree[group][key] = AArray::Value(value);
}

void CSettingsStore::load(const QString& path)
{
    m_tree.clear();
    QSettings ini(path, QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    const QStringList groups = ini.childGroups();
    for (const QString& group : groups) {
        AArray::Value& cell = m_tree[group];
        if (!cell.isArray())
            cell = AArray::Value(AArray());
        ini.beginGroup(group);
        const QStringList keys = ini.childKeys();
        for (const QString& key : keys)
            cell[key] = AArray::Value(iniText(ini.value(key, QString())));
        // Must pair with beginGroup, or the next group would be looked up inside this one.
        ini.endGroup();
    }
}

bool CSettingsStore::save(const QString& path) const
{
    QSettings ini(path, QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    // Drops keys that are in the file but no longer in the tree.
    ini.clear();
    std::vector<std::string> groups;
    m_tree.keys(groups);
    for (const std::string& group : groups) {
        const AArray::Value cell = m_tree.get(group);
        // keys points into cell, so cell has to outlive the loop below.
        const AArray* keys = cell.array();
        if (!keys)
            continue;
        std::vector<std::string> names;
        keys->keys(names);
        for (const std::string& name : names) {
            const AArray::Value value = keys->get(name);
            if (value.isArray())
                continue;
            ini.setValue(
                QStringLiteral("%1/%2").arg(QString::fromStdString(group), QString::fromStdString(name)),
                value.toQString());
        }
    }
    // The status tells about the write only after sync().
    ini.sync();
    return ini.status() == QSettings::NoError;
}
