/*
 * Fixes the behaviour of AArray, a tree that holds a list and keyed cells side by side, and of its
 * cell type Value, which carries a type tag. The first half takes single cells through tables of
 * types, conversions and comparisons; the second builds trees and checks indexes, keys, copies,
 * merging and walking. Subscripts create what they name while get() does not, so results are
 * mostly read back through get() to leave the tree as it was. Tests share no state, and the walks
 * hand theirs to the callbacks through a plain pointer.
 */
#include "support/aarray.h"

#include <QString>
#include <QtTest>

#include <cmath>
#include <limits>
#include <thread>

using Value = AArray::Value;
// Cells and whole trees are stored as table columns below, which needs both types known to Qt's
// meta type system.
Q_DECLARE_METATYPE(AArray::Value)
Q_DECLARE_METATYPE(AArray)

namespace {

// A tree written compactly for the tables: the list [a, b, c] of strings.
AArray strings(std::initializer_list<const char*> items)
{
    AArray tree;
    for (const char* item : items)
        tree.append(item);
    return tree;
}

// Writes a blank after each cell and "~" for a null one, so [a, null] becomes "a ~ " and the
// number of blanks equals the length. Keys are left out. A cell holding a tree has no text form
// and would throw here.
std::string listText(const AArray& tree)
{
    std::string text;
    for (int i = 0; i < tree.listSize(); ++i) {
        const Value cell = tree.get(i);
        text += cell.isNull() ? std::string("~") : cell.toStdString();
        text += ' ';
    }
    return text;
}

// The conversions throw plain character pointers, so that is the one kind caught; anything else
// goes on to the test runner. The text for no exception matches none of the expected messages, so
// a conversion that wrongly succeeds fails the comparison.
QString thrownText(const std::function<void()>& conversion)
{
    try {
        conversion();
    } catch (const char* text) {
        return QString::fromLatin1(text);
    }
    return QStringLiteral("<nothing thrown>");
}

} // namespace

class TestAArray : public QObject
{
    Q_OBJECT

private slots:
    void typeTests_data();
    void typeTests();
    void conversions_data();
    void conversions();
    void failedConversions_data();
    void failedConversions();
    void conversionTextFitsAnyDouble();
    void conversionBufferPerThread();
    void cellEquality_data();
    void cellEquality();
    void cellCopiesAreDeep();
    void cellSubscriptMakesTree();
    void selfAssignment();

    void listIndexes_data();
    void listIndexes();
    void getNegativeAndMissing();
    void removeAt_data();
    void removeAt();
    void keysInByteOrder();
    void keyCursor();
    void keyCursorSurvivesEraseOfCurrentKey();
    void keyLookupAndCreation();
    void setAppendEraseChain();
    void listFactories();
    void treeEquality();
    void treeAssignmentReplacesContent();
    void merge_data();
    void merge();
    void walkOrderAndStop();
    void walkWithPath();
    void capitalize_data();
    void capitalize();
};

// The type numbers are written out so that a reordering of the tags is noticed.
void TestAArray::typeTests_data()
{
    QTest::addColumn<Value>("cell");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("number");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<int>("size");

    AArray two;
    // One list cell and one key make a size of 2: both parts are counted.
    two.append(1).set("k", 2);
    QTest::newRow("null") << Value() << 0 << false << true << 0;
    // Empty means null or a tree without cells. False, zero and the empty string are values and
    // therefore not empty.
    QTest::newRow("bool") << Value(false) << 1 << true << false << 0;
    QTest::newRow("double") << Value(0.0) << 2 << true << false << 0;
    QTest::newRow("empty string") << Value("") << 3 << false << false << 0;
    QTest::newRow("std::string") << Value(std::string("ab")) << 3 << false << false << 0;
    QTest::newRow("QString") << Value(QStringLiteral("é")) << 3 << false << false << 0;
    QTest::newRow("empty tree") << Value(AArray()) << 4 << false << true << 0;
    QTest::newRow("tree of two") << Value(two) << 4 << false << false << 2;
    QTest::newRow("int") << Value(0) << 5 << true << false << 0;
    // The unsigned tag has no test method of its own and isNumber() answers false for it, so
    // type() is what tells it apart.
    QTest::newRow("unsigned") << Value::fromUInt(7) << 6 << false << false << 0;
}

void TestAArray::typeTests()
{
    QFETCH(Value, cell);
    QFETCH(int, type);
    QFETCH(bool, number);
    QFETCH(bool, empty);
    QFETCH(int, size);
    QCOMPARE(cell.type(), type);
    // Every test method is asked in every row, so a cell that answers to two types at once is
    // caught too.
    QCOMPARE(cell.isNull(), type == 0);
    QCOMPARE(cell.isBool(), type == 1);
    QCOMPARE(cell.isDouble(), type == 2);
    QCOMPARE(cell.isString(), type == 3);
    QCOMPARE(cell.isArray(), type == 4);
    QCOMPARE(cell.isInt(), type == 5);
    QCOMPARE(cell.isNumber(), number);
    QCOMPARE(cell.isEmpty(), empty);
    QCOMPARE(cell.size(), size);
    QCOMPARE(cell.count(), size);
    // The pointer to the tree is null for any cell that is not a tree, and set even when the tree
    // is empty.
    QCOMPARE(cell.array() != nullptr, type == 4);
}

