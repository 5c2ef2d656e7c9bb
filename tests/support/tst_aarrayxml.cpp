/*
 * Turns small XML samples into AArray trees through loadXml, loadXmlData and fromXml, and checks
 * both the trees and the refusals. The data methods build the expected trees or message prefixes
 * by hand, and the test methods compare them with the loader's result. Files for loadXml go
 * through write() into one shared temporary folder, where a reused name replaces the earlier file.
 * Error lines are read by pointing descriptor 2 at a temporary file around the loadXml call.
 */
#include "support/aarray.h"
#include "support/aarrayxml.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using Value = AArray::Value;
// QTest::addColumn and QFETCH carry AArray inside a QVariant, which needs this declaration. It has
// to stay at global scope.
Q_DECLARE_METATYPE(AArray)

namespace {

// Collects what the code under test writes to the standard error stream.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = ::dup(2);
        ::dup2(::fileno(m_file), 2);
    }
    ~StderrCapture()
    {
        // Restores the stream when a test leaves before calling finish(). After finish() m_saved
        // is -1, so nothing is restored twice.
        if (m_saved >= 0)
            finish();
        std::fclose(m_file);
    }
    // Puts the real stream back and returns what was captured. Call it once per object, since it
    // closes the saved descriptor.
    QByteArray finish()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
        QByteArray text;
        // Descriptor 2 shares its file offset with m_file, so after the writes the position is at
        // the end and a read without rewinding would find nothing.
        std::rewind(m_file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            text.append(buffer, static_cast<int>(n));
        return text;
    }

private:
    std::FILE* m_file = nullptr;
    int m_saved = -1;
};

// Elements nested depth levels deep, the root included: <e><e>...</e></e>.
QByteArray nested(int depth)
{
    // nested(2) gives <e><e></e></e>. Each opening tag is 3 bytes long, which depthLimit() uses to
    // cut the text right after the last one.
    QByteArray xml;
    for (int i = 0; i < depth; ++i)
        xml += "<e>";
    for (int i = 0; i < depth; ++i)
        xml += "</e>";
    return xml;
}

AArray element(const char* name, const char* text)
{
    AArray tree;
    tree["_name"] = name;
    tree["_text"] = text;
    return tree;
}

} // namespace

class TestAArrayXml : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void childrenOnly_data();
    void childrenOnly();
    void wholeDocument();
    void failures_data();
    void failures();
    void depthLimit();

private:
    QString write(const QString& name, const QByteArray& content);
    QTemporaryDir m_dir;
};

void TestAArrayXml::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Returns an empty path when the file cannot be opened. The QFile closes on return, so the content
// is written out before the caller loads it.
QString TestAArrayXml::write(const QString& name, const QByteArray& content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return path;
}

