// Frameworks/upgrade <unpacked package folder> <application folder> <application name>
#include "tools/upgrade/upgrader.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: upgrade <package folder> <application folder> <application name>\n");
        return 2;
    }
    CUpgrader upgrader(args.at(1), args.at(2), args.at(3));
    // Crash tests only: die right after the n-th change to the application folder.
    upgrader.setCrashAfterStep(qEnvironmentVariableIntValue("TESSARO_UPGRADE_CRASH_AT"));
    return upgrader.run();
}
