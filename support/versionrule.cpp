#include "support/versionrule.h"

#include <QString>
#include <QStringList>
#include <QStringRef>

namespace {

struct Parsed
{
    QStringList numbers; // digit runs without leading zeros ("" for 0)
    QString suffix;      // the pre-release tag, lower case; empty for a release
    bool valid = false;
};

QString withoutLeadingZeros(const QString& digits)
{
    int i = 0;
    while (i < digits.size() && digits.at(i) == QLatin1Char('0'))
        ++i;
    return digits.mid(i);
}

// Digit runs of any length compare as numbers, without overflow.
int compareDigits(const QString& a, const QString& b)
{
    const QString x = withoutLeadingZeros(a);
    const QString y = withoutLeadingZeros(b);
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

Parsed parse(const QString& input)
{
    const QString text = input.trimmed();
    Parsed out;
    int i = 0;
    while (i < text.size() && isDigit(text.at(i))) {
        const int start = i;
        while (i < text.size() && isDigit(text.at(i)))
            ++i;
        out.numbers << withoutLeadingZeros(text.mid(start, i - start));
        // A dot belongs to the numbers only when another number follows it.
        if (i + 1 < text.size() && text.at(i) == QLatin1Char('.') && isDigit(text.at(i + 1)))
            ++i;
        else
            break;
    }
    out.valid = !out.numbers.isEmpty();
    if (!out.valid)
        return out;
    while (!out.numbers.isEmpty() && out.numbers.last().isEmpty())
        out.numbers.removeLast();
    QString suffix = text.mid(i);
    if (!suffix.isEmpty() && QStringLiteral("-_.~").contains(suffix.at(0)))
        suffix.remove(0, 1);
    out.suffix = suffix.toLower();
    return out;
}

// Pre-release tags: digit runs as numbers, the rest as text; a tag that is the start of another
// ranks first.
int compareSuffixes(const QString& a, const QString& b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digits = isDigit(a.at(i));
        if (digits != isDigit(b.at(j)))
            return digits ? -1 : 1;
        int ei = i;
        int ej = j;
        while (ei < a.size() && isDigit(a.at(ei)) == digits)
            ++ei;
        while (ej < b.size() && isDigit(b.at(ej)) == digits)
            ++ej;
        const QString x = a.mid(i, ei - i);
        const QString y = b.mid(j, ej - j);
        const int c = digits ? compareDigits(x, y) : x.compare(y);
        if (c != 0)
            return c < 0 ? -1 : 1;
        i = ei;
        j = ej;
    }
    if (i < a.size())
        return 1;
    return j < b.size() ? -1 : 0;
}

} // namespace

bool CVersionRule::isVersion(const QString& text)
{
    return parse(text).valid;
}

int CVersionRule::compare(const QString& a, const QString& b)
{
    const Parsed x = parse(a);
    const Parsed y = parse(b);
    if (!x.valid || !y.valid)
        return int(x.valid) - int(y.valid);
    const int count = qMax(x.numbers.size(), y.numbers.size());
    for (int k = 0; k < count; ++k) {
        const int c = compareDigits(x.numbers.value(k), y.numbers.value(k));
        if (c != 0)
            return c;
    }
    // A release ranks above its pre-releases.
    if (x.suffix.isEmpty() || y.suffix.isEmpty())
        return int(x.suffix.isEmpty()) - int(y.suffix.isEmpty());
    return compareSuffixes(x.suffix, y.suffix);
}

bool CVersionRule::isNewer(const QString& offered, const QString& installed)
{
    return isVersion(offered) && compare(offered, installed) > 0;
}
