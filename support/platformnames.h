#pragma once

// File names that differ between Windows and Linux, kept in one place so that a Windows build
// only has to change this header.

#include <QLatin1String>

// The length is given: QLatin1String(const char*) is not constexpr for clang.
namespace Platform {

#ifdef Q_OS_WIN
inline constexpr QLatin1String ExeSuffix(".exe", 4);
inline constexpr QLatin1String DeviceLibraryFile("SDK_x86.dll", 11);
#else
inline constexpr QLatin1String ExeSuffix("", 0);
inline constexpr QLatin1String DeviceLibraryFile("libSDK_x86.so", 13);
#endif

// Program names without the suffix; append ExeSuffix for the file name.
inline constexpr QLatin1String SevenZipProgram("7z", 2);
inline constexpr QLatin1String UpgradeProgram("upgrade", 7);

} // namespace Platform
