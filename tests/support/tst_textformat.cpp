/*
 * Checks the text form of AArray in both directions: parse() turns text into a tree, operator<<
 * turns a tree into text. The _data slots fill tables and QtTest runs the slot of the same name
 * once for each row, so most cases are a row and not a function. Parsing goes through parseText(),
 * which gathers result, messages and tree for the checks. The words and characters of the format
 * are set by static calls and outlive a test, so cleanup() puts the defaults back. Include files
 * are named relative to the current directory, which initTestCase() moves into a temporary folder
 * first.
 */
#include "support/aarray.h"
#include "support/textformat.h"
#include "tests/testkit/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sstream>

// QtTest keeps table cells as QVariant, so AArray must be a metatype before addColumn<AArray>()
// and QFETCH can use it.
Q_DECLARE_METATYPE(AArray)

namespace {

// Goes through operator<<, so it serves as the writer under test in writes() and as the readable
// failure text elsewhere.
std::string text(const AArray& tree)
{
    std::ostringstream out;
    out << tree;
    return out.str();
}

struct Parsed
{
    bool ok;
    bool streamFailed;
    std::string messages;
    AArray tree;
};

// Returns whatever parse() left behind, on failure too, so that a test can check the messages of a
// rejected input. toStdString() copies by length, so a NUL byte inside the input reaches the
// parser instead of ending it.
Parsed parseText(const QByteArray& input)
{
    std::istringstream in(input.toStdString());
    std::ostringstream err;
    Parsed p;
    p.ok = p.tree.parse(in, &err, 1);
    p.streamFailed = in.fail();
    p.messages = err.str();
    return p;
}

// Appends in order, so the cells get the indexes 0, 1, 2 and so on. The C++ type of each literal
// decides the type of its cell: 1 is an int, 2.5 a double.
AArray list(std::initializer_list<AArray::Value> cells)
{
    AArray t;
    for (const AArray::Value& c : cells)
        t.append(c);
    return t;
}

// Builds depth arrays below the outermost one, each under the key "n". nested(0) is an empty tree
// and nested(2) is n => (n => empty), three arrays in all.
AArray nested(int depth)
{
    AArray t;
    if (depth > 0)
        t["n"] = nested(depth - 1);
    return t;
}

// The text that reads as nested(depth), with the same way of counting: nestedText(1) is "Array {
// 'n' => Array { } } ". It is built in loops and not by recursion, so a depth of 100000 costs no
// stack here.
QByteArray nestedText(int depth)
{
    QByteArray s = "Array { ";
    for (int i = 0; i < depth; ++i)
        s += "'n' => Array { ";
    // Runs once more than the loop above, because the outermost block needs its closing brace as
    // well.
    for (int i = 0; i <= depth; ++i)
        s += "} ";
    return s;
}

} // namespace

// QtTest finds the private slots by name: initTestCase() runs once at the start, cleanup() after
// each test function and after each row of a table. A new table needs a slot with the same name
// plus _data.
class TestTextFormat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void reads_data();
    void reads();
    void errors_data();
    void errors();
    void includes_data();
    void includes();
    void writes_data();
    void writes();
    void roundTrip();
    void otherVocabulary();
    void streamOperators_data();
    void streamOperators();

private:
    QTemporaryDir m_dir;
};

void TestTextFormat::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The include tests write and name their files without a path, so both the writing and the
    // reading depend on this directory.
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

// Runs even when a check has ended the test early. Without it the words set in otherVocabulary()
// would still hold in streamOperators(), whose inputs begin with "Array".
void TestTextFormat::cleanup()
{
    CTextFormat::restoreDefaults();
}

