/*
 * Prints trees to Qt debug output by rendering them into a string that the string overload
 * decodes.
 */
#include "support/aarraydebug.h"

#include "support/aarray.h"

#include <QString>

#include <sstream>

QDebug operator<<(QDebug debug, const std::string& text)
{
    // Passing the size keeps text after a NUL byte.
    debug << QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    return debug;
}

QDebug operator<<(QDebug debug, const AArray& tree)
{
    std::ostringstream out;
    out << tree;
    debug << out.str();
    return debug;
}
