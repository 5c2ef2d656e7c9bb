/*
 * Checks what an AArray and a byte string look like when streamed to qDebug() and, for the tree,
 * to a std::ostream. A message handler swapped in around the qDebug() calls collects their text in
 * captured, which init() empties before each test function and data row, so no run sees the text
 * of another.
 */
#include "support/aarray.h"
#include "support/aarraydebug.h"

#include <QtTest>

#include <sstream>

namespace {

QString captured;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured += message;
}

} // namespace

class TestAArrayDebug : public QObject
{
    Q_OBJECT

private slots:
    void init() { captured.clear(); }
    void byteString_data();
    void byteString();
    void tree();
};

void TestAArrayDebug::byteString_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii") << QByteArray("abc") << "\"abc\" 1";
    QTest::newRow("utf-8") << QByteArray("gr\xc3\xbc\xc3\x9f") << QStringLiteral("\"grüß\" 1");
    QTest::newRow("quote") << QByteArray("a\"b") << "\"a\\\"b\" 1";
}

void TestAArrayDebug::byteString()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const QtMessageHandler old = qInstallMessageHandler(capture);
    qDebug() << std::string(bytes.constData(), static_cast<size_t>(bytes.size())) << 1;
    // Put back before the comparison: a failing QCOMPARE returns at once and would leave capture
    // installed.
    qInstallMessageHandler(old);
    QCOMPARE(captured, expected);
}

void TestAArrayDebug::tree()
{
    AArray tree;
    tree.append(1).append("x");
    tree["k"][0] = true;
    std::ostringstream text;
    text << tree;
    QCOMPARE(
        QString::fromStdString(text.str()),
        QStringLiteral("Array\n {\n  0 => 1,\n  1 => 'x',\n  'k' => Array\n   {\n    0 => true,\n   },\n }"));

    const QtMessageHandler old = qInstallMessageHandler(capture);
    qDebug().noquote() << tree;
    qDebug() << AArray();
    qInstallMessageHandler(old);
    std::ostringstream empty;
    empty << AArray();
    // Messages arrive without a separator: first the tree as noquote() gives it, then the empty
    // tree as a quoted string with its newlines escaped.
    QCOMPARE(captured, QString::fromStdString(text.str()) +
                           QString::fromStdString(empty.str()).replace('\n', "\\n").prepend('"').append('"'));
}

QTEST_GUILESS_MAIN(TestAArrayDebug)
#include "tst_aarraydebug.moc"
