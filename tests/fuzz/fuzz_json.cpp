// JSON text to tree and back. The fast reader and writer must give exactly what QJsonDocument
// gives, and a tree read from JSON must survive its own round trip.
#include "support/aarray.h"
#include "support/aarrayjson.h"
#include "tests/testkit/sametree.h"

#include <QByteArray>
#include <QString>

#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const AArray tree = fromJson(text);
    // Qt 5.15 leaks the first value of a repeated key that holds an object or array: the
    // reference reading runs with leak checking off.
    __lsan_disable();
    const AArray reference = fromJsonThroughQt(text.toUtf8());
    __lsan_enable();
    if (!TestKit::sameTree(tree, reference))
        __builtin_trap();

    const QString json = toJson(tree);
    if (json != toJsonThroughQt(tree))
        __builtin_trap();
    const AArray back = fromJson(json);
    if (!TestKit::sameTree(back, fromJsonThroughQt(json.toUtf8())))
        __builtin_trap();
    // A byte-order mark at the start of a string or key is lost on the way (Qt writes it without
    // the first one and reads a string that starts with one, without escapes, without it); every
    // other tree comes back whole.
    const bool marks =
        text.contains(QChar(0xFEFF)) || text.contains(QLatin1String("\\ufeff"), Qt::CaseInsensitive);
    if (!json.contains(QChar(0xFEFF)) && toJson(back) != json)
        __builtin_trap();
    if (!marks && !TestKit::sameTree(back, tree))
        __builtin_trap();
    return 0;
}
