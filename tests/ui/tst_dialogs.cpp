// The modal dialogs: the host's dialog, the preset chooser's choices per type and its result
// after OK, Cancel and Escape, the message box and the Yes/No question.

#include "tests/testkit/fakeviewservices.h"
#include "tests/testkit/modaldialog.h"
#include "tests/testkit/uifixture.h"
#include "ui/kit/button.h"
#include "ui/kit/label.h"
#include "ui/kit/widget.h"
#include "ui/views/dialogmsgview.h"
#include "ui/views/dlgview.h"
#include "ui/views/featuredlgview.h"

#include <QDialog>
#include <QLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <memory>

// The dialogs need texts and paths only: the fake services give the keys themselves.
static CFakeViewServices* services()
{
    // The object is built on the first call and shared by every test in the program, so whatever a
    // test set on it would still be there for the next one.
    static CFakeViewServices fake;
    return &fake;
}

namespace {

// The order matters: Presets[k] belongs to the digit k of the "stored" and "chosen" strings, and
// "btn" + Presets[k] is the object name of its button.
const QStringList Presets = {"Customize1", "Customize2", "Customize3"};

// Searches the whole subtree by object name. The callers use the pointer without a check, so the
// name must exist under the given widget.
CButton* button(QWidget* in, const QString& name)
{
    return in->findChild<CButton*>(name);
}

// How the dialog is ended.
void finish(QDialog* dialog, const QString& how)
{
    // Buttons are clicked and Escape is sent as a key event; any other word, such as "close" in
    // the chooser rows, ends in dialog->close().
    if (how == "ok")
        button(dialog, "btnOk")->click();
    else if (how == "cancel")
        button(dialog, "btnCancel")->click();
    else if (how == "escape")
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        dialog->close();
}

// The picture a preset button shows: its file name without the folder and suffix.
QString picture(const CButton* preset)
{
    // The greedy first group runs to the last slash, so "border-image:
    // url(/css/image/Customize1-ON.png);" gives "Customize1-ON" as group 2.
    static const QRegularExpression url(QStringLiteral("^border-image: url\\((.*)/([^/]+)\\.png\\);$"));
    const QRegularExpressionMatch match = url.match(preset->styleSheet());
    // A style sheet of another form comes back whole, so a failed comparison prints what the
    // button really carried.
    return match.hasMatch() ? match.captured(2) : preset->styleSheet();
}

// A snapshot taken while the dialog is open, because the dialog no longer exists when the blocking
// call returns. The three flags start at the opposite of what host() expects, so a callback that
// never ran fails the test.
struct HostFacts
{
    QSize minimum;
    QSize maximum;
    bool modal = false;
    bool quitOnClose = true;
    bool frameless = false;
    QWidget* parent = nullptr;
    // A QPointer turns null when its object is destroyed, which is how host() can ask about the
    // dialog and the view after they are gone.
    QPointer<QDialog> dialog;
    QPointer<QWidget> view;
};

HostFacts facts(QDialog* dialog)
{
    HostFacts f;
    f.minimum = dialog->minimumSize();
    f.maximum = dialog->maximumSize();
    f.modal = dialog->isModal();
    f.quitOnClose = dialog->testAttribute(Qt::WA_QuitOnClose);
    // An equality and not a bit test: one flag more or less makes this false.
    f.frameless = dialog->windowFlags() == Qt::WindowFlags(0x6801);
    f.parent = dialog->parentWidget();
    f.dialog = dialog;
    f.view = dialog->layout()->itemAt(0)->widget();
    return f;
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void chooser_data();
    void chooser();
    void chooserTexts();
    void host_data();
    void host();
    void messageShowsTextAsGiven();
    void question_data();
    void question();

private:
    std::unique_ptr<CUiFixture> m_fixture;
};

void TestDialogs::initTestCase()
{
    m_fixture = std::make_unique<CUiFixture>();
    // When this fails, QtTest runs none of the test functions, so they can rely on a valid
    // fixture.
    QVERIFY(m_fixture->isValid());
}

void TestDialogs::cleanupTestCase()
{
    m_fixture.reset();
}

void TestDialogs::chooser_data()
{
    QTest::addColumn<int>("type"); // -1: no "type" in the configuration
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<QString>("chosen"); // empty: an empty result

    // "stored" and "chosen" have a digit for each of three presets, "enabled" only for the two
    // visible buttons. Here the second click clears the first choice, so 111 stored gives 010
    // chosen: the result tells what was picked, not what is stored.
    QTest::newRow("load is a single choice")
        << 1 << "111" << QStringList{"btnCustomize1", "btnCustomize2"} << "ok"
        << "11" << QStringList{"Customize1-ON", "Customize2-ON-Checked"} << "010";
    QTest::newRow("load: the chosen one again clears it")
        << 1 << "110" << QStringList{"btnCustomize1", "btnCustomize1"} << "ok"
        << "11" << QStringList{"Customize1-ON", "Customize2-ON"} << "000";
    // click() on a disabled button does nothing, so the empty first preset stays unpicked and OK
    // returns 000.
    QTest::newRow("load offers stored presets only")
        << 1 << "010" << QStringList{"btnCustomize1"} << "ok"
        << "01" << QStringList{"Customize1-OFF", "Customize2-ON"} << "000";
    QTest::newRow("save goes to an empty preset")
        << 0 << "000" << QStringList{"btnCustomize1"} << "ok"
        << "11" << QStringList{"Customize1-OFF-Checked", "Customize2-OFF"} << "100";
    QTest::newRow("save is a free choice")
        << 0 << "010" << QStringList{"btnCustomize1", "btnCustomize2"} << "ok"
        << "11" << QStringList{"Customize1-OFF-Checked", "Customize2-ON-Checked"} << "110";
    QTest::newRow("delete is a free choice")
        << 2 << "110" << QStringList{"btnCustomize2", "btnCustomize1"} << "ok"
        << "11" << QStringList{"Customize1-ON-Checked", "Customize2-ON-Checked"} << "110";
    // Both buttons are disabled, yet OK still returns a filled result with three false values; an
    // empty result is kept for the ways of leaving without OK.
    QTest::newRow("delete with nothing stored")
        << 2 << "000" << QStringList{"btnCustomize1", "btnCustomize2"} << "ok"
        << "00" << QStringList{"Customize1-OFF", "Customize2-OFF"} << "000";
    QTest::newRow("no type behaves as save")
        << -1 << "000" << QStringList{"btnCustomize2"} << "ok"
        << "11" << QStringList{"Customize1-OFF", "Customize2-OFF-Checked"} << "010";
    // The picture already shows the choice as checked; it is the way of ending that drops it from
    // the result.
    QTest::newRow("cancel after choosing")
        << 0 << "110" << QStringList{"btnCustomize1"} << "cancel"
        << "11" << QStringList{"Customize1-ON-Checked", "Customize2-ON"} << "";
    QTest::newRow("escape after choosing")
        << 1 << "110" << QStringList{"btnCustomize2"} << "escape"
        << "11" << QStringList{"Customize1-ON", "Customize2-ON-Checked"} << "";
    QTest::newRow("closed another way")
        << 2 << "100" << QStringList{"btnCustomize1"} << "close"
        << "10" << QStringList{"Customize1-ON-Checked", "Customize2-OFF"} << "";
}

void TestDialogs::chooser()
{
    QFETCH(int, type);
    QFETCH(QString, stored);
    QFETCH(QStringList, clicks);
    QFETCH(QString, end);
    QFETCH(QString, enabled);
    QFETCH(QStringList, pictures);
    QFETCH(QString, chosen);

    AArray cfg;
    // For -1 the key is left out altogether, which is not the same as storing a negative type.
    if (type >= 0)
        cfg["type"] = type;
    for (int k = 0; k < 3; ++k)
        cfg[Presets[k]] = stored[k] == '1';

    QString gotEnabled;
    QStringList gotPictures;
    bool thirdHidden = false;
    // Registered before showDialog, which blocks until the dialog ends. The callback runs inside
    // that call, so it can fill the locals by reference.
    whenModalDialogOpens([&](QDialog* dialog) {
        for (const QString& name : clicks)
            button(dialog, name)->click();
        for (const char* name : {"btnCustomize1", "btnCustomize2"}) {
            gotEnabled += button(dialog, name)->isEnabled() ? '1' : '0';
            gotPictures << picture(button(dialog, name));
        }
        // isHidden() tells whether this button itself was hidden, whatever the state of its
        // parents.
        thirdHidden = button(dialog, "btnCustomize3")->isHidden();
        finish(dialog, end);
    });
    QWidget parent;
    const AArray result = CDlgView::showDialog(services(), QStringLiteral("Go"), cfg, &parent);

    // Compared after the dialog has closed: a failing QCOMPARE returns from the function it stands
    // in, and inside the callback that would skip finish().
    QCOMPARE(gotEnabled, enabled);
    QCOMPARE(gotPictures, pictures);
    QVERIFY(thirdHidden);
    if (chosen.isEmpty()) {
        QVERIFY(result.isEmpty());
        return;
    }
    // The type and three presets make four keys, so an extra key in the result fails too.
    QCOMPARE(result.keyCount(), 4);
    // A configuration without a type is answered with 0, the same as save: qMax(-1, 0) is 0.
    QCOMPARE(result.get("type").toInt(), qMax(type, 0));
    for (int k = 0; k < 3; ++k) {
        QVERIFY(result.get(Presets[k]).isBool());
        QCOMPARE(result.get(Presets[k]).toBool(), chosen[k] == '1');
    }
}

void TestDialogs::chooserTexts()
{
    AArray cfg;
    cfg["type"] = 0;
    // Built directly, without the host dialog, so no modal loop runs and the view can be read
    // right after construction, before any click.
    CDlgView view(services(), QStringLiteral("Store"), cfg, nullptr);
    QCOMPARE(button(&view, "btnOk")->text(), QString("Store"));
    QCOMPARE(button(&view, "btnCancel")->text(), QString("Cancel"));
    QCOMPARE(button(&view, "btnOk")->classes(), QString("btn-common"));
    QCOMPARE(view.findChild<CWidget*>("widget")->classes(), QString("background-color view"));
    for (const QString& name : Presets)
        QCOMPARE(button(&view, "btn" + name)->tag(), 0);
    QVERIFY(view.result().isEmpty());
}

void TestDialogs::host_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("parented");

