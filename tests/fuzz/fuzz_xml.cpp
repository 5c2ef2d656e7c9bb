// XML bytes to trees, the children-only form and the whole document: never crashes, and the
// children-only form is the whole document's "_childs" when the root has child elements.
#include "support/aarray.h"
#include "support/aarrayxml.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString error;
    const AArray children = loadXmlData(bytes, true, &error);
    const AArray whole = loadXmlData(bytes, false, &error);
    if (whole.isEmpty() != !error.isEmpty())
        __builtin_trap();
    if (children.listSize() > 0) {
        const AArray::Value childs = whole.get("_childs");
        const AArray* listed = childs.array();
        if (!listed || listed->listSize() != children.listSize() || !(listed->get(0) == children.get(0)))
            __builtin_trap();
    }
    return 0;
}
