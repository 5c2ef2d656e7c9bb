#pragma once

// A small command-line builder over runProcess. Each piece is kept twice: as one argument of
// the list that is run, and as the quoted text of the command for the log.
//
// Threading: an object belongs to one thread; run blocks that thread until the program is done.

#include <QString>
#include <QStringList>

#include <string>

class CCmdLine
{
public:
    CCmdLine() = default;

    void setProgram(const std::string& program);
    // " --name \"value\""
    void addOption(const char* name, const std::string& value);
    // " -c \"value\""
    void addSwitch(char letter, const std::string& value);
    // " \"value\""
    void addArgument(const std::string& value);
    // " -c"
    void addSwitch(char letter);
    // Empties the arguments; the program stays.
    void clear();
    // runProcess with the program and the arguments, no callback; its result.
    int run();

    const QString& program() const { return m_program; }
    // The argument text as built, e.g. ` --level "3" -v "a b"`.
    const QString& cmdArgs() const { return m_cmdArgs; }
    const QStringList& arguments() const { return m_arguments; }
    int exitCode() const { return m_exitCode; }

private:
    static QString quoted(const QString& value);

    QString m_program;
    QString m_cmdArgs;
    QStringList m_arguments;
    int m_exitCode = -1;
};