void TestAArray::conversions_data()
{
    QTest::addColumn<Value>("cell");
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<uint>("asUInt");
    QTest::addColumn<double>("asDouble"); // NaN: toDouble throws
    QTest::addColumn<QString>("asText");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("null") << Value() << false << 0 << 0u << nan << "";
    QTest::newRow("true") << Value(true) << true << 1 << 1u << 1.0 << "true";
    QTest::newRow("false") << Value(false) << false << 0 << 0u << 0.0 << "false";
    // Doubles become text with six decimals, and integers are cut toward zero: 0.5 gives 0, yet
    // the cell is true because it is not zero.
    QTest::newRow("double 0.5") << Value(0.5) << true << 0 << 0u << 0.5 << "0.500000";
    QTest::newRow("double 3.9") << Value(3.9) << true << 3 << 3u << 3.9 << "3.900000";
    // Cutting toward zero gives -3, not -4. As an unsigned number a negative double stops at 0.
    QTest::newRow("double -3.9") << Value(-3.9) << true << -3 << 0u << -3.9 << "-3.900000";
    QTest::newRow("double 0") << Value(0.0) << false << 0 << 0u << 0.0 << "0.000000";
    // Out of range and NaN saturate instead of overflowing.
    QTest::newRow("double 1e10") << Value(1e10) << true << 2147483647 << 4294967295u << 1e10
                                 << "10000000000.000000";
    QTest::newRow("double -1e10") << Value(-1e10) << true << int(-2147483647 - 1) << 0u << -1e10
                                  << "-10000000000.000000";
    QTest::newRow("double inf") << Value(inf) << true << 2147483647 << 4294967295u << inf << "inf";
    // NaN differs from zero, hence true. The -1.0 is a filler: conversions() takes another branch
    // for NaN and doesn't read it.
    QTest::newRow("double NaN is true") << Value(nan) << true << 0 << 0u << -1.0 << "nan";
    QTest::newRow("text 42") << Value("42") << true << 42 << 42u << 42.0 << "42";
    // Text has to be a number as a whole; the leading 12 is not used.
    QTest::newRow("text 12abc") << Value("12abc") << false << 0 << 0u << 0.0 << "12abc";
    // A text is true when it reads "true" in any letter case or is an integer other than 0. Words
    // such as "yes" count as false.
    QTest::newRow("text TRUE") << Value("TRUE") << true << 0 << 0u << 0.0 << "TRUE";
    QTest::newRow("text False") << Value("False") << false << 0 << 0u << 0.0 << "False";
    QTest::newRow("text yes") << Value("yes") << false << 0 << 0u << 0.0 << "yes";
    QTest::newRow("text 0") << Value("0") << false << 0 << 0u << 0.0 << "0";
    QTest::newRow("text 2") << Value("2") << true << 2 << 2u << 2.0 << "2";
    QTest::newRow("text empty") << Value("") << false << 0 << 0u << 0.0 << "";
    // Negative text gives 0 as an unsigned number, whereas the int cell -3 below wraps round to
    // 4294967293, which is 4294967296 less 3.
    QTest::newRow("text -5") << Value("-5") << true << -5 << 0u << -5.0 << "-5";
    // The text is no integer, so both integers are 0 and the bool is false, although the same
    // number held as a double would be true.
    QTest::newRow("text 2.5") << Value("2.5") << false << 0 << 0u << 2.5 << "2.5";
    // The number fits an unsigned int but not an int. The bool follows the int reading and is
    // false.
    QTest::newRow("text 4294967295") << Value("4294967295") << false << 0 << 4294967295u << 4294967295.0
                                     << "4294967295";
    QTest::newRow("text utf-8") << Value(QStringLiteral("grüß")) << false << 0 << 0u << 0.0
                                << QStringLiteral("grüß");
    QTest::newRow("int -3") << Value(-3) << true << -3 << 4294967293u << -3.0 << "-3";
    QTest::newRow("int 0") << Value(0) << false << 0 << 0u << 0.0 << "0";
    // The smallest int is written as a difference because 2147483648 alone doesn't fit an int.
    QTest::newRow("int min") << Value(int(-2147483647 - 1)) << true << int(-2147483647 - 1) << 2147483648u
                             << -2147483648.0 << "-2147483648";
    // The bits are kept when the value goes to int, so the largest unsigned number turns into -1.
    QTest::newRow("unsigned max") << Value::fromUInt(4294967295u) << true << -1 << 4294967295u << 4294967295.0
                                  << "4294967295";
    QTest::newRow("unsigned 0") << Value::fromUInt(0) << false << 0 << 0u << 0.0 << "0";
}

