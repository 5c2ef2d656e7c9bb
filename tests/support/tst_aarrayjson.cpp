/*
 * Checks the conversion between AArray trees and JSON in both directions, against fixed expected
 * results and against Qt's own JSON classes as the reference. In the tests named after Qt, one
 * input goes down both paths and the resulting trees or texts must agree, so quirks of Qt's reader
 * and writer count as required behaviour. Reader tests first turn their bytes into a QString with
 * textOf and hand Qt the UTF-8 of that same text. Text that can't be read is expected to give an
 * empty tree. The last test repeats the comparison on generated trees.
 */
#include "support/aarray.h"
#include "support/aarrayjson.h"
#include "tests/testkit/sametree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using TestKit::sameTree;
using Value = AArray::Value;
// Test columns carry their values in a QVariant, which needs both types declared. The macro has to
// stand at global scope, ahead of the first addColumn or QFETCH that uses them.
Q_DECLARE_METATYPE(AArray::Value)
Q_DECLARE_METATYPE(AArray)

namespace {

// A scalar can't be the top of a QJsonDocument, so the value is wrapped in an array first. That is
// why the expected texts in cellToJson_data have an outer pair of brackets: true becomes [true].
QByteArray compact(const QJsonValue& value)
{
    QJsonArray wrapper;
    wrapper.append(value);
    return QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
}

// The text of UTF-8 bytes, NULs and a leading byte-order mark included (QString::fromUtf8 of a
// QByteArray stops at a NUL and drops the mark).
QString textOf(const QByteArray& utf8)
{
    const QByteArray body = utf8.startsWith("\xef\xbb\xbf") ? utf8.mid(3) : utf8;
    // The size difference is 3 when a mark was cut off and 0 otherwise, so the first part is one
    // U+FEFF or nothing. Passing the length keeps NULs. For a mark followed by [1], 6 bytes leave
    // a body of 3 and give a text of 4 characters.
    return QString(utf8.size() - body.size() ? 1 : 0, QChar(0xFEFF)) +
           QString::fromUtf8(body.constData(), body.size());
}

// QJsonDocument's reading, the reference. Qt 5.15 leaks the earlier value of a repeated key that
// holds an object or array; that is not ours to count.
AArray throughQt(const QByteArray& utf8)
{
#if defined(__SANITIZE_ADDRESS__)
    // Lasts for this call, so leaks from the rest of the test are still reported.
    __lsan::ScopedDisabler qtLeaks;
#endif
    return fromJsonThroughQt(utf8);
}

// Holds content that JSON can't carry unchanged: ints and an unsigned value, which come back as
// doubles, and "mixed", whose list entry is lost beside its key. roundTripKeepsContent adjusts its
// expectation for these, so a new entry of such a kind needs a matching line there.
AArray sampleTree()
{
    AArray tree;
    tree["name"] = "Cam \"HD\" \\ 1\n\t\x01";
    tree["utf8"] = "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80";
    tree["vid"] = 1234;
    tree["ratio"] = 0.1;
    tree["big"] = 1e300;
    tree["negative"] = -2.5;
    tree["flag"] = true;
    tree["none"];
    tree["unsigned"] = Value::fromUInt(4000000000u);
    tree["empty"] = AArray();
    tree["list"][0] = 1;
    tree["list"][1] = "two";
    tree["list"][2]["three"] = 3;
    tree["mixed"]["k"] = 1;
    tree["mixed"][0] = "dropped";
    return tree;
}

} // namespace

// Qt Test finds the slots by name: it runs a slot ending in _data first, then the slot of the same
// name without the ending once for each row. Both names have to change together, and each QFETCH
// must match a column's name and type.
class TestAArrayJson : public QObject
{
    Q_OBJECT

private slots:
    void cellToJson_data();
    void cellToJson();
    void jsonToCell_data();
    void jsonToCell();
    void toJsonShape_data();
    void toJsonShape();
    void fromJsonText_data();
    void fromJsonText();
    void roundTripKeepsContent();
    void fromJsonReplacesContent();
    void loadJsonFile();
    void readerMatchesQt_data();
    void readerMatchesQt();
    void directReaderDecides_data();
    void directReaderDecides();
    void writerMatchesQt_data();
    void writerMatchesQt();
    void randomTreesMatchQt();
};