void TestTextFormat::reads_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<AArray>("expected");

    AArray keys;
    keys["a"] = 1;
    keys["b"] = "x";
    QTest::newRow("keys, final separator optional") << QByteArray("Array { 'a' => 1, 'b' => 'x', }") << keys;
    QTest::newRow("no separators, any spacing") << QByteArray("Array\n{'b'=>'x'\n\t'a'  =>\n1}") << keys;
    QTest::newRow("append keys") << QByteArray("Array { . => 1 . => 2 }") << list({1, 2});
    // Index 3 in an empty list makes four cells: 0 to 2 become null and 3 holds the value.
    QTest::newRow("index grows the list with nulls")
        << QByteArray("Array { 3 => true }")
        << list({AArray::Value(), AArray::Value(), AArray::Value(), true});
    // Index 1 comes first and leaves a null at 0, which the next entry fills. The list then has
    // two cells, so the append key lands at index 2.
    QTest::newRow("index then append")
        << QByteArray("Array { 1 => 'b', 0 => 'a', . => 'c' }") << list({"a", "b", "c"});

    AArray bare;
    bare["name"] = AArray::Value();
    bare["a/b"] = false;
    // The key takes in the assign characters because only a blank ends a bare key. The text
    // therefore needs a second => after the blank.
    bare["x=>"] = 2;
    QTest::newRow("bare keys end at a blank; a lone slash is content")
        << QByteArray("Array { name => null a/b => false x=> => 2 }") << bare;

    // 3000000000 is above 2147483647 and comes back as a double, while -2147483648 still fits an
    // int. 1e3 and 0.0 are expected as the ints 1000 and 0, since they have no fraction and lie in
    // range. The smallest int is spelled as a subtraction because 2147483648 alone is no int
    // literal.
    QTest::newRow("numbers: int, double, out of int range")
        << QByteArray("Array { . => 2.5 . => 7 . => -7 . => 3000000000 . => -2147483648 . => 1e3 . => 0.0 }")
        << list({2.5, 7, -7, 3000000000.0, int(-2147483647 - 1), 1000, 0});
    // After the C++ escapes the text holds it\'s and a\b. A backslash is dropped only before the
    // quote character; before another character it stays as content.
    QTest::newRow("escaped quote") << QByteArray("Array { 0 => 'it\\'s' 1 => 'a\\b' }")
                                   << list({"it's", "a\\b"});
    QTest::newRow("empty and multi-line strings, UTF-8")
        << QByteArray("Array { 0 => '' 1 => 'line1\nline2' 2 => 'gr\xc3\xb6\xc3\x9f' }")
        << list({"", "line1\nline2", "gr\xc3\xb6\xc3\x9f"});

    QTest::newRow("comments of all kinds and CRLF")
        << QByteArray("# head\r\n// more\r\nArray /* c { */ {\r\n  . => 1 # one\r\n  /**/ . => 2 // two\r\n"
                      "  /* multi\r\n line ** */ . => 3\r\n}")
        << list({1, 2, 3});
    // No line end follows the comment character, so the input stops right where a comment would
    // begin.
    QTest::newRow("comment character at the very end") << QByteArray("Array { . => 1 } #") << list({1});

    // One tree holds string keys and a list cell side by side, with an empty block, a list and a
    // deeper block as values.
    AArray deep;
    deep["k"] = list({true});
    deep["e"] = AArray();
    deep[0] = nested(2);
    QTest::newRow("nested blocks")
        << QByteArray("Array { 'k' => Array { 0 => true, }, 'e' => Array{}, 0 => Array { 'n' => Array "
                      "{ 'n' => Array { } } } }")
        << deep;
    // The limit counts the blocks below the outermost one, so this text has 33 blocks and is the
    // deepest accepted. The row with 33 in errors_data() is its counterpart.
    QTest::newRow("32 levels of nesting are fine") << nestedText(32) << nested(32);

    AArray later;
    later["a"] = 2;
    QTest::newRow("a repeated key keeps the last value") << QByteArray("Array { a => 1 a => 2 }") << later;
    // Parsing ends at the closing brace of the outermost block, so what follows neither fails nor
    // adds a message.
    QTest::newRow("text after the block is left alone") << QByteArray("Array { } trailing") << AArray();
}