void TestAArray::conversions()
{
    QFETCH(Value, cell);
    QFETCH(bool, asBool);
    QFETCH(int, asInt);
    QFETCH(uint, asUInt);
    QFETCH(double, asDouble);
    QFETCH(QString, asText);

    QCOMPARE(cell.toBool(), asBool);
    QCOMPARE(cell.toInt(), asInt);
    QCOMPARE(cell.toUInt(), asUInt);
    // Null converts to false, 0 and empty text but has no double, so this one conversion is
    // expected to throw.
    if (cell.isNull()) {
        QCOMPARE(thrownText([&] { cell.toDouble(); }),
                 QStringLiteral("Can not convert AArray::Value to int or double. "));
    } else if (std::isnan(cell.toDouble())) {
        // NaN equals nothing, not even itself, so it is recognised by its kind and not compared
        // with the table.
        QVERIFY(std::isnan(static_cast<double>(cell)));
    } else {
        QCOMPARE(cell.toDouble(), asDouble);
        QCOMPARE(static_cast<double>(cell), asDouble);
    }
    QCOMPARE(QString::fromUtf8(cell.toCString()), asText);
    // The cast operators are checked beside the named methods, because callers may use either and
    // both have to agree.
    QCOMPARE(QString::fromUtf8(static_cast<const char*>(cell)), asText);
    QCOMPARE(QString::fromStdString(cell.toStdString()), asText);
    QCOMPARE(cell.toQString(), asText);
}

// The number in the first column picks the case in the switch of failedConversions(), so both have
// to be changed together. toInt() reports the same text as toUInt(), and the blank at the end of
// some messages belongs to the comparison.
void TestAArray::failedConversions_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("text");
    QTest::newRow("toBool") << 0 << "Can not convert AArray::Value to bool.";
    QTest::newRow("toInt") << 1 << "Can not convert AArray::Value to unsigned int.";
    QTest::newRow("toUInt") << 2 << "Can not convert AArray::Value to unsigned int.";
    QTest::newRow("toDouble") << 3 << "Can not convert AArray::Value to int or double. ";
    QTest::newRow("toCString") << 4 << "Can not convert AArray::Value to string. ";
    QTest::newRow("toStdString") << 5 << "Can not convert AArray::Value to string. ";
    QTest::newRow("toQString") << 6 << "Can not convert AArray::Value to string. ";
}

void TestAArray::failedConversions()
{
    QFETCH(int, which);
    QFETCH(QString, text);
    AArray inner;
    inner.append(1);
    const Value cell(inner);
    const QString thrown = thrownText([&] {
        switch (which) {
        case 0:
            cell.toBool();
            break;
        case 1:
            cell.toInt();
            break;
        case 2:
            cell.toUInt();
            break;
        case 3:
            cell.toDouble();
            break;
        case 4:
            cell.toCString();
            break;
        case 5:
            cell.toStdString();
            break;
        default:
            cell.toQString();
            break;
        }
    });
    QCOMPARE(thrown, text);
}

void TestAArray::conversionTextFitsAnyDouble()
{
    char expected[512];
    // These reach both ends of the range. The smallest one prints as 0.000000, the largest as 309
    // digits before the point.
    const double values[] = {1e42, -1e41, std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()};
    for (double value : values) {
        std::snprintf(expected, sizeof expected, "%f", value);
        QCOMPARE(Value(value).toStdString(), std::string(expected));
    }
    // The longest text is 1 sign, 309 digits, 1 point and 6 decimals, together 317 characters. A
    // smaller buffer would cut it or be overrun.
    QCOMPARE(std::strlen(Value(-std::numeric_limits<double>::max()).toCString()), size_t(317));
}

void TestAArray::conversionBufferPerThread()
{
    // Each thread converts its own numbers in a loop and checks its text every time.
    std::atomic<int> failures{0};
    // The ranges, from 1000000 to 1019999 and from 5000000 to 5019999, don't overlap, so a text
    // that came from the other thread can't pass by chance.
    auto work = [&failures](int base) {
        for (int i = 0; i < 20000; ++i) {
            const Value cell(base + i);
            const char* text = cell.toCString();
            if (std::to_string(base + i) != text)
                ++failures;
        }
    };
    std::thread a(work, 1000000), b(work, 5000000);
    a.join();
    b.join();
    QCOMPARE(failures.load(), 0);

    // The cell is gone at the end of this statement while the pointer is still used, so the text
    // of a number must not live inside the cell.
    const char* first = Value(1).toCString();
    std::string other;
    // A conversion in another thread happens while the first pointer is held. With one buffer for
    // all threads the first text would now read 2.
    std::thread([&other] { other = Value(2).toCString(); }).join();
    QCOMPARE(std::string(first), std::string("1"));
    QCOMPARE(other, std::string("2"));
}