void TestAArrayJson::cellToJson_data()
{
    QTest::addColumn<Value>("cell");
    QTest::addColumn<QByteArray>("json");

    AArray keysOnly;
    keysOnly["a"] = 1;
    // The final 0 ends the argument list and is not an element, as the expected [1,2] shows.
    AArray listOnly = AArray::fromInts(1, 2, 0);
    // A copy, so that the key added next does not turn listOnly into an object in its own row.
    AArray both = listOnly;
    both["k"] = "v";
    QTest::newRow("null") << Value() << QByteArray("[null]");
    QTest::newRow("bool") << Value(true) << QByteArray("[true]");
    QTest::newRow("double") << Value(0.5) << QByteArray("[0.5]");
    QTest::newRow("int") << Value(-7) << QByteArray("[-7]");
    QTest::newRow("unsigned") << Value::fromUInt(4294967295u) << QByteArray("[4294967295]");
    QTest::newRow("string utf-8") << Value("\xc3\xa9") << QByteArray("[\"\xc3\xa9\"]");
    // Qt's UTF-8 decoding drops one byte-order mark at the start, and only there.
    QTest::newRow("byte-order mark") << Value("\xef\xbb\xbf") << QByteArray("[\"\"]");
    // The literal is split because a hex escape takes in all hex digits that follow; joined, the b
    // of "bom" would become part of the last escape.
    QTest::newRow("byte-order mark before text") << Value("\xef\xbb\xbf"
                                                          "bom")
                                                 << QByteArray("[\"bom\"]");
    QTest::newRow("two byte-order marks")
        << Value("\xef\xbb\xbf\xef\xbb\xbfx") << QByteArray("[\"\xef\xbb\xbfx\"]");
    QTest::newRow("byte-order mark after text")
        << Value("x\xef\xbb\xbf") << QByteArray("[\"x\xef\xbb\xbf\"]");
    QTest::newRow("keys only") << Value(keysOnly) << QByteArray("[{\"a\":1}]");
    QTest::newRow("list only") << Value(listOnly) << QByteArray("[[1,2]]");
    QTest::newRow("keys and list") << Value(both) << QByteArray("[{\"k\":\"v\"}]");
    // With neither keys nor list there is nothing to choose by; the rule is an object, not an
    // empty array.
    QTest::newRow("empty tree") << Value(AArray()) << QByteArray("[{}]");
}

void TestAArrayJson::cellToJson()
{
    QFETCH(Value, cell);
    QFETCH(QByteArray, json);
    QCOMPARE(compact(cell.toJsonValue()), json);
}

void TestAArrayJson::jsonToCell_data()
{
    // "type" is the number that type() returns, from 0 for null to 4 for a tree. "text" is not
    // compared for trees. "size" counts direct entries, so [1, [2], {}] gives 3, and a scalar
    // gives 0.
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");

    QTest::newRow("null") << "null" << 0 << "" << 0;
    QTest::newRow("bool") << "false" << 1 << "false" << 0;
    QTest::newRow("integral number is a double") << "3" << 2 << "3.000000" << 0;
    QTest::newRow("fraction") << "-0.25" << 2 << "-0.250000" << 0;
    QTest::newRow("string") << "\"gr\\u00fc\\u00df\"" << 3 << QStringLiteral("grüß") << 0;
    QTest::newRow("array") << "[1, [2], {}]" << 4 << "" << 3;
    QTest::newRow("object") << "{\"a\": 1, \"b\": {\"c\": null}}" << 4 << "" << 2;
}

void TestAArrayJson::jsonToCell()
{
    QFETCH(QString, json);
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(int, size);
    // The brackets make a lone scalar readable as a document; at(0) then takes it out again.
    const QJsonValue value = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(json).toUtf8()).array().at(0);
    const Value cell(value);
    QCOMPARE(cell.type(), type);
    QCOMPARE(cell.size(), size);
    if (type != Value::VALUE_TYPE_ARRAY)
        QCOMPARE(cell.toQString(), text);
    else
        QCOMPARE(cell.toJsonValue(), value);
    // Independent of the row: an undefined value, which no JSON text can produce, has to end as
    // null too.
    QVERIFY(Value(QJsonValue(QJsonValue::Undefined)).isNull());
}

