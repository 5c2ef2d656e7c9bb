// libFuzzer target for the update package checks that read untrusted text: the 7z technical
// listing of a downloaded archive and the relative paths an update server names.
#include "net/packagecheck.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

// A path that passed must not leave the folder it is joined to.
void checkSafe(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        std::abort();
    const QStringList parts =
        QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    QList<CPackageCheck::Entry> entries;
    if (CPackageCheck::parseListing(text, &entries)) {
        for (const CPackageCheck::Entry& entry : qAsConst(entries)) {
            if (CPackageCheck::entryProblem(entry).isEmpty()) {
                if (entry.isLink || entry.isSpecial)
                    std::abort();
                checkSafe(entry.path);
            }
        }
    }
    if (CPackageCheck::isSafeRelativePath(text))
        checkSafe(text);
    return 0;
}
