// The widget kit: class lists and their properties, the per-class sheet, the combo's
// properties, the picture widget, the layout and combo helpers.

#include "ui/kit/button.h"
#include "ui/kit/combobox.h"
#include "ui/kit/image.h"
#include "ui/kit/kitutils.h"
#include "ui/kit/label.h"
#include "ui/kit/line.h"
#include "ui/kit/panel.h"
#include "ui/kit/progressbar.h"
#include "ui/kit/tabview.h"
#include "ui/kit/usrimg.h"
#include "ui/kit/widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Factory = std::function<QWidget*()>;

// The widget's dynamic properties without Qt's own "_q_" ones, each with its value.
QMap<QString, bool> classProperties(const QWidget* widget)
{
    // The map holds every remaining dynamic property, not just expected ones, so comparing it
    // whole also catches a property that should never have been created.
    QMap<QString, bool> out;
    const QList<QByteArray> names = widget->dynamicPropertyNames();
    for (const QByteArray& name : names) {
        // The test is for "_q_" anywhere in the name, not only at its start. Values go through
        // toBool, so a class switched off still appears, with the value false.
        if (!name.contains("_q_"))
            out.insert(QString::fromUtf8(name), widget->property(name.constData()).toBool());
    }
    return out;
}

// Casts at run time from the QWidget to its CControl part and gives null when the object has none.
// Only freshWidgets checks for null; the other tests dereference the result directly.
CControl* control(QWidget* widget)
{
    return dynamic_cast<CControl*>(widget);
}

// Records the presses that reach it after a child ignored them.
class PressRecorder : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Counting happens only for presses delivered to this widget. Accepting the event then
        // ends its way up the parent chain.
        ++presses;
        event->accept();
    }
};

} // namespace

// Lets a Factory travel through a QVariant, which is how a data column reaches QFETCH. The macro
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Factory)

class TestKit : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus "_data", runs the data slot first,
    // and then calls the test once per row. A renamed test needs its data slot renamed too.
    void freshWidgets_data();
    void freshWidgets();
    void setClasses_data();
    void setClasses();
    void qtPropertiesAreLeftAlone();
    void sheetSource_data();
    void sheetSource();
    void newClassesRestyleShownWidget();
    void classesBeforeFirstShowStyleIt();
    void controlWithoutWidget();

    void comboItems_data();
    void comboItems();
    void comboProperties();

    void widgetClickReachesParent();

    void imageTypes_data();
    void imageTypes();
    void imageReplaceAndSize();

    void clearLayoutDeletesEverything();
    void selectComboText_data();
    void selectComboText();
};

void TestKit::freshWidgets_data()
{
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("origin");

    // The lambda is wrapped in Factory explicitly because the row's << takes its type from the
    // argument, and a bare closure type would not match the column.
    QTest::newRow("CLabel") << Factory([] { return new CLabel; }) << "CLabel"
                            << "";
    QTest::newRow("CButton") << Factory([] { return new CButton; }) << "CButton"
                             << "";
    QTest::newRow("CUsrImg") << Factory([] { return new CUsrImg; }) << "CUsrImg"
                             << "";
    QTest::newRow("CWidget") << Factory([] { return new CWidget; }) << "CWidget"
                             << "";
    QTest::newRow("CComboBox") << Factory([] { return new CComboBox; }) << "CComboBox"
                               << "";
    QTest::newRow("CProgressBar") << Factory([] { return new CProgressBar; }) << "CProgressBar"
                                  << "";
    QTest::newRow("CTabView") << Factory([] { return new CTabView; }) << "CTabView"
                              << "";
    QTest::newRow("CPanel") << Factory([] { return new CPanel; }) << "CPanel"
                            << "panel";
    QTest::newRow("CLine") << Factory([] { return new CLine; }) << "CLine"
                           << "";
    // The only row with two origin classes, so the split in freshWidgets yields two names here,
    // "image" and "label".
    QTest::newRow("CImage") << Factory([] { return new CImage; }) << "CImage"
                            << "image label";
}

