#include "support/aarrayxml.h"

#include <QByteArray>
#include <QDomDocument>
#include <QFile>
#include <QString>
#include <QTextCodec>
#include <QXmlStreamReader>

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

// Where elements first nest deeper than the limit; found false when they never do.
struct DepthFinding
{
    bool found = false;
    int line = 0;
    int column = 0;
};

// The DOM parser takes what QXmlStreamReader does not (undeclared entities, control characters,
// bytes that are not in the encoding, XML 1.1): then the elements are counted from the markup
// itself, so that nothing the streaming reader could not read reaches the DOM parser unmeasured.
class CDepthCount
{
public:
    CDepthCount(const QString& text, int maxDepth) : m_text(text), m_maxDepth(maxDepth) {}

    DepthFinding run()
    {
        int depth = 0;
        int i = 0;
        while ((i = m_text.indexOf(QLatin1Char('<'), i)) >= 0) {
            if (at(i, "<!--")) {
                i = after(i + 4, "-->");
            } else if (at(i, "<![CDATA[")) {
                i = after(i + 9, "]]>");
            } else if (at(i, "<?")) {
                i = after(i + 2, "?>");
            } else if (at(i, "<!")) {
                i = afterClose(i + 2, true);
            } else if (at(i, "</")) {
                depth = depth > 0 ? depth - 1 : 0;
                i = after(i + 2, ">");
            } else if (i + 1 < m_text.size() && isNameStart(m_text.at(i + 1))) {
                const int start = i;
                i = afterClose(i + 1, false);
                if (i < 0 || m_text.at(i - 2) != QLatin1Char('/')) {
                    if (++depth > m_maxDepth)
                        return found(start);
                }
            } else {
                ++i;
            }
            if (i < 0)
                break;
        }
        return DepthFinding();
    }

private:
    bool at(int i, const char* marker) const
    {
        return m_text.midRef(i, int(qstrlen(marker))) == QLatin1String(marker);
    }

    // Past the next marker from i; -1 when there is none.
    int after(int i, const char* marker) const
    {
        const int found = m_text.indexOf(QLatin1String(marker), i);
        return found < 0 ? -1 : found + int(qstrlen(marker));
    }

    // Past the '>' that ends a tag or, with brackets, a declaration such as DOCTYPE with its
    // internal subset; quoted values are skipped. -1 when there is no end.
    int afterClose(int i, bool brackets) const
    {
        QChar quote;
        int open = 0;
        for (; i < m_text.size(); ++i) {
            const QChar c = m_text.at(i);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (brackets && c == QLatin1Char('[')) {
                ++open;
            } else if (brackets && c == QLatin1Char(']')) {
                --open;
            } else if (c == QLatin1Char('>') && open <= 0) {
                return i + 1;
            }
        }
        return -1;
    }

    static bool isNameStart(QChar c)
    {
        return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char(':') || c.unicode() >= 0x80;
    }

    DepthFinding found(int offset) const
    {
        DepthFinding finding;
        finding.found = true;
        const int lineStart = m_text.lastIndexOf(QLatin1Char('\n'), offset) + 1;
        finding.line = m_text.leftRef(offset).count(QLatin1Char('\n')) + 1;
        finding.column = offset - lineStart + 1;
        return finding;
    }

    const QString& m_text;
    const int m_maxDepth;
};

// Undeclared entities stand for a blank here: the DOM parser takes them too.
class CBlankEntities : public QXmlStreamEntityResolver
{
public:
    QString resolveUndeclaredEntity(const QString&) override { return QStringLiteral(" "); }
};

DepthFinding findDepth(const QByteArray& data, int maxDepth)
{
    QXmlStreamReader reader(data);
    reader.setNamespaceProcessing(false);
    CBlankEntities entities;
    reader.setEntityResolver(&entities);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > maxDepth) {
                DepthFinding finding;
                finding.found = true;
                finding.line = int(reader.lineNumber());
                finding.column = int(reader.columnNumber());
                return finding;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (!reader.hasError())
        return DepthFinding();
    // Elements that entities expand to are out of reach of a count of the markup.
    if (data.contains("<!ENTITY")) {
        DepthFinding finding;
        finding.found = true;
        finding.line = int(reader.lineNumber());
        finding.column = int(reader.columnNumber());
        return finding;
    }
    // Markup is ASCII in every encoding but UTF-16 and UTF-32, which have their mark.
    QTextCodec* const codec = QTextCodec::codecForUtfText(data, nullptr);
    const QString text = codec ? codec->toUnicode(data) : QString::fromLatin1(data);
    return CDepthCount(text, maxDepth).run();
}

} // namespace

bool xmlTooDeep(const QByteArray& data, int maxDepth)
{
    return findDepth(data, maxDepth).found;
}

bool xmlFileTooDeep(const QString& path, int maxDepth)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    return xmlTooDeep(file.readAll(), maxDepth);
}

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
    // Qt's DOM parser recurses per level: deep nesting would run it out of stack.
    const DepthFinding deep = findDepth(data, MaxXmlDepth);
    if (deep.found) {
        if (error) {
            *error = QStringLiteral(
                         "Error: Parse error at line %1, column %2: elements nested deeper than %3 levels")
                         .arg(deep.line)
                         .arg(deep.column)
                         .arg(MaxXmlDepth);
        }
        return AArray();
    }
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
