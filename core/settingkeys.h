#pragma once

// Groups and keys of "language.ini", and their defaults, named once.

#include <QLatin1String>

namespace SettingKeys {

inline constexpr QLatin1String GlobalGroup{"Global", 6};
inline constexpr QLatin1String Language{"language", 8};
inline constexpr QLatin1String DetectInterval{"timeInterv", 10};

inline constexpr QLatin1String DefaultLanguage{"English", 7};
inline constexpr QLatin1String DefaultDetectInterval{"500", 3};

inline constexpr QLatin1String IniFileName{"language.ini", 12};

} // namespace SettingKeys