void TestKit::freshWidgets()
{
    QFETCH(Factory, make);
    QFETCH(QString, className);
    QFETCH(QString, origin);

    // The factories create widgets without a parent, so the unique_ptr is the sole owner and frees
    // the widget even when a failed check returns early.
    std::unique_ptr<QWidget> widget(make());
    // The meta-object gives the exact name only if the class has its own Q_OBJECT; otherwise the
    // name of the nearest base that has one would come back.
    QCOMPARE(QString(widget->metaObject()->className()), className);
    QVERIFY(control(widget.get()));
    QCOMPARE(control(widget.get())->tag(), 0);
    QCOMPARE(control(widget.get())->classes(), origin);
    // The origin classes become properties only at the first setClasses.
    QVERIFY(classProperties(widget.get()).isEmpty());
    // An empty list adds no class of its own, yet this call is what turns the origin classes into
    // true properties.
    control(widget.get())->setClasses(QString());
    QCOMPARE(control(widget.get())->classes(), origin);
    // Skipping empty parts matters for widgets without an origin: the loop then runs zero times
    // instead of asking for a property with an empty name.
    for (const QString& name : origin.split(' ', Qt::SkipEmptyParts))
        QCOMPARE(widget->property(name.toUtf8().constData()), QVariant(true));
}

void TestKit::setClasses_data()
{
    // Each row feeds "calls" to one widget in order. "classes" is the text read back after the
    // last call, while "on" and "off" together list every class property that may exist by then.
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("classes");
    QTest::addColumn<QStringList>("on");
    QTest::addColumn<QStringList>("off");

    const Factory label([] { return new CLabel; });
    const Factory panel([] { return new CPanel; });
    // Both spellings fold to "btn-common" and the second is dropped as a duplicate; the double
    // blank makes no empty class.
    QTest::newRow("case and blanks fold") << label << QStringList{"Btn-Common  btn-common"} << "btn-common"
                                          << QStringList{"btn-common"} << QStringList{};
    // QWidget's own "x" and "y" are read-only properties, so the classes here are p and q.
    QTest::newRow("origin first") << panel << QStringList{"p q"} << "panel p q"
                                  << QStringList{"panel", "p", "q"} << QStringList{};
    // After "p q" and then "q", the property p still exists but is false, while classes() no
    // longer mentions it.
    QTest::newRow("dropped class stays false")
        << panel << QStringList{"p q", "q"} << "panel q" << QStringList{"panel", "q"} << QStringList{"p"};
    // "PANEL" and "panel" both equal the origin class once folded, so only z is added behind it.
    QTest::newRow("origin not repeated")
        << panel << QStringList{"PANEL z panel"} << "panel z" << QStringList{"panel", "z"} << QStringList{};
    QTest::newRow("empty text clears")
        << label << QStringList{"a b", ""} << "" << QStringList{} << QStringList{"a", "b"};
    QTest::newRow("tabs and line breaks split")
        << label << QStringList{"\ta\nb  "} << "a b" << QStringList{"a", "b"} << QStringList{};
    // With origin-style no class is true; names not yet created are not created either.
    QTest::newRow("origin-style any case") << label << QStringList{"a", "a Origin-Style"} << "a origin-style"
                                           << QStringList{} << QStringList{"a"};
    // Both lists are empty, so not even a false "panel" property may exist, although the text
    // still names the class.
    QTest::newRow("origin-style keeps origin off")
        << panel << QStringList{"origin-style"} << "panel origin-style" << QStringList{} << QStringList{};
}

void TestKit::setClasses()
{
    QFETCH(Factory, make);
    QFETCH(QStringList, calls);
    QFETCH(QString, classes);
    QFETCH(QStringList, on);
    QFETCH(QStringList, off);

    std::unique_ptr<QWidget> widget(make());
    for (const QString& call : calls)
        control(widget.get())->setClasses(call);
    QCOMPARE(control(widget.get())->classes(), classes);
    // Expected values are gathered into one map so that a missing, surplus or wrongly valued
    // property each fails the same comparison.
    QMap<QString, bool> expected;
    for (const QString& name : on)
        expected.insert(name, true);
    for (const QString& name : off)
        expected.insert(name, false);
    QCOMPARE(classProperties(widget.get()), expected);
}