// Success also means silence: a message next to a true result fails the row. The type check at the
// end covers the list cells of the outermost tree; string keys and nested blocks are compared
// through == alone.
void TestTextFormat::reads()
{
    QFETCH(QByteArray, input);
    QFETCH(AArray, expected);

    const Parsed p = parseText(input);
    QVERIFY2(p.ok, p.messages.c_str());
    QCOMPARE(p.messages, std::string());
    QVERIFY2(p.tree == expected, text(p.tree).c_str());
    // Types, not only values: an int must not come back as a double.
    for (int i = 0; i < expected.listSize(); ++i)
        QCOMPARE(p.tree.get(i).type(), expected.get(i).type());
}

// Bad values, keys, assign tokens, strings and depth give a message with a line number. A block
// that is not opened or closed properly only makes parse() return false, and those rows expect
// empty text.
void TestTextFormat::errors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("messages");

    QTest::newRow("token look-alike")
        << QByteArray("Array { 'a' => nil }") << QByteArray("Parse error on line 1\n");
    QTest::newRow("true look-alike") << QByteArray("Array {\n . => tru }")
                                     << QByteArray("Parse error on line 2\n");
    QTest::newRow("not a number") << QByteArray("Array { . => x }") << QByteArray("Parse error on line 1\n");
    QTest::newRow("value missing at end")
        << QByteArray("Array { . => ") << QByteArray("Parse error on line 1\n");
    QTest::newRow("line after comments and CRLF")
        << QByteArray("Array {\r\n# c\r\n// d\n/* e\r\n f */ 'a' => ?\n}")
        << QByteArray("Parse error on line 5\n");
    QTest::newRow("a nested block moves later lines")
        << QByteArray("Array {\n 'n' => Array {\n  0 => 1\n }\n 'b' => nul\n}")
        << QByteArray("Parse error on line 5\n");
    QTest::newRow("a multi-line string moves later lines")
        << QByteArray("Array { 0 => 'a\nb\nc' 1 => f }") << QByteArray("Parse error on line 3\n");
    QTest::newRow("int key too large for an int")
        << QByteArray("Array { 99999999999 => 1 }") << QByteArray("Invalid key on line 1\n");
    // 2000000000 fits an int, so the key itself is valid. It is refused because the list would
    // have to grow by that many null cells.
    QTest::newRow("huge list index") << QByteArray("Array {\n 2000000000 => 1 }")
                                     << QByteArray("List index too large on line 2\n");
    QTest::newRow("unterminated quoted key")
        << QByteArray("Array { '") << QByteArray("Invalid string key on line 1\n");
    QTest::newRow("bare key cut by a control blank")
        << QByteArray("Array { \v }") << QByteArray("Invalid string key on line 1\n");
    QTest::newRow("wrong assign token")
        << QByteArray("Array { a = 1 }") << QByteArray("Expected => on line 1\n");
    // The digits are read as the key 12, and "ab" then stands where the assign token is due.
    QTest::newRow("number key followed by letters")
        << QByteArray("Array { 12ab => 1 }") << QByteArray("Expected => on line 1\n");
    QTest::newRow("unterminated string value")
        << QByteArray("Array { a => '") << QByteArray("Error parsing string on line 1\n");
    // The text ends in x\' where the backslash makes the quote content, so the string has no
    // closing quote.
    QTest::newRow("escaped quote then end")
        << QByteArray("Array { a => 'x\\'") << QByteArray("Error parsing string on line 1\n");
    QTest::newRow("unterminated block") << QByteArray("Array { 'a' => 1") << QByteArray();
    QTest::newRow("unterminated block comment") << QByteArray("Array { /* 'a' => 1 }") << QByteArray();
    QTest::newRow("nested block without array token") << QByteArray("Array { a => { } }") << QByteArray();
    QTest::newRow("unterminated nested block") << QByteArray("Array { a => Array { ") << QByteArray();
    QTest::newRow("wrong array token") << QByteArray("Arr { }") << QByteArray();
    QTest::newRow("open character missing") << QByteArray("Array ( )") << QByteArray();
    QTest::newRow("empty input") << QByteArray() << QByteArray();
    QTest::newRow("only a comment") << QByteArray("// nothing") << QByteArray();
    // One level more than the deepest text that reads_data() accepts.
    QTest::newRow("too deep") << nestedText(33) << QByteArray("Nesting deeper than 32 levels on line 1\n");
    QTest::newRow("far too deep, many lines") << nestedText(100000).replace("{ ", "{\n")
                                              << QByteArray("Nesting deeper than 32 levels on line 34\n");
    // The length is given because the constructor would otherwise stop at the NUL byte and keep 13
    // of the 16 bytes, which is the case of a missing value.
    QTest::newRow("NUL byte") << QByteArray("Array { a => \0 }", 16) << QByteArray("Parse error on line 1\n");
}