void TestAArray::cellEquality_data()
{
    QTest::addColumn<Value>("a");
    QTest::addColumn<Value>("b");
    QTest::addColumn<bool>("equal");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    AArray ab = strings({"a", "b"});
    AArray ba = strings({"b", "a"});
    QTest::newRow("null null") << Value() << Value() << true;
    // Tags are compared before contents, so equal numbers of different types are not equal cells.
    QTest::newRow("int 1 double 1") << Value(1) << Value(1.0) << false;
    QTest::newRow("int 1 unsigned 1") << Value(1) << Value::fromUInt(1) << false;
    QTest::newRow("text 1 int 1") << Value("1") << Value(1) << false;
    // Doubles compare as the language does it, so a NaN cell differs even from a copy of itself.
    QTest::newRow("NaN NaN") << Value(nan) << Value(nan) << false;
    QTest::newRow("doubles") << Value(0.25) << Value(0.25) << true;
    QTest::newRow("bools") << Value(true) << Value(false) << false;
    QTest::newRow("unsigned") << Value::fromUInt(9) << Value::fromUInt(9) << true;
    QTest::newRow("texts") << Value("abc") << Value(QStringLiteral("abc")) << true;
    QTest::newRow("text prefix") << Value("ab") << Value("abc") << false;
    // The length of 3 is given because a plain literal would end at the zero. The texts differ
    // only behind it, so a comparison that stops at the zero would call them equal.
    QTest::newRow("embedded zero") << Value(std::string("a\0b", 3)) << Value(std::string("a\0c", 3)) << false;
    QTest::newRow("trees") << Value(ab) << Value(strings({"a", "b"})) << true;
    QTest::newRow("list order") << Value(ab) << Value(ba) << false;
    // Both cells are empty by isEmpty(), yet they differ in type and are therefore not equal.
    QTest::newRow("null empty tree") << Value() << Value(AArray()) << false;
}

void TestAArray::cellEquality()
{
    QFETCH(Value, a);
    QFETCH(Value, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    // Equality has to hold in both directions, and the inequality operator has to be its exact
    // opposite.
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
}

void TestAArray::cellCopiesAreDeep()
{
    // Plain values compare as cells of their own tag.
    QVERIFY(Value(1) == 1);
    QVERIFY(!(Value(1) == 1.0));
    QVERIFY(!(Value(1) == true));
    QVERIFY(Value(true) == true);
    QVERIFY(Value(2.5) == 2.5);
    QVERIFY(Value("x") == "x");
    QVERIFY(!(Value("1") == 1));
    QVERIFY(Value("grüß") == QStringLiteral("grüß"));
    QVERIFY(Value("s") == std::string("s"));
    // Compared as C text, the left side would end after its first letter and look equal.
    QVERIFY(!(Value(std::string("a\0b", 3)) == "a"));
    // Here the plain value stands on the left, which needs an operator of its own or a conversion.
    QVERIFY("x" == Value("x"));

    // One tree is copied in both ways, by construction and by assignment, and then each copy is
    // changed. A tree shared between them would show the new cells in the source, which must keep
    // its single "a".
    Value source(strings({"a"}));
    Value copy(source);
    copy[0] = "changed";
    copy["k"] = 1;
    Value assigned;
    assigned = source;
    (*assigned.array())[1] = 2;
    QCOMPARE(source.size(), 1);
    QCOMPARE(source.array()->get(0).toStdString(), std::string("a"));
    QCOMPARE(copy.size(), 2);
    QCOMPARE(assigned.size(), 2);
}

void TestAArray::cellSubscriptMakesTree()
{
    Value text("old");
    // Subscripting a cell that isn't a tree throws its value away and makes a tree. The key is
    // created at once, even though nothing is assigned to it, and holds null.
    text["k"];
    QVERIFY(text.isArray());
    QCOMPARE(text.size(), 1);
    QVERIFY(text.array()->hasKey("k"));
    QVERIFY(text.array()->get("k").isNull());

    // A chain of subscripts builds all levels on the way, starting from a null cell.
    Value cell;
    cell["a"]["b"] = 5;
    // Index 1 on a new list also creates index 0, which stays null.
    cell["a"][std::string("c")][1] = true;
    cell[QStringLiteral("ä")] = "x";
    QCOMPARE(cell["a"]["b"].toInt(), 5);
    QVERIFY(cell["a"]["c"][0].isNull());
    QCOMPARE(cell["a"]["c"][1].toBool(), true);
    QCOMPARE(cell.array()->get(QStringLiteral("ä")).toStdString(), std::string("x"));
    // The two are "a" and "ä"; everything else lies one level deeper and isn't counted.
    QCOMPARE(cell.size(), 2);

    Value number(3);
    number[2] = 1;
    // The number 3 is lost; index 2 leads to a list of three cells.
    QCOMPARE(number.size(), 3);
}

void TestAArray::selfAssignment()
{
    Value cell(strings({"a", "b"}));
    Value& same = cell;
    cell = same;
    QCOMPARE(listText(*cell.array()), std::string("a b "));

    // A cell given part of its own tree keeps that part.
    Value outer;
    outer["in"]["x"] = 1;
    // The right side lies inside the tree that the left side is about to give up. The content has
    // to be taken over before the old tree is released, or it would be read after its end.
    outer = outer["in"];
    QCOMPARE(outer.size(), 1);
    QCOMPARE(outer["x"].toInt(), 1);

    AArray tree = strings({"a"});
    tree["k"]["deep"] = "d";
    AArray& alias = tree;
    tree = alias;
    QCOMPARE(tree.size(), 2);
    // The same holds for assignment between trees: the list cell and the key k disappear, and what
    // was below k becomes the whole tree.
    tree = *tree["k"].array();
    QCOMPARE(tree.size(), 1);
    QCOMPARE(tree.get("deep").toStdString(), std::string("d"));

    AArray list = strings({"a"});
    // The list is copied before it grows. The new cell therefore holds the one-cell list as it
    // was, and not a list that contains itself.
    list.append(list);
    QCOMPARE(list.listSize(), 2);
    QCOMPARE(list.get(1).size(), 1);
}

// A subscript outside the list makes it longer, in both directions. A negative index counts from
// the end of the list after it has grown: -5 on [a, b] first fills up to 5 cells and then names 5
// - 5 = 0, which is a.
void TestAArray::listIndexes_data()
{
    QTest::addColumn<AArray>("list");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("referred");

    QTest::newRow("5 on empty") << AArray() << 5 << "~ ~ ~ ~ ~ ~ "
                                << "~";
    // On an empty list -1 makes one cell and refers to it.
    QTest::newRow("-1 on empty") << AArray() << -1 << "~ "
                                 << "~";
    QTest::newRow("-5 on [a, b]") << strings({"a", "b"}) << -5 << "a b ~ ~ ~ "
                                  << "a";
    QTest::newRow("-1 on [a, b]") << strings({"a", "b"}) << -1 << "a b "
                                  << "b";
    QTest::newRow("-2 on [a, b]") << strings({"a", "b"}) << -2 << "a b "
                                  << "a";
    // One cell is added to reach a length of 3, and 3 - 3 = 0 names the first cell.
    QTest::newRow("-3 on [a, b]") << strings({"a", "b"}) << -3 << "a b ~ "
                                  << "a";
    QTest::newRow("1 on [a, b]") << strings({"a", "b"}) << 1 << "a b "
                                 << "b";
    QTest::newRow("2 on [a, b]") << strings({"a", "b"}) << 2 << "a b ~ "
                                 << "~";
}

void TestAArray::listIndexes()
{
    QFETCH(AArray, list);
    QFETCH(int, index);
    QFETCH(QString, after);
    QFETCH(QString, referred);

    Value& cell = list[index];
    QCOMPARE(QString::fromStdString(cell.isNull() ? std::string("~") : cell.toStdString()), referred);
    // The expected text describes the list before the assignment below, so it has to be compared
    // first.
    QCOMPARE(QString::fromStdString(listText(list)), after);
    cell = "set";
    // Each cell in the text ends in one blank, which makes this the expected length.
    QCOMPARE(list.listSize(), after.count(' '));
    // The reference stayed the cell it named.
    bool found = false;
    // Looking for the new text through the list shows that the subscript gave the cell itself and
    // not a copy.
    for (int i = 0; i < list.listSize(); ++i)
        found = found || list.get(i) == "set";
    QVERIFY(found);
}

void TestAArray::getNegativeAndMissing()
{
    AArray list = strings({"a", "b"});
    QCOMPARE(list.get(-1).toStdString(), std::string("b"));
    QCOMPARE(list.get(-2).toStdString(), std::string("a"));
    // Reading before the start or past the end gives null and leaves the list as long as it was,
    // unlike the subscript.
    QVERIFY(list.get(-3).isNull());
    QVERIFY(list.get(2).isNull());
    QVERIFY(list.get("absent").isNull());
    QVERIFY(list.get(std::string("absent")).isNull());
    QVERIFY(list.get(QStringLiteral("absent")).isNull());
    // The cast chooses the overload for character pointers; a null key counts as absent.
    QVERIFY(list.get(static_cast<const char*>(nullptr)).isNull());
    // None of the failed look-ups above may have added a cell or a key.
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.keyCount(), 0);

    QVERIFY(list.hasIndex(1));
    QVERIFY(!list.hasIndex(2));
    QVERIFY(list.hasIndex(-7)); // every negative index is below the length
    QVERIFY(hasIndex(-1, list));
    QVERIFY(!hasIndex(2, list));
}