void TestKit::qtPropertiesAreLeftAlone()
{
    CButton button;
    button.setProperty("_q_marker", 42);
    button.setProperty("user", QStringLiteral("text"));
    // Every dynamic property outside the new class list is treated as an old class and set to
    // false, so "user" loses its text. Only the "_q_" name keeps its value, 42.
    button.setClasses(QStringLiteral("a"));
    QCOMPARE(button.property("_q_marker"), QVariant(42));
    QCOMPARE(button.property("user"), QVariant(false));
    QCOMPARE(button.property("a"), QVariant(true));
}

void TestKit::sheetSource_data()
{
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("sheet");

    // The test's resources hold :/css/CButton.css and nothing for CLabel.
    QTest::newRow("per-class resource") << Factory([] { return new CButton; }) << ""
                                        << "QPushButton { color: #123456; }\n";
    QTest::newRow("no resource") << Factory([] { return new CLabel; }) << ""
                                 << "";
    QTest::newRow("own sheet wins") << Factory([] { return new CButton; }) << "color: red;"
                                    << "color: red;";
}

void TestKit::sheetSource()
{
    QFETCH(Factory, make);
    QFETCH(QString, own);
    QFETCH(QString, sheet);

    std::unique_ptr<QWidget> widget(make());
    // Must come before setClasses. With an empty text it leaves the widget without a sheet, so a
    // resource sheet seen afterwards was put there by setClasses; with a text it checks that
    // setClasses keeps it.
    widget->setStyleSheet(own);
    control(widget.get())->setClasses(QStringLiteral("x"));
    QCOMPARE(widget->styleSheet(), sheet);
}

void TestKit::newClassesRestyleShownWidget()
{
    // A widget styled only by the application's sheet must follow its classes after it is shown.
    const QString previous = qApp->styleSheet();
    // The selector matches on a property value. Qt does not re-evaluate such rules by itself when
    // a property changes on a polished widget, so setClasses has to cause the restyle.
    qApp->setStyleSheet(QStringLiteral("CLabel[hot=\"true\"] { color: #ff0000; }"));
    CLabel label;
    label.setText(QStringLiteral("x"));
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    // Taken while no class is set, as the baseline the colour must return to once "hot" is
    // removed.
    const QColor plain = label.palette().color(QPalette::WindowText);
    QVERIFY(plain != QColor(Qt::red));
    label.setClasses(QStringLiteral("hot"));
    QCOMPARE(label.palette().color(QPalette::WindowText), QColor(Qt::red));
    // The property "hot" stays behind as false, which no longer matches the selector, so the plain
    // colour has to come back.
    label.setClasses(QString());
    QCOMPARE(label.palette().color(QPalette::WindowText), plain);
    qApp->setStyleSheet(previous);
}

void TestKit::classesBeforeFirstShowStyleIt()
{
    // Classes given before the first polish, under a parent with a sheet of its own, still count.
    const QString previous = qApp->styleSheet();
    qApp->setStyleSheet(QStringLiteral("CLabel[hot=\"true\"] { color: #ff0000; }"));
    QWidget parent;
    // The selector matches no object here; the rule only gives the parent a sheet of its own,
    // which its children then take into account.
    parent.setStyleSheet(QStringLiteral("#none { color: #00ff00; }"));
    auto* label = new CLabel(&parent);
    label->setText(QStringLiteral("x"));
    // Two calls before the show: the later one has to win, with "cold" already false when the
    // label is first styled.
    label->setClasses(QStringLiteral("cold"));
    label->setClasses(QStringLiteral("hot"));
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::red));
    qApp->setStyleSheet(previous);
}

void TestKit::controlWithoutWidget()
{
    // A CControl built with a null widget must still keep its class text and tag, with no
    // properties to write to. The origin "Base" is folded to lower case like any other class.
    CControl bare(nullptr, QStringLiteral("Base"), nullptr);
    bare.setClasses(QStringLiteral("x base"));
    QCOMPARE(bare.classes(), QString("base x"));
    bare.setTag(-7);
    QCOMPARE(bare.tag(), -7);
}