void TestAArrayJson::toJsonShape_data()
{
    QTest::addColumn<AArray>("tree");
    QTest::addColumn<QByteArray>("json");

    // One key is enough to make the output an object, and the list entry 1 is then missing from
    // it.
    AArray keyAndList;
    keyAndList["a"] = 1;
    keyAndList.append(1);
    AArray nested;
    nested["n"]["deep"] = AArray::fromStrings("x", "y");
    QTest::newRow("list [1, 2]") << AArray::fromInts(1, 2, 0) << QByteArray("[\n    1,\n    2\n]\n");
    QTest::newRow("key a and list [1]") << keyAndList << QByteArray("{\n    \"a\": 1\n}\n");
    QTest::newRow("empty tree") << AArray() << QByteArray("{\n}\n");
    // As a QJsonDocument of the tree writes it: a leading byte-order mark of a string or key is
    // gone, and a key that is then like another is one key (the later in byte order wins).
    AArray marks;
    // Both keys become empty once the mark is gone. In byte order "" comes before the mark, so the
    // marked key wins although it was inserted first, and its value, a lone mark, is written as an
    // empty string.
    marks["\xef\xbb\xbf"] = "\xef\xbb\xbf";
    marks[""] = "\xef\xbb\xbfx";
    QTest::newRow("byte-order marks") << marks << QByteArray("{\n    \"\": \"\"\n}\n");
    AArray longer;
    longer["\xef\xbb\xbf"
           "bom"] = "\xef\xbb\xbf"
                    "bom";
    longer["k"] = "\xef\xbb\xbf\xef\xbb\xbfx";
    longer["m"] = "x\xef\xbb\xbf";
    QTest::newRow("byte-order marks before text")
        << longer
        << QByteArray(
               "{\n    \"bom\": \"bom\",\n    \"k\": \"\xef\xbb\xbfx\",\n    \"m\": \"x\xef\xbb\xbf\"\n}\n");
    AArray clash;
    // The b of the plain key is byte 0x62 and sorts before 0xef, so the marked key is the later
    // one and its 2 is what remains.
    clash["bom"] = 1;
    clash["\xef\xbb\xbf"
          "bom"] = 2;
    QTest::newRow("key like another once its mark is gone") << clash << QByteArray("{\n    \"bom\": 2\n}\n");
    QTest::newRow("nested") << nested
                            << QByteArray("{\n    \"n\": {\n        \"deep\": [\n            \"x\",\n"
                                          "            \"y\"\n        ]\n    }\n}\n");
}

void TestAArrayJson::toJsonShape()
{
    QFETCH(AArray, tree);
    QFETCH(QByteArray, json);
    QCOMPARE(toJson(tree).toUtf8(), json);
}

void TestAArrayJson::fromJsonText_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("keys");
    QTest::addColumn<int>("list");

    QTest::newRow("object") << "{\"n\": 3, \"s\": \"x\"}" << 2 << 0;
    QTest::newRow("array of two strings") << "[\"a\", \"b\"]" << 0 << 2;
    QTest::newRow("empty object") << "{}" << 0 << 0;
    QTest::newRow("malformed") << "{\"n\": " << 0 << 0;
    QTest::newRow("trailing garbage") << "{} x" << 0 << 0;
    QTest::newRow("bare number") << "42" << 0 << 0;
    QTest::newRow("bare string") << "\"s\"" << 0 << 0;
    QTest::newRow("empty text") << "" << 0 << 0;
    // Far beyond the depth at which reading stops, so the text is refused although its brackets
    // balance.
    QTest::newRow("deep nesting") << QString(5000, '[') + QString(5000, ']') << 0 << 0;
}

