#pragma once

#include "support/aarray.h"

class QByteArray;
class QDomNode;
class QString;

// XML to trees: an element becomes a tree with "_name" (its tag), "_text" (the text of it and of
// its descendants), one key per attribute and, when it has child elements, "_childs" (the list of
// their trees). With childrenOnly the root element itself is left out: the result is the list of
// its child elements (or, for a root without any child node, just its attributes).

// Elements nested deeper than this are refused before the DOM parser sees them: it recurses.
constexpr int MaxXmlDepth = 64;

// Whether elements nest deeper than maxDepth (the root is level 1), found with a streaming
// reader; malformed XML counts up to where it breaks. A file that cannot be read is not deep.
bool xmlTooDeep(const QByteArray& data, int maxDepth = MaxXmlDepth);
bool xmlFileTooDeep(const QString& path, int maxDepth = MaxXmlDepth);

// Reads an XML file. An unreadable or malformed file writes one "Error: " line to the standard
// error stream and gives an empty tree.
AArray loadXml(const QString& path, bool childrenOnly);

// The same for XML already in memory; on failure the "Error: Parse error at line ..." text goes
// to *error (when given) instead of the standard error stream.
AArray loadXmlData(const QByteArray& data, bool childrenOnly, QString* error = nullptr);

// One node (and what is below it); top marks the document element.
AArray fromXml(const QDomNode& node, bool top, bool childrenOnly);