void TestKit::comboItems_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("two") << "a;b" << QStringList{"a", "b"};
    QTest::newRow("empty part kept") << "a;;b" << QStringList{"a", "", "b"};
    // An empty text does not mean an empty list: it gives a count of 1, with a blank item.
    QTest::newRow("empty text is one empty item") << "" << QStringList{""};
    QTest::newRow("no trimming") << " a ; b" << QStringList{" a ", " b"};
    QTest::newRow("trailing separator") << "a;" << QStringList{"a", ""};
}

void TestKit::comboItems()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);

    CComboBox combo;
    QCOMPARE(combo.items(), QString());
    // An item present beforehand shows that setting "items" replaces the content, since "old" must
    // not turn up in the result.
    combo.addItem(QStringLiteral("old"));
    // setProperty returns true only for a declared property; an undeclared name would merely
    // create a dynamic one and return false.
    QVERIFY(combo.setProperty("items", text));
    QStringList got;
    for (int i = 0; i < combo.count(); ++i)
        got << combo.itemText(i);
    QCOMPARE(got, items);
    QCOMPARE(combo.property("items").toString(), text);
}

void TestKit::comboProperties()
{
    CComboBox combo;
    QVERIFY(combo.setProperty("classes", QStringLiteral("combo Device")));
    QCOMPARE(combo.classes(), QString("combo device"));
    QCOMPARE(combo.property("device"), QVariant(true));
    QVERIFY(combo.setProperty("tag", 5));
    QCOMPARE(combo.tag(), 5);
    QCOMPARE(combo.property("tag").toInt(), 5);
    combo.show();
    QVERIFY(combo.property("visible").toBool());
    QVERIFY(combo.setProperty("visible", false));
    QVERIFY(!combo.isVisible());
    // Declared in this order on the combo's own meta-object.
    const QMetaObject* meta = combo.metaObject();
    QStringList own;
    // Starting at propertyOffset skips everything inherited from the base classes, leaving only
    // what the combo itself declares.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        own << meta->property(i).name();
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    QCOMPARE(own, (QStringList{"classes", "visible", "tag", "items"}));
}

void TestKit::widgetClickReachesParent()
{
    PressRecorder parent;
    parent.resize(100, 100);
    auto* child = new CWidget(&parent);
    child->setGeometry(10, 10, 50, 50);
    QSignalSpy clicks(child, &CWidget::click);
    // The press must do two things: emit click, whichever button was used, and stay unaccepted so
    // that Qt passes it on to the parent. Two presses therefore give a count of 2 on both sides.
    QTest::mousePress(child, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(clicks.count(), 2);
    QCOMPARE(parent.presses, 2);
}

void TestKit::imageTypes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("sheet");

    QTest::newRow("framed") << "/p/a.png" << 0
                            << "border-image: url(/p/a.png);border-width:4px;border-radius: 10px";
    QTest::newRow("transparent") << "/p/a.png" << 1 << "border-image: url(/p/a.png);background:transparent;";
    // 7 stands for any type without a case of its own: same border as type 0, but a radius of 30px
    // instead of 10px.
    QTest::newRow("other type rounder")
        << "/p/a.png" << 7 << "border-image: url(/p/a.png);border-width:4px;border-radius: 30px";
    QTest::newRow("default picture") << "" << 0
                                     << "border-image: url(:/images/images/default.bmp);border-width:4px;"
                                        "border-radius: 10px";
    // For type 2 the picture comes from the movie, so the label's sheet stays empty.
    QTest::newRow("animation leaves sheet") << "/p/a.gif" << 2 << "";
}

void TestKit::imageTypes()
{
    QFETCH(QString, path);
    QFETCH(int, type);
    QFETCH(QString, sheet);

    CImage image(nullptr, path, type);
    QVERIFY(image.label());
    QCOMPARE(image.label()->styleSheet(), sheet);
    // Equal minimum and maximum pin the label to 65 by 65, whatever the type.
    QCOMPARE(image.label()->minimumSize(), QSize(65, 65));
    QCOMPARE(image.label()->maximumSize(), QSize(65, 65));
    QCOMPARE(image.label()->alignment(), Qt::AlignCenter);
    QCOMPARE(image.layout()->contentsMargins(), QMargins());
    if (type == 2) {
        QCOMPARE(image.movie()->fileName(), path);
        QCOMPARE(image.label()->movie(), image.movie());
    }
}