void TestAArray::removeAt_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("after");
    QTest::newRow("first") << 0 << true << "b c ";
    QTest::newRow("middle") << 1 << true << "a c ";
    QTest::newRow("last") << 2 << true << "a b ";
    // Removal does not count from the end. Where get(-1) finds the last cell, removeAt(-1) refuses
    // and changes nothing.
    QTest::newRow("-1") << -1 << false << "a b c ";
    QTest::newRow("length") << 3 << false << "a b c ";
}

void TestAArray::removeAt()
{
    QFETCH(int, index);
    QFETCH(bool, removed);
    QFETCH(QString, after);
    AArray list = strings({"a", "b", "c"});
    QCOMPARE(list.removeAt(index), removed);
    QCOMPARE(QString::fromStdString(listText(list)), after);
}

void TestAArray::keysInByteOrder()
{
    AArray tree;
    // The set mixes both letter cases, prefixes of each other, bytes above 127 and the empty key,
    // in no particular order.
    const char* inserted[] = {"b", "B", "a", "abc", "ab", "Zeta", "alpha", "\xc3\xa9", "a\x80", ""};
    for (const char* key : inserted)
        tree[key] = 1;
    // The old entry checks that keys() replaces the content of the vector and doesn't append to
    // it.
    std::vector<std::string> keys{"stale"};
    tree.keys(keys);
    // Bytes count as unsigned: capitals come before small letters, a prefix before the longer key,
    // and byte 0x80 after every letter, which puts "a\x80" behind "alpha". With signed characters
    // the last two kinds would move to the front.
    const std::vector<std::string> expected{"",    "B",     "Zeta",  "a", "ab",
                                            "abc", "alpha", "a\x80", "b", "\xc3\xa9"};
    QCOMPARE(keys, expected);
}

