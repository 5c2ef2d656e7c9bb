#include "support/aarrayjson.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace {

QString decodeUtf8(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

std::string encodeUtf8(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

} // namespace

AArray::Value::Value(const QJsonValue& value) : m_type(VALUE_TYPE_NULL)
{
    m_v.d = 0;
    switch (value.type()) {
    case QJsonValue::Bool:
        m_type = VALUE_TYPE_BOOL;
        m_v.b = value.toBool();
        break;
    case QJsonValue::Double:
        m_type = VALUE_TYPE_DOUBLE;
        m_v.d = value.toDouble();
        break;
    case QJsonValue::String:
        m_type = VALUE_TYPE_STRING;
        m_v.s = new std::string(encodeUtf8(value.toString()));
        break;
    case QJsonValue::Array: {
        AArray* tree = new AArray();
        tree->fromJsonArray(value.toArray());
        m_type = VALUE_TYPE_ARRAY;
        m_v.a = tree;
        break;
    }
    case QJsonValue::Object: {
        AArray* tree = new AArray();
        tree->fromJsonObject(value.toObject());
        m_type = VALUE_TYPE_ARRAY;
        m_v.a = tree;
        break;
    }
    default: // null, and Qt's undefined kind
        break;
    }
}

QJsonValue AArray::Value::toJsonValue() const
{
    switch (m_type) {
    case VALUE_TYPE_BOOL:
        return QJsonValue(m_v.b);
    case VALUE_TYPE_DOUBLE:
        return QJsonValue(m_v.d);
    case VALUE_TYPE_STRING:
        return QJsonValue(decodeUtf8(*m_v.s));
    case VALUE_TYPE_ARRAY:
        if (m_v.a->keyCount() == 0 && m_v.a->listSize() > 0)
            return QJsonValue(m_v.a->toJsonArray());
        return QJsonValue(m_v.a->toJsonObject());
    case VALUE_TYPE_INT:
        return QJsonValue(m_v.i);
    case VALUE_TYPE_UINT:
        return QJsonValue(static_cast<double>(m_v.u));
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

QJsonObject AArray::toJsonObject() const
{
    QJsonObject object;
    for (const auto& entry : m_keys)
        object.insert(decodeUtf8(entry.first), entry.second.toJsonValue());
    return object;
}

QJsonArray AArray::toJsonArray() const
{
    QJsonArray array;
    for (const Value& cell : m_list)
        array.append(cell.toJsonValue());
    return array;
}

AArray& AArray::fromJsonObject(const QJsonObject& object)
{
    AArray tree;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        tree.keyed(encodeUtf8(it.key())) = Value(it.value());
    return *this = std::move(tree);
}

AArray& AArray::fromJsonArray(const QJsonArray& array)
{
    AArray tree;
    tree.m_list.reserve(static_cast<size_t>(array.size()));
    for (const QJsonValue& element : array)
        tree.m_list.emplace_back(element);
    return *this = std::move(tree);
}

AArray fromJson(const QString& text)
{
    AArray tree;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return tree;
    if (document.isObject())
        tree.fromJsonObject(document.object());
    else if (document.isArray())
        tree.fromJsonArray(document.array());
    return tree;
}

QString toJson(const AArray& tree)
{
    QJsonDocument document;
    if (tree.keyCount() == 0 && tree.listSize() > 0)
        document.setArray(tree.toJsonArray());
    else
        document.setObject(tree.toJsonObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

AArray loadJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return AArray();
    return fromJson(QString::fromUtf8(file.readAll()));
}