void TestAArrayJson::fromJsonText()
{
    QFETCH(QString, json);
    QFETCH(int, keys);
    QFETCH(int, list);
    const AArray tree = fromJson(json);
    QCOMPARE(tree.keyCount(), keys);
    QCOMPARE(tree.listSize(), list);
    // The counts double as a row selector: two keys occur in the "object" row, two list entries in
    // the "array of two strings" row. Another row with such a count would run into these checks as
    // well.
    if (keys == 2) {
        QVERIFY(tree.get("n").isDouble());
        QCOMPARE(tree.get("n").toInt(), 3);
    }
    if (list == 2)
        QCOMPARE(tree.get(1), Value("b"));
}

void TestAArrayJson::roundTripKeepsContent()
{
    const AArray tree = sampleTree();
    const AArray back = fromJson(toJson(tree));

    // What JSON carries comes back; numbers as doubles, the list of a keyed tree is dropped.
    AArray expected = tree;
    expected["vid"] = 1234.0;
    expected["unsigned"] = 4000000000.0;
    // Index 1 is a string and comes back as it was, so the numbers at 0 and inside 2 are the ones
    // to change.
    expected["list"][0] = 1.0;
    expected["list"][2]["three"] = 3.0;
    expected["mixed"]["k"] = 1.0;
    // Removes "dropped" and leaves the key k in place, which is what an object in the text can
    // bring back.
    expected["mixed"].array()->clearList();
    QVERIFY(back == expected);
    QCOMPARE(back.get("vid").toInt(), 1234);
    // The number types differ between the two trees, but the text does not: 1234 and 1234.0 are
    // both written as 1234.
    QCOMPARE(toJson(back), toJson(tree));

    // The same document as Qt writes it.
    const QJsonDocument document = QJsonDocument::fromJson(toJson(tree).toUtf8());
    QVERIFY(document.isObject());
    QCOMPARE(QString::fromUtf8(document.toJson(QJsonDocument::Indented)), toJson(tree));
    QCOMPARE(document.object().value("name").toString(), QString::fromUtf8("Cam \"HD\" \\ 1\n\t\x01"));
}

// Starts with a key and a list entry, so that a size of 1 after each load shows that both kinds of
// old content went away, not just the kind being loaded.
void TestAArrayJson::fromJsonReplacesContent()
{
    AArray tree = AArray::fromStrings("old");
    tree["old"] = 1;
    QJsonObject object;
    object.insert("new", 2);
    tree.fromJsonObject(object);
    QCOMPARE(tree.size(), 1);
    QCOMPARE(tree.get("new").toInt(), 2);

    QJsonArray array;
    array.append("x");
    tree.fromJsonArray(array);
    QCOMPARE(tree.size(), 1);
    QCOMPARE(tree.get(0), Value("x"));
    QCOMPARE(tree.toJsonArray(), array);
    // A tree holding just a list has no keys to offer, so its object form is empty.
    QCOMPARE(tree.toJsonObject(), QJsonObject());
}

void TestAArrayJson::loadJsonFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString good = dir.filePath("good.json");
    const QString bad = dir.filePath("bad.json");
    QFile file(good);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"usb-name\": \"Cam \xc3\xa9\", \"usb-vid\": 11}");
    // Closing flushes the buffered bytes; the loader opens the file by name and could otherwise
    // find it empty.
    file.close();
    QFile broken(bad);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{\"a\": [1, 2");
    broken.close();

    // The leading :: is needed because the slot of the same name hides the free function inside
    // this class.
    const AArray tree = ::loadJsonFile(good);
    QCOMPARE(tree.get("usb-name").toQString(), QStringLiteral("Cam é"));
    QCOMPARE(tree.get("usb-vid").toInt(), 11);
    // Broken content, a missing file and a directory in place of a file are all told to the caller
    // in the same way, as an empty tree.
    QVERIFY(::loadJsonFile(bad).isEmpty());
    QVERIFY(::loadJsonFile(dir.filePath("missing.json")).isEmpty());
    QVERIFY(::loadJsonFile(dir.path()).isEmpty());
}

