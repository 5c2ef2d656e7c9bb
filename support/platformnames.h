#pragma once

// File names that differ between Windows and Linux, kept in one place so that a Windows build
// only has to change this header.

#include <QLatin1String>

namespace Platform {

// QLatin1String(const char*) calls strlen, which clang does not accept in a constant expression.
template <int N> constexpr QLatin1String latin1(const char (&text)[N])
{
    return QLatin1String(text, N - 1);
}

#ifdef Q_OS_WIN
inline constexpr QLatin1String ExeSuffix = latin1(".exe");
inline constexpr QLatin1String DeviceLibraryFile = latin1("SDK_x86.dll");
#else
inline constexpr QLatin1String ExeSuffix = latin1("");
inline constexpr QLatin1String DeviceLibraryFile = latin1("libSDK_x86.so");
#endif

// Program names without the suffix; append ExeSuffix for the file name.
inline constexpr QLatin1String SevenZipProgram = latin1("7z");
inline constexpr QLatin1String UpgradeProgram = latin1("upgrade");

} // namespace Platform