// The message text is compared as a whole, so a row with empty text also proves that nothing was
// reported.
void TestTextFormat::errors()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, messages);

    const Parsed p = parseText(input);
    QVERIFY(!p.ok);
    QCOMPARE(QByteArray::fromStdString(p.messages), messages);
}

// The rows name files that includes() writes. An error inside a file carries the line number of
// that file, and each include on the way out adds a " from file:" line, innermost first.
void TestTextFormat::includes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("messages");
    QTest::addColumn<AArray>("expected");

    AArray inc;
    inc["n"] = 42;
    inc["b"] = list({"x", 1});
    QTest::newRow("block and scalar files")
        << QByteArray("Array {\n'n' => include ( 'scalar.txt' )\n'b' => include('block.txt') }") << true
        << QByteArray() << inc;
    AArray two;
    two["n"] = 42;
    two["m"] = 42;
    // The cycle check must look only at the files being read at that moment. A file that has been
    // read to its end may be included again.
    QTest::newRow("a file included twice side by side")
        << QByteArray("Array { n => include('scalar.txt') m => include('scalar.txt') }") << true
        << QByteArray() << two;
    QTest::newRow("a file that begins with a comment")
        << QByteArray("Array {\n'a' => include('commented.txt') }") << false
        << QByteArray("Parse error on line 1\n from file: commented.txt\n") << AArray();
    QTest::newRow("a block after blank lines")
        << QByteArray("Array {\n'a' => include('spaced.txt') }") << false
        << QByteArray("Parse error on line 1\n from file: spaced.txt\n") << AArray();
    QTest::newRow("a quoted string after a blank")
        << QByteArray("Array {\n'a' => include('blank-string.txt') }") << false
        << QByteArray("Parse error on line 1\n from file: blank-string.txt\n") << AArray();
    QTest::newRow("missing file") << QByteArray("Array {\n'a' => include('missing.txt') }") << false
                                  << QByteArray("Parse error on line 1\n from file: missing.txt\n")
                                  << AArray();
    QTest::newRow("error inside the file, its own line numbers")
        << QByteArray("Array {\n\n'a' => include('bad.txt') }") << false
        << QByteArray("Parse error on line 3\n from file: bad.txt\n") << AArray();
    QTest::newRow("nested file error names both files")
        << QByteArray("Array { 'a' => include('outer.txt') }") << false
        << QByteArray("Parse error on line 3\n from file: bad.txt\n from file: outer.txt\n") << AArray();
    QTest::newRow("a file that includes itself")
        << QByteArray("Array { 'a' => include('self.txt') }") << false
        << QByteArray("Include cycle on line 2\n from file: self.txt\n from file: self.txt\n") << AArray();
    QTest::newRow("a cycle of two files")
        << QByteArray("Array { 'a' => include('ping.txt') }") << false
        << QByteArray(
               "Include cycle on line 1\n from file: ping.txt\n from file: pong.txt\n from file: ping.txt\n")
        << AArray();
    // The empty text is not what the parser reports here. includes() knows this row by its name
    // and checks the long message itself, so both places must change together.
    QTest::newRow("a chain deeper than the limit")
        << QByteArray("Array { a => include('chain0.txt') }") << false << QByteArray() << AArray();
    QTest::newRow("include without parentheses")
        << QByteArray("Array { a => include 'scalar.txt' }") << false << QByteArray() << AArray();
    QTest::newRow("include name not quoted")
        << QByteArray("Array { a => include(scalar.txt) }") << false << QByteArray() << AArray();
    QTest::newRow("include look-alike")
        << QByteArray("Array { a => inclde('scalar.txt') }") << false << QByteArray() << AArray();
}