void TestAArray::keyCursor()
{
    AArray tree;
    // Without a preceding firstKey() there is no position to go on from, so the answer is null, on
    // an empty tree as well.
    QVERIFY(tree.nextKey() == nullptr);
    QVERIFY(tree.firstKey() == nullptr);
    QVERIFY(tree.nextKey() == nullptr);

    tree["b"] = 1;
    tree["B"] = 2;
    tree["a"] = 3;
    QVERIFY(tree.nextKey() == nullptr); // no cursor yet
    std::string walked;
    for (const char* key = tree.firstKey(); key; key = tree.nextKey())
        walked += key;
    QCOMPARE(walked, std::string("Bab"));
    // After the end the cursor stays at the end and doesn't start over.
    QVERIFY(tree.nextKey() == nullptr);

    // Copies, assignments and clearing leave no cursor.
    tree.firstKey();
    // The source has a cursor at this moment, so a copied cursor would show up here. It would be a
    // position that belongs to another tree.
    AArray copy(tree);
    QVERIFY(copy.nextKey() == nullptr);
    AArray assigned;
    assigned.firstKey();
    assigned = tree;
    QVERIFY(assigned.nextKey() == nullptr);
    tree.clearKeys();
    QVERIFY(tree.nextKey() == nullptr);
    QCOMPARE(copy.keyCount(), 3);
}

void TestAArray::keyCursorSurvivesEraseOfCurrentKey()
{
    AArray tree;
    tree["a"] = 1;
    tree["b"] = 2;
    tree["c"] = 3;
    std::string walked;
    for (const char* key = tree.firstKey(); key; key = tree.nextKey()) {
        // The key is used before the erase, because its text may belong to the entry that is
        // removed.
        walked += key;
        // This is true while the walk stands on "b". Erasing that key must leave the cursor where
        // nextKey() finds "c", with nothing skipped or repeated.
        if (walked == "ab")
            tree.erase(key);
    }
    QCOMPARE(walked, std::string("abc"));
    QCOMPARE(tree.keyCount(), 2);
}

void TestAArray::keyLookupAndCreation()
{
    AArray tree;
    // A null key is accepted as a question and answered with no, by the free function and by the
    // method.
    QVERIFY(!hasKey(static_cast<const char*>(nullptr), tree));
    QVERIFY(!tree.hasKey(static_cast<const char*>(nullptr)));
    QVERIFY(!hasKey("a", tree));
    // The pair shows the difference again: get() leaves the key absent, while the subscript two
    // lines below creates it with a null value.
    tree.get("a");
    QVERIFY(!hasKey("a", tree));
    QVERIFY(tree["a"].isNull());
    QVERIFY(hasKey("a", tree));
    QVERIFY(hasKey(std::string("a"), tree));
    QVERIFY(tree.hasKey(QStringLiteral("a")));
    tree[std::string("b")]["c"] = 1;
    tree[QStringLiteral("ü")] = 2;
    // Keys given as QString are stored in UTF-8, so the two bytes of "ü" find the same cell.
    QVERIFY(tree.hasKey("\xc3\xbc"));
    QCOMPARE(tree.keyCount(), 3);
    QCOMPARE(tree.size(), 3);

    // A keyed cell stays where it is while other keys come and go.
    Value& kept = tree["b"];
    // A hundred new keys and one erased are enough to make a container reorganise itself. The
    // reference taken before has to stay valid, as callers may keep one.
    for (int i = 0; i < 100; ++i)
        tree[std::to_string(i)] = i;
    tree.erase("a");
    kept["d"] = 2;
    // The keys c, from before, and d, written through the old reference, are both there.
    QCOMPARE(tree.get("b").size(), 2);
}

void TestAArray::setAppendEraseChain()
{
    AArray inner = strings({"x"});
    AArray tree;
    // Every call returns the tree, which makes the chain possible. Text must arrive as text: a
    // character pointer also converts to bool, so a missing overload would store true without a
    // complaint.
    tree.set("i", 1).set("b", true).set("s", "text").set("t", inner).set("d", 0.5).set("v", Value("v"));
    tree.append(2).append(false).append("y").append(inner).append(1.5).append(Value::fromUInt(3));
    // Comparing with a cell, and not with a converted value, checks the tag along with the
    // content.
    QCOMPARE(tree.get("i"), Value(1));
    QCOMPARE(tree.get("b"), Value(true));
    QCOMPARE(tree.get("s"), Value("text"));
    QCOMPARE(tree.get("t"), Value(inner));
    QCOMPARE(tree.get("d"), Value(0.5));
    QCOMPARE(tree.get("v"), Value("v"));
    QCOMPARE(tree.get(0), Value(2));
    QCOMPARE(tree.get(1), Value(false));
    QCOMPARE(tree.get(2), Value("y"));
    QCOMPARE(tree.get(3), Value(inner));
    QCOMPARE(tree.get(4), Value(1.5));
    QCOMPARE(tree.get(5), Value::fromUInt(3));
    // Six keys and six list cells.
    QCOMPARE(tree.size(), 12);

    // Setting an existing key replaces the value together with its type and adds no second entry.
    tree.set("i", "replaced");
    QCOMPARE(tree.get("i"), Value("replaced"));
    // The result is the number of keys removed, so a second try and a null key both give 0.
    QCOMPARE(tree.erase("i"), 1);
    QCOMPARE(tree.erase("i"), 0);
    QCOMPARE(tree.erase(nullptr), 0);
    QCOMPARE(tree.keyCount(), 5);

    // List and keys are cleared separately, each leaving the other part alone; clear() takes both.
    tree.clearList();
    QCOMPARE(tree.listSize(), 0);
    QCOMPARE(tree.keyCount(), 5);
    tree.append(1);
    tree.clearKeys();
    QCOMPARE(tree.size(), 1);
    tree.clear();
    QVERIFY(tree.isEmpty());
}

