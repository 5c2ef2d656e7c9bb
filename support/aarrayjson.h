#pragma once

#include "support/aarray.h"

class QByteArray;
class QString;

// JSON text to and from trees. A tree with keys (or an empty one) is a JSON object of its keys,
// a tree with only list cells a JSON array; JSON numbers come back as double cells.
// Malformed text, an unreadable file or a root that is neither object nor array give an empty tree.
AArray fromJson(const QString& text);
QString toJson(const AArray& tree);
AArray loadJsonFile(const QString& path);

// The reader behind fromJson: true when it read the text without QJsonDocument reading all of
// it (tree holds the result, an empty tree for text that QJsonDocument refuses); false when it
// left the text to QJsonDocument, which fromJson then reads.
bool readJsonDirectly(const QString& text, AArray& tree);

// The same conversions made through QJsonDocument alone; fromJson and toJson give exactly their
// results, faster.
AArray fromJsonThroughQt(const QByteArray& utf8);
QString toJsonThroughQt(const AArray& tree);