void TestAArrayXml::childrenOnly_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<AArray>("expected");

    AArray two;
    AArray first = element("file", "");
    first["url"] = "http://h/p.7z";
    first["version"] = "1.2";
    // An element's text joins that of its descendants: "one " and "two" give "one two", and the
    // comment between them adds nothing.
    AArray second = element("notes", "one two");
    AArray child = element("line", "one ");
    child["n"] = "1";
    second["_childs"].array();
    second["_childs"][0] = child;
    second["_childs"][1] = element("line", "two");
    two.append(first).append(second);
    QTest::newRow("two children")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<app root=\"ignored\">\n"
                      "  <file url=\"http://h/p.7z\" version=\"1.2\"/>\n"
                      "  <notes><line n=\"1\">one </line><!-- c --><line>two</line></notes>\n</app>\n")
        << two;

    // A root without children yields its own attributes as the tree. In the row above the root has
    // children, so its attribute is dropped.
    AArray attributes;
    attributes["a"] = "1";
    attributes["b"] = "2";
    QTest::newRow("root with attributes only") << QByteArray("<root a=\"1\" b=\"2\"/>") << attributes;
    QTest::newRow("root with text only") << QByteArray("<root a=\"1\">text</root>") << AArray();

    // Attributes win over the element's own name and text: "item" becomes "attr" and "t" becomes
    // "attr text".
    AArray replaced;
    AArray item = element("item", "t");
    item["_name"] = "attr";
    item["_text"] = "attr text";
    replaced.append(item);
    QTest::newRow("attributes replace _name and _text")
        << QByteArray("<r><item _name=\"attr\" _text=\"attr text\">t</item></r>") << replaced;

    AArray childsAttr;
    AArray outer = element("o", "");
    outer["_childs"][0] = element("i", "");
    childsAttr.append(outer);
    QTest::newRow("children replace a _childs attribute")
        << QByteArray("<r><o _childs=\"x\"><i/></o></r>") << childsAttr;

    // Text is gathered at each level in document order: e has "a " + "b " + "c" + " d", s has "b
    // c" and t has "c".
    AArray mixed;
    mixed.append(element("e", "a b c d"));
    mixed[0]["_childs"][0] = element("s", "b c");
    mixed[0]["_childs"][0]["_childs"][0] = element("t", "c");
    QTest::newRow("text of descendants, CDATA")
        << QByteArray("<r><e>a <s>b <t>c</t></s><![CDATA[ d]]></e></r>") << mixed;

    // The input holds single Latin-1 bytes, fc and df, while the expected text holds the same
    // letters in UTF-8 as c3 bc and c3 9f.
    AArray latin;
    latin.append(element("w", "gr\xc3\xbc\xc3\x9f"));
    QTest::newRow("declared encoding")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><w>gr\xfc\xdf</w></r>") << latin;
}

void TestAArrayXml::childrenOnly()
{
    QFETCH(QByteArray, xml);
    QFETCH(AArray, expected);
    const QString path = write(QStringLiteral("doc.xml"), xml);
    StderrCapture capture;
    const AArray tree = loadXml(path, true);
    // A successful load must print nothing. finish() also gives the stream back before the later
    // checks run.
    QCOMPARE(capture.finish(), QByteArray());
    QVERIFY(tree == expected);
    QVERIFY(loadXmlData(xml, true) == expected);
}

void TestAArrayXml::wholeDocument()
{
    const QByteArray xml("<lang id=\"en\"><key name=\"Notice\">Old</key></lang>");
    AArray expected = element("lang", "Old");
    expected["id"] = "en";
    AArray key = element("key", "Old");
    key["name"] = "Notice";
    expected["_childs"][0] = key;
    QVERIFY(loadXml(write(QStringLiteral("whole.xml"), xml), false) == expected);

    // Nodes that are no elements give nothing.
    QDomDocument document;
    QVERIFY(document.setContent(xml));
    // The first firstChild() is the key element, the second its text node "Old".
    QVERIFY(fromXml(document.documentElement().firstChild().firstChild(), false, false).isEmpty());
    QVERIFY(fromXml(QDomNode(), true, true).isEmpty());
}

void TestAArrayXml::failures_data()
{
    QTest::addColumn<QByteArray>("xml"); // empty: no file at all
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("missing file") << QByteArray() << QByteArray("Error: Cannot read file ");
    QTest::newRow("unclosed tag") << QByteArray("<r><a></r>")
                                  << QByteArray("Error: Parse error at line 1, column ");
    QTest::newRow("second line") << QByteArray("<r>\n<a b=></a></r>")
                                 << QByteArray("Error: Parse error at line 2, column ");
    // The file holds one blank, because an empty xml value already stands for a missing file.
    QTest::newRow("empty file") << QByteArray(" ") << QByteArray("Error: Parse error at line ");
    // The explicit length is needed as the data starts with a NUL byte, where a plain string would
    // end.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe<", 4) << QByteArray("Error: Parse error at line ");
    QTest::newRow("65 levels") << nested(65) << QByteArray("Error: Parse error at line 1, column ");
    QTest::newRow("20,000 levels") << nested(20000) << QByteArray("Error: Parse error at line 1, column ");
    QTest::newRow("20,000 levels, never closed") << "<r>\n" + QByteArray(20000 * 3, 'x').replace("xxx", "<e>")
                                                 << QByteArray("Error: Parse error at line 2, column ");
}

