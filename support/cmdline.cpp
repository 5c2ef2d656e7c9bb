/*
 * Builds a command line piece by piece and runs it through runProcess. Each add method appends the
 * same piece to m_arguments, which run passes on, and to m_cmdArgs, which is only text, so a
 * change to one must be made to the other.
 */
#include "support/cmdline.h"

#include "support/processrunner.h"

QString CCmdLine::quoted(const QString& value)
{
    // Quotation marks inside the value stay as they are; run uses the list, not this text.
    return QLatin1Char('"') + value + QLatin1Char('"');
}

void CCmdLine::setProgram(const std::string& program)
{
    m_program = QString::fromStdString(program);
}

void CCmdLine::addOption(const char* name, const std::string& value)
{
    const QString option = QLatin1String("--") + QString::fromLocal8Bit(name ? name : "");
    const QString text = QString::fromStdString(value);
    m_cmdArgs += QLatin1Char(' ') + option + QLatin1Char(' ') + quoted(text);
    m_arguments << option << text;
}

void CCmdLine::addSwitch(char letter, const std::string& value)
{
    const QString option = QStringLiteral("-") + QLatin1Char(letter);
    const QString text = QString::fromStdString(value);
    m_cmdArgs += QLatin1Char(' ') + option + QLatin1Char(' ') + quoted(text);
    m_arguments << option << text;
}

void CCmdLine::addArgument(const std::string& value)
{
    const QString text = QString::fromStdString(value);
    m_cmdArgs += QLatin1Char(' ') + quoted(text);
    m_arguments << text;
}

void CCmdLine::addSwitch(char letter)
{
    const QString option = QStringLiteral("-") + QLatin1Char(letter);
    m_cmdArgs += QLatin1Char(' ') + option;
    m_arguments << option;
}

void CCmdLine::clear()
{
    m_cmdArgs.clear();
    m_arguments.clear();
}

int CCmdLine::run()
{
    // runProcess resets m_exitCode first, so after a failed start it holds RunNoExitCode, not an
    // earlier run's code.
    return runProcess(m_program, m_arguments, {}, &m_exitCode);
}
