#pragma once

// The program entry: termination signals, argument check, the single-instance decision, crash
// handler, style sheet, controller start-up and the event loop. main.cpp only calls CEntry::main.
//
// Threading: everything here runs on the GUI thread, except that a helper thread reads the font
// configuration while the application object is made; it ends before the application object
// is used.

#include <QString>
#include <QStringList>

class CEntry
{
public:
    static int main(int argc, char** argv);

    // True when the arguments hold "--systemTray" in any letter case.
    static bool hasSystemTrayFlag(const QStringList& arguments);
    // The single-instance channel: the executable's file name as a socket in the user's runtime
    // folder; empty when there is no usable runtime folder.
    static QString channelPath(const QString& name);
    // Applies css/dark.css from the Resources folder (fromFile) or the current sheet again; an
    // empty sheet shows the "Style sheet is empty!" box.
    static void refreashStyleSheet(bool fromFile);
};