void TestAArrayXml::failures()
{
    QFETCH(QByteArray, xml);
    QFETCH(QByteArray, message);
    const QString path = xml.isEmpty() ? m_dir.filePath("missing.xml") : write("broken.xml", xml);
    StderrCapture capture;
    const AArray tree = loadXml(path, true);
    const QByteArray written = capture.finish();
    QVERIFY(tree.isEmpty());
    QVERIFY2(written.startsWith(message), written.constData());
    QVERIFY(written.endsWith('\n'));
    // Each failure is reported as exactly one line, which loadXmlData hands back below without the
    // newline.
    QCOMPARE(written.count('\n'), 1);
    if (xml.isEmpty()) {
        QVERIFY(written.contains(path.toLocal8Bit() + ": "));
    } else {
        QString error;
        QVERIFY(loadXmlData(xml, true, &error).isEmpty());
        QCOMPARE(error.toLocal8Bit() + '\n', written);
    }
}

void TestAArrayXml::depthLimit()
{
    // The row with 65 levels and the "deeper than 64" check rest on this value. The root counts as
    // level 1, so 64 levels load and 65 are refused.
    QCOMPARE(MaxXmlDepth, 64);
    const AArray tree = loadXmlData(nested(MaxXmlDepth), true);
    QCOMPARE(tree.listSize(), 1);
    QVERIFY(!xmlTooDeep(nested(MaxXmlDepth)));
    QVERIFY(xmlTooDeep(nested(MaxXmlDepth + 1)));
    // Depth counts up to where malformed XML breaks; what is shallow is left to the parser.
    QVERIFY(xmlTooDeep(nested(MaxXmlDepth + 1).left(3 * (MaxXmlDepth + 1)) + "</x>"));
    QVERIFY(!xmlTooDeep("<r><a></r>"));
    QVERIFY(!xmlTooDeep(QByteArray()));

    // What QXmlStreamReader refuses and the DOM parser takes is measured from the markup.
    const QByteArray deepAfterControl = "<r>\x01" + nested(100) + "</r>";
    QVERIFY(xmlTooDeep(deepAfterControl));
    const QString utf16 = QString::fromLatin1(deepAfterControl);
    QVERIFY(
        xmlTooDeep("\xff\xfe" + QByteArray(reinterpret_cast<const char*>(utf16.utf16()), 2 * utf16.size())));
    // The tags shown nest only two deep at most, yet the answer must be too deep: an entity can
    // bring in elements that the markup at its place of use does not show.
    QVERIFY(xmlTooDeep("<!DOCTYPE r [<!ENTITY e '<a/>'>]><r>\x01&e;</r>"));
    // Must pass with limit 2 and fail with limit 1: r and a count, while the self-closing c, the
    // quoted '>', the comment, the CDATA section and the processing instruction add no level.
    const QByteArray shallow("<r>&nbsp;\x01<a b='>'><c/></a><!-- <d> --><![CDATA[<e>]]><?p <f>?></r>");
    QVERIFY(!xmlTooDeep(shallow, 2));
    QVERIFY(xmlTooDeep(shallow, 1));
    QCOMPARE(loadXmlData(shallow, true).listSize(), 1);

    QString error;
    QVERIFY(loadXmlData(nested(MaxXmlDepth + 1), true, &error).isEmpty());
    QVERIFY2(error.contains(QLatin1String("deeper than 64")), qPrintable(error));
    QVERIFY(xmlFileTooDeep(write(QStringLiteral("deep.xml"), nested(200))));
    QVERIFY(!xmlFileTooDeep(write(QStringLiteral("flat.xml"), nested(2))));
    // A file that cannot be read is not reported as too deep.
    QVERIFY(!xmlFileTooDeep(m_dir.filePath(QStringLiteral("missing.xml"))));
}

QTEST_GUILESS_MAIN(TestAArrayXml)
#include "tst_aarrayxml.moc"