void TestAArrayJson::readerMatchesQt_data()
{
    QTest::addColumn<QByteArray>("json");
    // The two depths lie on either side of 1024 levels, the deepest nesting that
    // directReaderDecides_data expects to be accepted.
    const QByteArray deep600 = QByteArray(600, '[') + QByteArray(600, ']');
    const QByteArray deep1100 = QByteArray(1100, '[') + QByteArray(1100, ']');
    const char* texts[] = {
        // strict JSON
        "{\"a\": 1, \"b\": [true, false, null], \"c\": {\"d\": \"e\"}}",
        "[0, -0, 1, -1, 123456789012345678, 1234567890123456789, 99999999999999999999, -9223372036854775808]",
        "[0.5, -0.0, 0.0, 0e5, 1e5, 1E-5, 1.5e+300, 2.2250738585072014e-308, 9007199254740993, 0.1]",
        "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"\\u0000\\u00e9\\u20ac\\uD83D\\uDE00\", \"gr\xc3\xbc\xc3\x9f "
        "\xf0\x9f\x98\x80\"]",
        "{\"k\": 1, \"k\": 2, \"j\": \"x\", \"j\": null}",
        "{\"z\": 1, \"a\": 2, \"m\": {\"y\": [], \"b\": {}}}",
        " \\t\\r\\n[ 1 , 2 ]\\n ",
        "{\"\": \"empty key\", \"\\u0000\": 0}",
        "[-0.0, -0, -0e5, -0.0e-3, -0.5]",
        "[\"\\ufeff\", \"\xef\xbb\xbf\", \"\\ufeffx\", \"x\\ufeff\", \"\\ufeff\\ufeff\"]",
        "{\"\\ufeff\": 1, \"\": 2, \"\xef\xbb\xbf\xef\xbb\xbf\": [\"\\ufeff\"]}",
        "[\"\xef\xbb\xbf"
        "bom\", \"\\ufeffbom\", \"\xef\xbb\xbf\\ufeffbom\", \"\xef\xbb\xbf\xef\xbb\xbf"
        "bom\"]",
        "{\"\xef\xbb\xbf"
        "bom\": 1, \"\\ufeffbom\": 2, \"bom\": 3, \"\xef\xbb\xbf\\n\": 4}",
        // forms only Qt's reader takes, and its errors
        "[1.]",
        "[.5]",
        "[01]",
        "[-]",
        "[+1]",
        "[1e]",
        "[1e400]",
        "[-1e400]",
        "[1e-400]",
        "[4.9e-324]",
        "[\"\\x\"]",
        "[\"\x01\"]",
        "[\"\\ud800\"]",
        "[\"\\udc00x\"]",
        "[\"\\ud800\\u0041\"]",
        "[\"\\u12\"]",
        "\xef\xbb\xbf[1]",
        "[1]  x",
        "[1,]",
        "{\"a\":1,}",
        "[nul]",
        "[True]",
        "{\"a\" 1}",
        "{a: 1}",
        "[\"open",
        "[1 2]",
        "{\"a\":1 \"b\":2}",
        "",
        "   ",
        "42",
        "\"text\"",
        "null",
        "[\f1]",
        "{}",
        "[]",
        "[{}, [], [[]]]",
    };
    // The text itself serves as the row name, so a failure report shows the input.
    for (const char* text : texts)
        QTest::newRow(text) << QByteArray(text);
    // Each pass adds two members and a trailing comma, which the "last" member then follows up.
    // The names cycle through k0, k1 and k2 beside the empty key, so 81 members share 5 names and
    // the readers must agree on which value survives.
    QByteArray repeated("{");
    for (int i = 0; i < 40; ++i)
        repeated += QByteArray("\"k") + QByteArray::number(i % 3) + "\": " + QByteArray::number(i) +
                    ", \"\": " + QByteArray::number(i) + ", ";
    repeated += "\"last\": 0}";
    QTest::newRow("many repeated keys") << repeated;
    QTest::newRow("nested 600 deep") << deep600;
    QTest::newRow("nested 1100 deep") << deep1100;
}