    QTest::newRow("chooser") << "chooser" << QSize(334, 168) << true;
    QTest::newRow("message") << "message" << QSize(590, 77) << true;
    // The question has "parented" false although host() hands it a parent widget too: its dialog
    // is expected to have none.
    QTest::newRow("question") << "question" << QSize(611, 73) << false;
}

void TestDialogs::host()
{
    QFETCH(QString, which);
    QFETCH(QSize, size);
    QFETCH(bool, parented);

    HostFacts f;
    whenModalDialogOpens([&](QDialog* dialog) {
        f = facts(dialog);
        dialog->close();
    });
    QWidget parent;
    if (which == "chooser")
        CDlgView::showDialog(services(), QStringLiteral("Save"), AArray(), &parent);
    else if (which == "message")
        CDialogMsgView::showMessage(services(), QStringLiteral("text"), &parent);
    else
        CFeatureDlgView::showDialog(&parent);

    // Minimum and maximum both equal the expected size, so the user cannot resize the dialog.
    QCOMPARE(f.minimum, size);
    QCOMPARE(f.maximum, size);
    QVERIFY(f.modal);
    QVERIFY(!f.quitOnClose);
    QVERIFY(f.frameless);
    QCOMPARE(f.parent, parented ? &parent : nullptr);
    // The host deletes the dialog and its view before it returns.
    QVERIFY(f.dialog.isNull());
    QVERIFY(f.view.isNull());
}