// Writes the whole set of files for every row, so no row depends on what another one left in the
// folder.
void TestTextFormat::includes()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, ok);
    QFETCH(QByteArray, messages);
    QFETCH(AArray, expected);

    // The value starts at the file's first character; only a number's extraction skips blanks.
    QVERIFY(CTestFiles::write(QStringLiteral("scalar.txt"), " \n 42\n"));
    QVERIFY(CTestFiles::write(QStringLiteral("commented.txt"), "# the answer\n42\n"));
    QVERIFY(CTestFiles::write(QStringLiteral("spaced.txt"), "\n\nArray { 0 => wrong }"));
    QVERIFY(CTestFiles::write(QStringLiteral("blank-string.txt"), " 'x'"));
    QVERIFY(CTestFiles::write(QStringLiteral("block.txt"), "Array { 0 => 'x' 1 => 1 }"));
    QVERIFY(CTestFiles::write(QStringLiteral("bad.txt"), "Array {\n 0 => 1\n 1 => wrong\n}"));
    QVERIFY(CTestFiles::write(QStringLiteral("outer.txt"), "Array { 'x' => include('bad.txt') }"));
    QVERIFY(CTestFiles::write(QStringLiteral("self.txt"), "Array {\n 0 => include('self.txt') }"));
    // The whole content is an include, with no block around it: a file may hold any single value,
    // and an include is one.
    QVERIFY(CTestFiles::write(QStringLiteral("ping.txt"), "include('pong.txt')"));
    QVERIFY(CTestFiles::write(QStringLiteral("pong.txt"), "include('ping.txt')"));
    // Each file includes the next one, so 40 files outrun the limit of 32 levels. Reading stops on
    // depth before chain39.txt, whose include names a file that this loop does not write.
    for (int i = 0; i < 40; ++i) {
        QVERIFY(CTestFiles::write(QStringLiteral("chain%1.txt").arg(i),
                                  "include('chain" + QByteArray::number(i + 1) + ".txt')"));
    }

    const Parsed p = parseText(input);
    QCOMPARE(p.ok, ok);
    // The full text has one line for each file on the way out, so only its start and its end are
    // checked. The return skips the exact comparison below.
    if (QByteArray(QTest::currentDataTag()) == "a chain deeper than the limit") {
        QVERIFY(QByteArray::fromStdString(p.messages)
                    .startsWith("Nesting deeper than 32 levels on line 1\n"
                                " from file: chain31.txt\n"));
        QVERIFY(QByteArray::fromStdString(p.messages).endsWith(" from file: chain0.txt\n"));
        return;
    }
    QCOMPARE(QByteArray::fromStdString(p.messages), messages);
    // A failed parse may leave part of a tree, so the expected tree counts only for the rows that
    // succeed.
    if (ok)
        QVERIFY2(p.tree == expected, text(p.tree).c_str());
}

// The expected texts fix the layout byte for byte: list cells come first, then string keys in
// sorted order whatever the order of insertion, and no line end follows the last brace.
void TestTextFormat::writes_data()
{
    QTest::addColumn<AArray>("tree");
    QTest::addColumn<QByteArray>("expected");

    AArray example;
    example.append(1).append("x");
    example["k"] = list({true});
    QTest::newRow("list, key and nested block")
        << example
        << QByteArray("Array\n {\n  0 => 1,\n  1 => 'x',\n  'k' => Array\n   {\n    0 => true,\n   },\n }");
    QTest::newRow("empty") << AArray() << QByteArray("Array\n {\n }");

    // 3.0 is written without a fraction and 0.1234567 with six significant digits. 4000000000 is
    // too large for an int and goes in through fromUInt(). The backslash at the end of a value is
    // written as it stands.
    AArray cells;
    cells["d"] = 3.0;
    cells["e"] = 0.1234567;
    cells["n"] = AArray::Value();
    cells["f"] = false;
    cells["q"] = "it's";
    cells["k'ey"] = "a\\";
    cells["u"] = AArray::Value::fromUInt(4000000000u);
    QTest::newRow("value texts; quotes in keys are not escaped")
        << cells
        << QByteArray("Array\n {\n  'd' => 3,\n  'e' => 0.123457,\n  'f' => false,\n  'k'ey' => 'a\\',\n"
                      "  'n' => null,\n  'q' => 'it\\'s',\n  'u' => 4000000000,\n }");
}

