#pragma once

// The settings as a tree of group -> key -> text, read from and written to an INI file (UTF-8).
// Keys outside a group and nested groups are not read; only strings are stored.
//
// Threading: GUI thread only.

#include "support/aarray.h"

#include <QString>

class CSettingsStore
{
public:
    // The stored text, or defaultValue (which is then stored) when the key is missing or empty.
    QString value(const QString& group, const QString& key, const QString& defaultValue);
    void setValue(const QString& group, const QString& key, const QString& value);
    // Replaces the tree with the file's groups; a missing file gives an empty tree.
    void load(const QString& path);
    // Rewrites the file from the tree as a whole; false when it could not be written, the old file
    // then stays.
    bool save(const QString& path) const;
    const AArray& tree() const { return m_tree; }

private:
    AArray m_tree;
};