void TestKit::imageReplaceAndSize()
{
    CImage image(nullptr, QStringLiteral("/p/a.png"), 1);
    QPointer<QLabel> oldLabel = image.label();
    image.setImage(QStringLiteral("/p/b.png"), 0);
    // The guard is already null although no event loop ran in between, so setImage must delete the
    // old label directly rather than with deleteLater.
    QVERIFY(oldLabel.isNull());
    QCOMPARE(image.path(), QString("/p/b.png"));
    QCOMPARE(image.type(), 0);
    // Exactly one item proves the new label took the old one's place instead of being added beside
    // it.
    QCOMPARE(image.layout()->count(), 1);
    QCOMPARE(image.layout()->itemAt(0)->widget(), image.label());
    image.setImageSize(20, 30);
    QCOMPARE(image.label()->minimumSize(), QSize(20, 30));
    QCOMPARE(image.label()->maximumSize(), QSize(20, 30));
    // The type is 0 by now, yet the movie must still exist and take the size, so setImageSize is
    // not limited to animations.
    QCOMPARE(image.movie()->scaledSize(), QSize(20, 30));
    image.setAlignment(Qt::AlignLeft);
    QCOMPARE(image.label()->alignment(), Qt::AlignLeft);
}

void TestKit::clearLayoutDeletesEverything()
{
    QWidget host;
    auto* outer = new QVBoxLayout(&host);
    QPointer<QWidget> first = new QLabel(QStringLiteral("a"));
    outer->addWidget(first);
    auto* inner = new QHBoxLayout;
    QPointer<QLayout> innerGuard = inner;
    QPointer<QWidget> nested = new QLabel(QStringLiteral("b"));
    inner->addWidget(nested);
    // Stretch and spacing are layout items with neither a widget nor a layout behind them, so
    // clearLayout has to cope with both pointers being null.
    inner->addStretch();
    outer->addLayout(inner);
    outer->addSpacing(5);
    QPointer<QLayout> outerGuard = outer;

    clearLayout(outer);
    // As with the other guards, null right after the call means the deletion is immediate. The
    // nested layout and the passed one go too, so the caller's pointer must not be used again.
    QVERIFY(first.isNull());
    QVERIFY(nested.isNull());
    QVERIFY(innerGuard.isNull());
    QVERIFY(outerGuard.isNull());
    // With its layout gone, the host can be given a new one; Qt refuses a second layout while the
    // first is installed.
    QVERIFY(!host.layout());
    clearLayout(nullptr);
}

void TestKit::selectComboText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");

    QTest::newRow("exact") << "Chinese" << 0;
    QTest::newRow("lower case") << "english" << 1;
    // Ignoring case, "ENGLISH" fits both index 1 and index 3, and the lower index wins.
    QTest::newRow("first of equal ones") << "ENGLISH" << 1;
    QTest::newRow("no match keeps selection") << "Klingon" << 2;
    QTest::newRow("empty text") << "" << 2;
}

// The helper shares its name with this slot, so the calls need the leading :: to reach the free
// function instead of the member.
void TestKit::selectComboText()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QComboBox combo;
    combo.addItems({"Chinese", "English", "French", "english"});
    // Starting at 2 makes an untouched selection distinguishable from a match at 0 or 1 and from a
    // selection reset to -1.
    combo.setCurrentIndex(2);
    ::selectComboText(&combo, text);
    QCOMPARE(combo.currentIndex(), index);
    ::selectComboText(nullptr, text); // must not crash
}

// Creates the QApplication that the widgets and the qApp sheet calls rely on, then runs the slots.
// The moc include supplies the meta-object code for a Q_OBJECT class defined in a source file.
QTEST_MAIN(TestKit)
#include "tst_kit.moc"
