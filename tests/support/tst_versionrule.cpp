// The version rule shared by the Setting page and the download worker: the README's examples,
// pre-release suffixes, texts that are no version, and the cases where the page and the worker
// used to disagree.

#include "support/versionrule.h"

#include <QtTest>

// Qt Test runs each _data slot first and then calls the slot of the same name once for every row,
// so a new case needs only a new row whose values follow the column order.
class TestVersionRule : public QObject
{
    Q_OBJECT

private slots:
    void order_data();
    void order();
    void isNewer_data();
    void isNewer();
};

void TestVersionRule::order_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("sign"); // of compare(a, b)

    // The README's examples.
    QTest::newRow("1.10 > 1.9") << "1.10"
                                << "1.9" << 1;
    // Parts that are absent count as zero, so 1.0 is read like 1.0.0.
    QTest::newRow("1.0.0 == 1.0") << "1.0.0"
                                  << "1.0" << 0;
    // The second parts decide as numbers, 9 < 10; compared as text, "10" would sort before "9" and
    // turn the sign round.
    QTest::newRow("1.9.9 < 1.10.0") << "1.9.9"
                                    << "1.10.0" << -1;
    QTest::newRow("2.0 > 1.10.0") << "2.0"
                                  << "1.10.0" << 1;
    QTest::newRow("a longer newer version") << "1.2.0.1"
                                            << "1.2" << 1;
    QTest::newRow("leading zeros") << "1.01"
                                   << "1.1" << 0;
    QTest::newRow("blanks around") << " 1.0.1\n"
                                   << "1.0.0" << 1;
    // Both second parts exceed what an unsigned 64-bit integer holds (about 1.8e19), so converting
    // them would overflow. Comparing digit by digit fails as well, since 1 sorts before 9; the
    // longer number has to win.
    QTest::newRow("numbers beyond 64 bits") << "1.100000000000000000001"
                                            << "1.99999999999999999999" << 1;
    // Pre-releases rank below their release: 1.0-rc1 < 1.0 < 1.1beta < 1.1.
    QTest::newRow("1.0-rc1 < 1.0") << "1.0-rc1"
                                   << "1.0" << -1;
    QTest::newRow("1.0-rc1 < 1.0.0") << "1.0-rc1"
                                     << "1.0.0" << -1;
    QTest::newRow("1.0 < 1.1beta") << "1.0"
                                   << "1.1beta" << -1;
    QTest::newRow("1.1beta < 1.1") << "1.1beta"
                                   << "1.1" << -1;
    // Numbers are weighed before suffixes: 1.0.1 already beats 1.0, so the rc1 no longer counts.
    QTest::newRow("1.0.1-rc1 > 1.0") << "1.0.1-rc1"
                                     << "1.0" << 1;
    QTest::newRow("alpha < beta") << "2.0-alpha"
                                  << "2.0-beta" << -1;
    // A number inside the suffix also counts by value, 2 < 10, where plain text order would put
    // rc10 first.
    QTest::newRow("rc2 < rc10") << "2.0-rc2"
                                << "2.0-rc10" << -1;
    QTest::newRow("beta < beta2") << "2.0beta"
                                  << "2.0-beta2" << -1;
    QTest::newRow("suffix case and separator") << "2.0-RC1"
                                               << "2.0_rc1" << 0;
    // Zero padding applies to the numeric parts in front of a suffix too, so the suffixes meet on
    // equal numbers.
    QTest::newRow("1.0-rc1 == 1.0.0-rc1") << "1.0-rc1"
                                          << "1.0.0-rc1" << 0;
    QTest::newRow("a trailing dot is no suffix") << "1.0."
                                                 << "1.0" << 0;
    // No version ranks below every version; two of them are alike.
    QTest::newRow("empty < 0") << ""
                               << "0" << -1;
    QTest::newRow("latest < 0.1") << "latest"
                                  << "0.1" << -1;
    // A version has to start with a digit. If the leading v were skipped, 1.2 would beat 0.1 and
    // the sign would be 1.
    QTest::newRow("v1.2 < 0.1") << "v1.2"
                                << "0.1" << -1;
    QTest::newRow("-1.0 < 0.1") << "-1.0"
                                << "0.1" << -1;
    QTest::newRow("abc == xyz") << "abc"
                                << "xyz" << 0;
}

void TestVersionRule::order()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, sign);
    // Reduces a result to -1, 0 or 1, for instance 7 to 1 and -3 to -1, so the rows fix only the
    // sign of compare and not its size.
    const auto signOf = [](int v) { return (v > 0) - (v < 0); };
    QCOMPARE(signOf(CVersionRule::compare(a, b)), sign);
    // The swapped call must give the opposite sign, which makes every row also check that the
    // order is consistent; a row with 0 expects 0 both ways.
    QCOMPARE(signOf(CVersionRule::compare(b, a)), -sign);
}

void TestVersionRule::isNewer_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<bool>("newer");

    // Where the page and the worker disagreed.
    QTest::newRow("1.0 over 1.0-rc1") << "1.0"
                                      << "1.0-rc1" << true;
    QTest::newRow("1.1beta over 1.0") << "1.1beta"
                                      << "1.0" << true;
    // A pre-release of a later version stays ahead of an earlier release: 1.2 against 1.0 is
    // settled before the suffix is looked at.
    QTest::newRow("1.0 over 1.2beta") << "1.0"
                                      << "1.2beta" << false;
    QTest::newRow("same") << "1.0"
                          << "1.0.0" << false;
    QTest::newRow("anything over no version") << "0.1"
                                              << "" << true;
    // Two texts without a version are equal, and equal is not newer, so nothing is offered here
    // although the texts differ.
    QTest::newRow("no version over no version") << "latest"
                                                << "" << false;
    QTest::newRow("no version over a version") << "latest"
                                               << "1.0" << false;
}

void TestVersionRule::isNewer()
{
    QFETCH(QString, offered);
    QFETCH(QString, installed);
    QFETCH(bool, newer);
    QCOMPARE(CVersionRule::isNewer(offered, installed), newer);
}

QTEST_APPLESS_MAIN(TestVersionRule)
#include "tst_versionrule.moc"