void TestAArrayJson::readerMatchesQt()
{
    QFETCH(QByteArray, json);
    const QString text = textOf(json);
    const AArray ours = fromJson(text);
    const AArray qt = throughQt(text.toUtf8());
    QVERIFY(sameTree(ours, qt));
    // Compares the writers on whatever was read, including the empty tree that a refused text
    // leaves.
    QCOMPARE(toJson(ours), toJsonThroughQt(qt));
}

void TestAArrayJson::directReaderDecides_data()
{
    // "direct" is the return value expected of readJsonDirectly. It is true for refused texts as
    // well: [1, 2,] has true and size 0, so true means that the outcome is settled, not that the
    // text was valid. "size" is the top-level entry count of Qt's result.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("direct");
    QTest::addColumn<int>("size");

    // 1023 arrays around one object make 1024 levels. The row after next wraps this in one more
    // array and expects size 0, which puts the limit exactly between the two.
    QByteArray deep1024 = QByteArray(1023, '[') + "{\"a\": 1}" + QByteArray(1023, ']');
    QTest::newRow("repeated keys") << QByteArray("{\"k\": 1, \"k\": {\"a\": [1]}, \"j\": 2, \"k\": 3}")
                                   << true << 2;
    // Here the repeated empty key holds arrays, so containers are replaced again and again; k0,
    // k1, k2, the empty key and "last" make the expected 5.
    QByteArray many("{");
    for (int i = 0; i < 40; ++i)
        many += "\"k" + QByteArray::number(i % 3) + "\": " + QByteArray::number(i) + ", \"\": [" +
                QByteArray::number(i) + "], ";
    many += "\"last\": 0}";
    QTest::newRow("many repeated keys, Qt's choice") << many << true << 5;
    QTest::newRow("keys with byte-order marks")
        << QByteArray("{\"\xef\xbb\xbf\": 1, \"\": 2, \"\\ufeff\": 3, \"\xef\xbb\xbf"
                      "a\": 4, \"a\": 5, "
                      "\"\xef\xbb\xbf\\n\": 6}")
        << true << 4;
    static const char nulKeys[] = "{\":\0\0\0serialNum\": \"A1\", \"us\": 5678, \":\0usb\xd3\x91"
                                  "e\x0csion\": \"V1.2\"}";
    // The explicit length is needed, as the array has NULs inside; the minus 1 leaves out the
    // terminator. Two of the three keys are the same up to their first NUL, a single colon, and so
    // count as one: size 2.
    QTest::newRow("keys Qt compares up to a NUL") << QByteArray(nulKeys, sizeof nulKeys - 1) << true << 2;
    QTest::newRow("repeated nested key") << QByteArray("[{\"a\": {\"x\": [], \"x\": 2}}]") << true << 1;
    QTest::newRow("nested 1024 deep") << deep1024 << true << 1;
    QTest::newRow("nested 1025 deep") << "[" + deep1024 + "]" << true << 0;
    QTest::newRow("lone surrogates in texts")
        << QByteArray("[\"\\ud800\", \"\\udc00x\", \"\\ud800\\u0041\", \"\\ud800\\ud800\\udc00\"]") << true
        << 4;
    // One number out of range refuses the whole text, so the valid 1 before it is lost too.
    QTest::newRow("number too large") << QByteArray("[1, -1e400]") << true << 0;
    QTest::newRow("number too small") << QByteArray("[1e-400]") << true << 0;
    // Tiny values are accepted as long as they don't become zero. The smallest double is about
    // 4.94e-324, and 2.5e-324 is just over half of that, so it rounds up; 1e-400 in the row above
    // would be zero.
    QTest::newRow("subnormal numbers") << QByteArray("[4.9e-324, 1e-320, 2.5e-324]") << true << 3;
    QTest::newRow("Qt's lenient numbers") << QByteArray("[1., .5, -.5, 1.e5, -0.]") << true << 5;
    QTest::newRow("raw control characters") << QByteArray("[\"a\x01\tb\x1f\"]") << true << 1;
    QTest::newRow("unknown escapes") << QByteArray("{\"\\x\\'\\\x01\": 1}") << true << 1;
    QTest::newRow("byte-order mark before the text") << QByteArray("\xef\xbb\xbf [1]") << true << 1;
    QTest::newRow("trailing comma") << QByteArray("[1, 2,]") << true << 0;
    QTest::newRow("short escape") << QByteArray("[\"\\u12\"]") << true << 0;
    QTest::newRow("escaped non-ASCII") << QByteArray("[\"\\\xc3\xa9\"]") << true << 0;
    // A lone surrogate turns into a question mark in UTF-8. The first three keys therefore all
    // become "?" and the last two "a?", which leaves 2 of 5.
    QTest::newRow("lone surrogates in keys")
        << QByteArray("{\"\\ud800\": 1, \"?\": 2, \"\\udc00\": 3, \"a\\ud800\": {}, \"a?\": []}") << true
        << 2;
}

