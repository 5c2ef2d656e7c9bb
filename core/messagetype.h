#pragma once

// The type character carried with every log message ("[source][type]message").

#include <QChar>

namespace MessageType {

inline constexpr QChar Error{u'x'};   // a failure
inline constexpr QChar Notice{u'!'};  // something the user or a developer should notice
inline constexpr QChar Info{u'i'};    // information, or a task's start
inline constexpr QChar Success{u's'}; // a task succeeded
inline constexpr QChar Packed{u'v'};  // a packing step succeeded

} // namespace MessageType
