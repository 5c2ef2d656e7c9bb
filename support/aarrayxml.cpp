#include "support/aarrayxml.h"

#include <QByteArray>
#include <QDomDocument>
#include <QFile>
#include <QString>

#include <cstdio>

namespace {

void printError(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace

AArray fromXml(const QDomNode& node, bool top, bool childrenOnly)
{
    AArray tree;
    if (node.isNull() || !node.isElement())
        return tree;
    const QDomElement element = node.toElement();
    if (!(top && childrenOnly)) {
        tree["_name"] = utf8(element.tagName());
        tree["_text"] = utf8(element.text());
    }
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        tree[utf8(attribute.name())] = utf8(attribute.value());
    }
    if (!element.hasChildNodes())
        return tree;
    AArray children;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            children.append(fromXml(child, false, childrenOnly));
    }
    if (top && childrenOnly)
        return children;
    if (!children.isEmpty())
        tree["_childs"] = std::move(children);
    return tree;
}

AArray loadXmlData(const QByteArray& data, bool childrenOnly, QString* error)
{
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(data, false, &message, &line, &column)) {
        if (error) {
            *error = QStringLiteral("Error: Parse error at line %1, column %2: %3")
                         .arg(line)
                         .arg(column)
                         .arg(message);
        }
        return AArray();
    }
    return fromXml(document.documentElement(), true, childrenOnly);
}

AArray loadXml(const QString& path, bool childrenOnly)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        printError(QStringLiteral("Error: Cannot read file %1: %2").arg(path, file.errorString()));
        return AArray();
    }
    const QByteArray data = file.readAll();
    file.close();
    QString error;
    AArray tree = loadXmlData(data, childrenOnly, &error);
    if (!error.isEmpty())
        printError(error);
    return tree;
}