void TestTextFormat::writes()
{
    QFETCH(AArray, tree);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(text(tree)), expected);
}

// Uses only values whose text keeps them whole: 2.75 and 1e300 need no more than six digits, and
// the line ends inside the string must come back byte for byte.
void TestTextFormat::roundTrip()
{
    AArray tree;
    tree["name"] = "gr\xc3\xb6\xc3\x9f \"quoted\" it's";
    tree["multi"] = "a\nb\r\nc";
    tree["flags"] = list({true, false, AArray::Value(), -5, 2.75, 1e300});
    // This block is itself one level below the outermost tree, so its innermost array is at level
    // 31, just inside the limit of 32.
    tree["deep"] = nested(30);
    // Leaves null cells at 0 and 1, which have to survive the way out and back as well.
    tree[2] = "list";
    tree["deep"]["n"]["x"] = list({AArray(), "y"});
    const Parsed p = parseText(QByteArray::fromStdString(text(tree)));
    QVERIFY2(p.ok, p.messages.c_str());
    QVERIFY2(p.tree == tree, text(p.tree).c_str());
}

// Replaces each word and character of the format, then writes and reads with the new set. This
// shows that writer and parser share the same settings.
void TestTextFormat::otherVocabulary()
{
    AArray::setNullToken("void");
    AArray::setBoolTokens("yes", "no");
    AArray::setArrayToken("Map");
    AArray::setAssignToken(":");
    AArray::setIncludeToken("use");
    AArray::setQuoteChar('"');
    // Zero means no separator: the expected text below has none after its entries, and the parser
    // does not need one.
    AArray::setSeparatorChar(0);
    AArray::setBraceChars('[', ']');
    AArray::setCommentChar(';');

    AArray tree;
    tree["a"] = AArray::Value();
    tree["b"] = list({true, false, "say \"hi\""});
    const QByteArray written = QByteArray::fromStdString(text(tree));
    QCOMPARE(written, QByteArray("Map\n [\n  \"a\" : void\n  \"b\" : Map\n   [\n    0 : yes\n    1 : no\n"
                                 "    2 : \"say \\\"hi\\\"\"\n   ]\n ]"));
    // The new comment character begins the input, and the line end after it ends the comment
    // before the block starts.
    const Parsed back = parseText("; a comment\n" + written);
    QVERIFY2(back.ok, back.messages.c_str());
    QVERIFY(back.tree == tree);

    // '#' is content now, and the old words are not tokens.
    const Parsed old = parseText("Map [ #a : null ]");
    QVERIFY(!old.ok);
    QCOMPARE(old.messages, std::string("Parse error on line 1\n"));
}

void TestTextFormat::streamOperators_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("ok");
    QTest::newRow("good") << QByteArray("Array { 0 => 1 }") << true;
    QTest::newRow("unterminated") << QByteArray("Array { 0 => 1") << false;
    QTest::newRow("error without stream failure") << QByteArray("Array { \v }") << false;
}

// The tree starts with a key of its own, which must be gone after reading in the failing rows too.
// A failed parse has to show in the stream state, since that is all a caller of >> can test.
void TestTextFormat::streamOperators()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, ok);
    std::istringstream in(input.toStdString());
    AArray tree;
    tree["old"] = 1;
    const bool good = bool(in >> tree);
    QCOMPARE(good, ok);
    QVERIFY(!hasKey("old", tree));
    if (ok)
        QVERIFY(tree == list({1}));
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestTextFormat)
#include "tst_textformat.moc"
