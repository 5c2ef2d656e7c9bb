#pragma once

// File names that differ between Windows and Linux, kept in one place so that a Windows build
// only has to change this header.

#include <QLatin1String>

namespace Platform {

#ifdef Q_OS_WIN
inline constexpr QLatin1String ExeSuffix(".exe");
inline constexpr QLatin1String DeviceLibraryFile("SDK_x86.dll");
#else
inline constexpr QLatin1String ExeSuffix("");
inline constexpr QLatin1String DeviceLibraryFile("libSDK_x86.so");
#endif

// Program names without the suffix; append ExeSuffix for the file name.
inline constexpr QLatin1String SevenZipProgram("7z");
inline constexpr QLatin1String UpgradeProgram("upgrade");

} // namespace Platform