void TestAArray::listFactories()
{
    // The arguments are read up to the first null, so "c" is dropped.
    QCOMPARE(listText(AArray::fromStrings("a", "b", nullptr, "c")), std::string("a b "));
    QCOMPARE(listText(AArray::fromStrings("a", "b")), std::string("a b "));
    QVERIFY(AArray::fromStrings(nullptr, "a").isEmpty());

    // Zero ends the list of numbers and can't be an element itself: 3, 0, 7 gives a list of one.
    const AArray ints = AArray::fromInts(3, 7, 0);
    QCOMPARE(ints.listSize(), 2);
    QCOMPARE(ints.get(0), Value(3));
    QCOMPARE(ints.get(1), Value(7));
    QCOMPARE(AArray::fromInts(3, 0, 7).listSize(), 1);
    QVERIFY(AArray::fromInts(0, 3).isEmpty());

    const AArray pairs = AArray::fromPairs("k1", "v1", "k2", "v2", nullptr, nullptr, "k3", "v3");
    QCOMPARE(pairs.keyCount(), 2);
    QCOMPARE(pairs.listSize(), 0);
    QCOMPARE(pairs.get("k1"), Value("v1"));
    QCOMPARE(pairs.get("k2"), Value("v2"));
    // A null in the place of a value ends the reading too. The key before it isn't stored, and
    // later pairs are lost.
    QCOMPARE(AArray::fromPairs("k1", nullptr, "k2", "v2").keyCount(), 0);
}

void TestAArray::treeEquality()
{
    // The keys are added in different order on purpose: for keys the order doesn't matter, for
    // list cells it does.
    AArray a, b;
    a["x"] = 1;
    a["y"]["z"] = "deep";
    b["y"]["z"] = "deep";
    b["x"] = 1;
    QVERIFY(a == b);
    b["y"]["z"] = "other";
    QVERIFY(a != b);
    b["y"]["z"] = "deep";
    b.append(1);
    QVERIFY(a != b);
    a.append(1);
    QVERIFY(a == b);
    // A bare subscript adds the key with a null value, and a key that holds null is not the same
    // as an absent one.
    a["w"];
    QVERIFY(a != b);
    QVERIFY(strings({"a", "b"}) != strings({"b", "a"}));
    QVERIFY(AArray() == AArray());
}

void TestAArray::treeAssignmentReplacesContent()
{
    AArray target = strings({"old"});
    target["oldKey"] = 1;
    AArray source;
    source["new"] = 2;
    target = source;
    QVERIFY(target == source);
    // Assignment is no merge: old keys and list cells that the source doesn't have must disappear.
    QVERIFY(!hasKey("oldKey", target));
    QCOMPARE(target.listSize(), 0);
    // Changing the target afterwards must not reach the source.
    target["new"] = 3;
    QCOMPARE(source.get("new").toInt(), 2);
}

void TestAArray::merge_data()
{
    QTest::addColumn<AArray>("first");
    QTest::addColumn<AArray>("second");
    QTest::addColumn<AArray>("expected");

    // Where both sides have a tree under the same key, the trees are merged in turn, so a ends up
    // with x and y. Lists are joined, not matched by index: [1] and [2] give [1, 2].
    AArray f1, s1, e1;
    f1["a"]["x"] = 1;
    f1.append(1);
    s1["a"]["y"] = 2;
    s1["b"] = 3;
    s1.append(2);
    e1["a"]["x"] = 1;
    e1["a"]["y"] = 2;
    e1["b"] = 3;
    e1.append(1).append(2);
    QTest::newRow("nested trees merge") << f1 << s1 << e1;

    // If either side is a plain value, the second one wins as a whole and nothing of the first
    // remains under that key.
    AArray f2, s2, e2;
    f2["a"]["x"] = 1;
    s2["a"] = 5;
    e2["a"] = 5;
    QTest::newRow("plain replaces tree") << f2 << s2 << e2;

    AArray f3, s3, e3;
    f3["a"] = 5;
    s3["a"]["x"] = 1;
    e3["a"]["x"] = 1;
    QTest::newRow("tree replaces plain") << f3 << s3 << e3;

    // The rule for lists also holds further down, inside trees that are merged themselves.
    AArray f4, s4, e4;
    f4["a"]["l"] = strings({"p"});
    s4["a"]["l"] = strings({"q"});
    e4["a"]["l"] = strings({"p", "q"});
    QTest::newRow("deep lists append") << f4 << s4 << e4;
}