void TestDialogs::messageShowsTextAsGiven()
{
    // "Notice" is a key of the language file; the box still shows the word itself.
    const QString longText = QString("Notice ") + QString("a long line of text ").repeated(8);
    QString shown;
    QString okText;
    bool wraps = false;
    whenModalDialogOpens([&](QDialog* dialog) {
        // This view names its label "lblMeggage", the question's view "lblMessage"; each lookup
        // has to match its own view.
        auto* label = dialog->findChild<CLabel*>("lblMeggage");
        shown = label->text();
        wraps = label->wordWrap();
        okText = button(dialog, "btnOk")->text();
        QCOMPARE(label->classes(), QString("lbl-value"));
        button(dialog, "btnOk")->click();
    });
    QWidget parent;
    CDialogMsgView::showMessage(services(), longText, &parent);
    // The whole text is compared, trailing space included: 7 characters and 8 times 20, so 167.
    QCOMPARE(shown, longText);
    QVERIFY(wraps);
    QCOMPARE(okText, QString("OK"));
}

void TestDialogs::question_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("answer");

    QTest::newRow("yes") << "ok" << true;
    QTest::newRow("no") << "cancel" << false;
    QTest::newRow("escape") << "escape" << false;
}

void TestDialogs::question()
{
    QFETCH(QString, end);
    QFETCH(bool, answer);

    QStringList texts;
    whenModalDialogOpens([&](QDialog* dialog) {
        texts << button(dialog, "btnOk")->text() << button(dialog, "btnCancel")->text()
              << dialog->findChild<CLabel*>("lblMessage")->text();
        finish(dialog, end);
    });
    QCOMPARE(CFeatureDlgView::showDialog(nullptr), answer);
    // The label is empty because showDialog takes a parent and no text. The order is OK button,
    // Cancel button, label.
    QCOMPARE(texts, (QStringList{"Yes", "No", ""}));
}

// The test class has Q_OBJECT in a .cpp file, so its moc output must be included after the class,
// as the next line does.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