void TestAArrayJson::directReaderDecides()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, direct);
    QFETCH(int, size);
    const QString text = textOf(json);
    AArray tree;
    QCOMPARE(readJsonDirectly(text, tree), direct);
    const AArray qt = throughQt(text.toUtf8());
    // The tree counts as a result when the reader reports a decision; fromJson has to match Qt
    // either way.
    if (direct)
        QVERIFY(sameTree(tree, qt));
    QVERIFY(sameTree(fromJson(text), qt));
    // Pins the reference itself. Without it, two empty trees would pass as equal if both readers
    // refused a text that ought to be read.
    QCOMPARE(qt.size(), size);
}

void TestAArrayJson::writerMatchesQt_data()
{
    QTest::addColumn<AArray>("tree");

    // Covers signed zero, values near changes of notation, subnormals and integers beyond exact
    // range: 9007199254740993 is 2^53 + 1 and is stored as 9007199254740992. Infinity and NaN have
    // no JSON number form, so there the test fixes the substitute to whatever Qt writes.
    const double doubles[] = {0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              0.1,
                              1e-7,
                              123456789012.5,
                              1e15,
                              1e16,
                              1e20,
                              -1e21,
                              1e300,
                              5e-324,
                              2.5e-308,
                              9007199254740993.0,
                              1152921504606846976.0,
                              18446744073709551616.0,
                              999999999999999.0,
                              1e14 + 0.5,
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    AArray numbers;
    for (double d : doubles)
        numbers.append(d);
    // The smallest int is computed because 2147483648 does not fit an int before the minus is
    // applied.
    numbers.append(int(-2147483647 - 1)).append(0).append(Value::fromUInt(4294967295u));
    QTest::newRow("numbers") << numbers;

    AArray keys;
    // Byte order puts the key starting with \xee before the one starting with \xf0, while UTF-16
    // order reverses them, since the latter begins with a surrogate. The invalid bytes \xff and
    // \xfe decode to the replacement character, which is also present as a key of its own, so
    // these collide.
    const char* names[] = {
        "b",     "a", "\xee\x80\x80", "\xf0\x9f\x98\x80", "\xef\xbf\xbd", "\xc3\xa9", "Z", "\xff", "\xfe",
        "a\xc3", "",  "\x7f",         "\x01\"\\"};
    int n = 0;
    for (const char* name : names)
        keys[name] = ++n;
    QTest::newRow("keys in Qt's order, colliding keys once") << keys;

    AArray texts;
    texts.append("plain").append("\x01\x1f\x7f \"q\" \\ / \b\f\n\r\t");
    texts.append("gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbe");
    // Ways for UTF-8 to be malformed: stray bytes, a cut-off sequence, an encoded surrogate, a
    // code point above U+10FFFF and an overlong form. The number of replacement characters must
    // match Qt's too.
    texts.append("bad \xff\xfe \xc3 \xed\xa0\x80 \xf4\x90\x80\x80 \xc0\x80 end");
    // The length 8 carries the text past its NUL; a plain literal would end after "nul".
    texts.append(Value(std::string("nul\0byte", 8)));
    QTest::newRow("texts") << texts;

    AArray marks;
    marks["\xef\xbb\xbf"] = "\xef\xbb\xbf";
    marks["\xef\xbb\xbf\xef\xbb\xbf"] = "\xef\xbb\xbfx";
    marks[""] = -0.0;
    marks["a"] = AArray::fromStrings("\xef\xbb\xbf", "x\xef\xbb\xbf");
    QTest::newRow("byte-order marks, negative zero") << marks;

    AArray shapes;
    shapes["emptyTree"] = AArray();
    shapes["list"] = AArray::fromInts(1, 0);
    shapes["both"]["k"] = true;
    shapes["both"][0] = "dropped";
    shapes["deep"][0][0]["x"][0] = AArray();
    shapes["null"];
    QTest::newRow("shapes") << shapes;
    QTest::newRow("empty") << AArray();
    QTest::newRow("top-level list") << AArray::fromStrings("a", "b");
}

void TestAArrayJson::writerMatchesQt()
{
    QFETCH(AArray, tree);
    QCOMPARE(toJson(tree), toJsonThroughQt(tree));
    // Calls Qt's reader without the leak guard of throughQt: the text was just found equal to Qt's
    // own output, where an object has each key once.
    QVERIFY(sameTree(fromJson(toJson(tree)), fromJsonThroughQt(toJson(tree).toUtf8())));
}

namespace {

// Joins 0 to 5 pieces, so empty texts occur, and as keys they repeat often. The pieces mix valid
// characters, ones that need escaping and broken UTF-8.
std::string randomText(std::mt19937& rng)
{
    static const char* pieces[] = {"a",
                                   "Z",
                                   " ",
                                   "\"",
                                   "\\",
                                   "\n",
                                   "\x01",
                                   "\xc3\xa9",
                                   "\xe2\x82\xac",
                                   "\xee\x80\x80",
                                   "\xf0\x9f\x98\x80",
                                   "\xff",
                                   "\xc3",
                                   "/",
                                   "0"};
    std::string text;
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i)
        text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    return text;
}

Value randomCell(std::mt19937& rng, int depth)
{
    // Draws of 6 and 7 both land in default, so a quarter of the cells are trees. From depth 4 on
    // the draw stops at 5, which rules out trees and ends the recursion.
    switch (rng() % (depth > 3 ? 6 : 8)) {
    case 0:
        return Value();
    case 1:
        return Value(rng() % 2 == 0);
    case 2:
        return Value(static_cast<int>(rng()));
    case 3: {
        // The mantissa lies from -32768 up to but not including 32768 and is scaled by 2^-100 to
        // 2^99. Truncating about half of the values yields whole numbers, and also negative zero,
        // as for -0.3.
        const double mantissa = static_cast<double>(static_cast<int>(rng())) / 65536.0;
        const double value = std::ldexp(mantissa, static_cast<int>(rng() % 200) - 100);
        return Value(rng() % 2 == 0 ? std::trunc(value) : value);
    }
    case 4:
        return Value(randomText(rng));
    case 5:
        return Value::fromUInt(static_cast<unsigned>(rng()));
    default: {
        AArray tree;
        const int n = static_cast<int>(rng() % 5);
        // Decided once per tree, so a generated tree has keys or a list but not both; that mix is
        // left to the "shapes" row. Repeated keys overwrite, so a keyed tree can end up with fewer
        // than n entries.
        const bool keyed = rng() % 2 == 0;
        for (int i = 0; i < n; ++i) {
            if (keyed)
                tree[randomText(rng)] = randomCell(rng, depth + 1);
            else
                tree.append(randomCell(rng, depth + 1));
        }
        return Value(tree);
    }
    }
}

} // namespace

void TestAArrayJson::randomTreesMatchQt()
{
    // The fixed seed gives the same sequence of draws on each run, so a failure can be repeated.
    std::mt19937 rng(20261221);
    for (int i = 0; i < 2000; ++i) {
        AArray tree;
        for (int k = 0; k < 4; ++k)
            tree[randomText(rng)] = randomCell(rng, 0);
        const QString ours = toJson(tree);
        QCOMPARE(ours, toJsonThroughQt(tree));
        QVERIFY(fromJson(ours) == fromJsonThroughQt(ours.toUtf8()));
    }
}

QTEST_GUILESS_MAIN(TestAArrayJson)
#include "tst_aarrayjson.moc"