void TestAArray::merge()
{
    QFETCH(AArray, first);
    QFETCH(AArray, second);
    QFETCH(AArray, expected);
    // These copies are independent of the originals, so they show whether merge() wrote to its
    // arguments.
    const AArray firstBefore = first, secondBefore = second;
    QVERIFY(AArray::merge(first, second) == expected);
    QVERIFY(first == firstBefore);
    QVERIFY(second == secondBefore);
}

namespace {

// Holds what a callback has to remember between calls. The walk passes it on as an untyped
// pointer, so the test and its callback have to agree on this type.
struct Visits
{
    std::vector<std::string> seen;
    std::string stopAt;
};

// An index and a key with the same digits look alike in this form; the trees walked here have no
// such keys.
std::string describe(const AArray::WalkKey& where)
{
    return where.isKey ? where.key : std::to_string(where.index);
}

// Returning false ends the walk. The cell is recorded and changed before that decision, so the
// cell at which the walk stops has been handled as well. Integers are multiplied by ten to show
// that the callback works on the real cell.
bool recordVisit(const AArray::WalkKey& where, AArray::Value& cell, void* user)
{
    auto* visits = static_cast<Visits*>(user);
    visits->seen.push_back(describe(where));
    if (cell.isInt())
        cell = cell.toInt() * 10;
    return describe(where) != visits->stopAt;
}

// The path leads from the top to the cell being visited, whose own step is the last one.
bool recordPath(const std::vector<AArray::WalkKey>& path, AArray::Value&, void* user)
{
    auto* visits = static_cast<Visits*>(user);
    std::string text;
    for (const auto& where : path)
        text += "/" + describe(where);
    visits->seen.push_back(text);
    // With no stop set, a step with an empty key would compare equal to the empty stopAt and end
    // the walk; the second condition prevents that.
    return path.back().key != visits->stopAt || path.back().key.empty();
}

AArray walkFixture()
{
    AArray tree;
    tree.append(1);
    // Index 1 is one past the end, so the list grows by a cell, and the key turns that cell into a
    // tree. It then gets a list cell too, which gives a level with both kinds.
    tree[1]["in"] = 2;
    tree[1].array()->append(3);
    tree["k"] = 4;
    tree["j"]["deep"] = 5;
    return tree;
}

} // namespace

void TestAArray::walkOrderAndStop()
{
    AArray tree = walkFixture();
    Visits all;
    QVERIFY(tree.walk(recordVisit, &all));
    // List cells come before keys, keys follow in byte order, and a cell is visited before what
    // lies inside it. The second "0" is therefore the list cell within cell 1, and j comes before
    // k although it was added later.
    QCOMPARE(all.seen, (std::vector<std::string>{"0", "1", "0", "in", "j", "deep", "k"}));
    // The callback may change the cell it is given.
    QCOMPARE(tree.get(0).toInt(), 10);
    QCOMPARE(tree["j"]["deep"].toInt(), 50);

    AArray again = walkFixture();
    Visits stopped;
    stopped.stopAt = "in";
    QVERIFY(!again.walk(recordVisit, &stopped));
    // The stop inside the nested tree ends the whole walk, not just that level.
    QCOMPARE(stopped.seen, (std::vector<std::string>{"0", "1", "0", "in"}));
    // A value of 40 would mean that the walk had gone on after the stop.
    QCOMPARE(again.get("k").toInt(), 4);
}

void TestAArray::walkWithPath()
{
    // recordPath() leaves the cells alone, so the same tree can serve both walks.
    AArray tree = walkFixture();
    Visits all;
    QVERIFY(tree.walkWithPath(recordPath, &all));
    QCOMPARE(all.seen, (std::vector<std::string>{"/0", "/1", "/1/0", "/1/in", "/j", "/j/deep", "/k"}));

    Visits stopped;
    stopped.stopAt = "deep";
    QVERIFY(!tree.walkWithPath(recordPath, &stopped));
    QCOMPARE(stopped.seen.back(), std::string("/j/deep"));
    // Seven cells less /k, the only one after the stop.
    QCOMPARE(stopped.seen.size(), size_t(6));
}

void TestAArray::capitalize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("hELLO") << "hELLO"
                           << "Hello";
    QTest::newRow("HELLO") << "HELLO"
                           << "Hello";
    QTest::newRow("1abc") << "1abc"
                          << "1abc";
    QTest::newRow("empty") << ""
                           << "";
    // Letters are changed byte by byte within ASCII, so the bytes of "Ä" pass unchanged while B
    // and C become small.
    QTest::newRow("non-ASCII kept") << QStringLiteral("ÄBC") << QStringLiteral("Äbc");
}

void TestAArray::capitalize()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The leading colons are needed: inside this class the plain name means the test method
    // itself.
    QCOMPARE(QString::fromStdString(::capitalize(text.toStdString())), expected);
}

QTEST_GUILESS_MAIN(TestAArray)
#include "tst_aarray.moc"
