#pragma once

#include <QDebug>

#include <string>

class AArray;

// Qt debug output: a byte string as its UTF-8 text, a tree in its text form ("Array" and the
// block), each as one QString under the stream's usual quoting and spacing.
QDebug operator<<(QDebug debug, const std::string& text);
QDebug operator<<(QDebug debug, const AArray& tree);
