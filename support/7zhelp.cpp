/*
 * Drives the 7z program by building a command in two forms side by side: a display text in m_args
 * and the argument list in m_arguments that run() hands to runProcess. A command begins with
 * start(), which resets both forms and the password, then adds its pieces and ends with "--" and
 * the archive. run() collects the output, keeps it in the object for judging success and also
 * copies it to one process-wide string behind a mutex. The list-file commands write their names to
 * m_listFile before 7z is started, so two objects that share that path must not run at the same
 * time.
 */
#include "support/7zhelp.h"

#include "support/platformnames.h"
#include "support/processrunner.h"

#include <QDir>
#include <QSaveFile>

#include <mutex>

namespace {

// The output of the last 7z command in the process.
std::mutex s_outputMutex;
QString s_7zOutput = QLatin1String("");

// Replaces the shared text under the same lock that isOk() and output() take, so a reader sees
// either the old or the new output whole.
void setOutput(const QString& text)
{
    std::lock_guard<std::mutex> lock(s_outputMutex);
    s_7zOutput = text;
}

const QLatin1String OkPhrase("Everything is Ok");
// The listing's frame; names start where its last column starts.
const QLatin1String Ruler("------------------- ----- ------------ ------------  ------------------------");
// The ruler's columns and gaps take 19+1+5+1+12+1+12+2 = 53 characters before the last column of
// 24, so a name starts at index 53. Both constants must change together if the listing's layout
// does.
constexpr int NameColumn = 77 - 24;

// A null pointer gives a null QString here. The callers that must leave a piece out therefore test
// the pointer before converting it.
QString local(const char* text)
{
    return QString::fromLocal8Bit(text);
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Puts the list file beside the program, but looks for backslashes only: "C:\tools\7z.exe" gives
// "C:\tools\tmp", while a path written with forward slashes gives plain "tmp", relative to the
// current folder.
QString defaultListFile(const QString& exePath)
{
    const int slash = exePath.lastIndexOf(QLatin1Char('\\'));
    if (slash < 0)
        return QStringLiteral("tmp");
    return exePath.left(slash) + QLatin1String("\\tmp");
}

} // namespace

// The current folder is read once, at construction; a later change of folder does not alter
// m_exePath. The temporary byte array lives until the delegated constructor returns, which is long
// enough because that constructor converts the text into its own QString.
C7zHelp::C7zHelp()
    : C7zHelp(QString(QDir::currentPath() + QLatin1String("/../../external/tools/7z/") +
                      Platform::SevenZipProgram + Platform::ExeSuffix)
                  .toLocal8Bit()
                  .constData())
{
}

// Creating an object also clears the process-wide output, so isOk() is false until a command has
// run, even if another object's command succeeded before.
C7zHelp::C7zHelp(const char* exePath) : m_exePath(local(exePath)), m_listFile(defaultListFile(m_exePath))
{
    setOutput(QString());
}

C7zHelp::~C7zHelp() = default;

bool C7zHelp::isOk()
{
    std::lock_guard<std::mutex> lock(s_outputMutex);
    return containsOk(s_7zOutput);
}

QString C7zHelp::output()
{
    std::lock_guard<std::mutex> lock(s_outputMutex);
    return s_7zOutput;
}

bool C7zHelp::containsOk(const QString& text)
{
    return text.contains(OkPhrase, Qt::CaseInsensitive);
}

// Masks the password by searching for the same " -p" text that addPassword() appended. An empty
// password is skipped, since the search text would then be a bare " -p" and could match the start
// of other text.
QString C7zHelp::commandText() const
{
    QString args = m_args;
    if (!m_password.isEmpty())
        args.replace(QLatin1String(" -p") + m_password, QLatin1String(" -p***"));
    return ::commandText(m_exePath, args);
}

// Clearing the password matters as much as resetting the two forms: commandText() would otherwise
// look for the previous command's password in the new text.
void C7zHelp::start(const char* text, const QStringList& arguments)
{
    m_args = QLatin1String(text);
    m_arguments = arguments;
    m_password.clear();
}

void C7zHelp::addPiece(const QString& text, const QString& argument)
{
    m_args += text;
    m_arguments << argument;
}

// Only the display text gets quotes. In the argument list the folder is one element already, and
// quotes there would become part of its name. No leading space is added, because both callers
// start their text with "x ".
void C7zHelp::addOutDir(const char* outDir)
{
    if (outDir)
        addPiece(QLatin1String("-o") + quoted(local(outDir)), QLatin1String("-o") + local(outDir));
}

// Must be called before "--" is added, or 7z would read the switch as a file name. Null adds
// nothing, while an empty string still adds a bare "-p".
void C7zHelp::addPassword(const char* password)
{
    if (!password)
        return;
    m_password = local(password);
    addPiece(QLatin1String(" -p") + m_password, QLatin1String("-p") + m_password);
}

// Expects start() and the optional switches to have been added. "-y" answers 7z's questions with
// yes, so that it does not wait for input about existing files. A null archive is run as an empty
// name rather than refused.
bool C7zHelp::runExtract(const char* archive)
{
    const QString name = local(archive ? archive : "");
    m_args += QLatin1String(" -y -r ") + quoted(name);
    m_arguments << QStringLiteral("-y") << QStringLiteral("-r") << QStringLiteral("--") << name;
    return run() && m_exitCode == 0 && containsOk(m_lastOutput);
}

// Returns only whether the process ran; callers look at m_exitCode and the output themselves. The
// shared output is emptied first, so a command that fails to start does not leave the previous
// command's success phrase for isOk().
bool C7zHelp::run()
{
    setOutput(QLatin1String(""));
    QByteArray bytes;
    m_runResult = runProcess(
        m_exePath, m_arguments,
        [&bytes](const QByteArray& chunk) {
            bytes += chunk;
            return true;
        },
        &m_exitCode);
    // Decoded once, so a character split between two chunks stays whole.
    m_lastOutput = QString::fromUtf8(bytes);
    setOutput(m_lastOutput);
    return m_runResult == RUN_OK;
}

bool C7zHelp::extract(const char* archive, const char* password, const char* outDir, const char* filter)
{
    start("x ", {QStringLiteral("x")});
    addOutDir(outDir);
    if (filter)
        addPiece(QLatin1String(" -i!") + local(filter), QLatin1String("-i!") + local(filter));
    addPassword(password);
    return runExtract(archive);
}

// The order differs between the two forms: the text names the archive first, while the arguments
// put the switches first, then "--", the archive and the plain path. A recursive path travels
// inside the "-ir!" switch instead and so stands before "--".
bool C7zHelp::add(const char* archive, const char* path, const char* password, bool recursive)
{
    start("a -t7z", {QStringLiteral("a"), QStringLiteral("-t7z")});
    if (!archive)
        return false;
    m_args += QLatin1Char(' ') + quoted(local(archive));
    QStringList files;
    if (path && recursive) {
        addPiece(QLatin1String(" -ir!") + local(path), QLatin1String("-ir!") + local(path));
    } else if (path) {
        m_args += QLatin1Char(' ') + quoted(local(path));
        files << local(path);
    }
    addPassword(password);
    // Turns off 7z's solid mode, so files are compressed separately and one can be taken out or
    // deleted without processing its neighbours.
    addPiece(QStringLiteral(" -ms=off"), QStringLiteral("-ms=off"));
    m_arguments << QStringLiteral("--") << local(archive) << files;
    return run() && m_exitCode == 0 && containsOk(m_lastOutput);
}

// The returned reference points at m_names, which the next call clears and refills; copy it to
// keep it. The exit code is not looked at here: whatever table the output holds is parsed.
const std::vector<std::string>& C7zHelp::list(const char* archive, const char* filter)
{
    m_names.clear();
    start("l ", {QStringLiteral("l")});
    if (!archive)
        return m_names;
    m_args += QLatin1Char(' ') + quoted(local(archive));
    if (filter)
        addPiece(QLatin1String(" -ir!") + local(filter), QLatin1String("-ir!") + local(filter));
    m_arguments << QStringLiteral("--") << local(archive);
    if (run())
        parseListing(m_lastOutput);
    return m_names;
}

// The first ruler line opens the table and the second closes it, so the heading and the totals are
// skipped. A last line without a line break is not read. Names are kept as UTF-8 bytes, which
// writeListFile() writes out unchanged.
void C7zHelp::parseListing(const QString& text)
{
    bool inside = false;
    int pos = 0;
    for (;;) {
        const int end = text.indexOf(QLatin1Char('\n'), pos);
        if (end < 0)
            break;
        QStringRef line = text.midRef(pos, end - pos);
        pos = end + 1;
        if (line.startsWith(Ruler)) {
            inside = !inside;
            continue;
        }
        // A line must be longer than 53 characters to hold a name; this also drops blank or short
        // lines inside the table.
        if (!inside || line.size() <= NameColumn)
            continue;
        QStringRef name = line.mid(NameColumn);
        if (name.endsWith(QLatin1Char('\r')))
            name.chop(1);
        if (!name.isEmpty())
            m_names.push_back(name.toUtf8().toStdString());
    }
}

// QSaveFile writes to a temporary file and replaces m_listFile only in commit(), which also
// reports an earlier failed write. A refused name or a failed write therefore leaves the previous
// list file as it was, and the callers then do not start 7z.
bool C7zHelp::writeListFile(const std::vector<std::string>& names)
{
    QByteArray text;
    for (const std::string& name : names) {
        // One name a line: a line break inside a name would turn it into other names.
        if (name.find_first_of("\r\n") != std::string::npos)
            return false;
        text += QByteArray::fromStdString(name);
        text += '\n';
    }
    QSaveFile file(m_listFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text);
    return file.commit();
}

bool C7zHelp::extractList(const char* archive, const char* password, const char* outDir,
                          const std::vector<std::string>& names)
{
    start("x ", {QStringLiteral("x")});
    if (!writeListFile(names))
        return false;
    addOutDir(outDir);
    addPiece(QLatin1String(" -i@") + quoted(m_listFile), QLatin1String("-i@") + m_listFile);
    addPassword(password);
    return runExtract(archive);
}

// Needs start() and writeListFile() to have been done by the caller. With pack, both exit code 0
// and the success phrase are required; without it, exit code 0 is enough.
bool C7zHelp::runListFileCommand(const char* archive, const char* password, bool pack)
{
    if (!archive)
        return false;
    addPiece(QLatin1Char(' ') + quoted(local(archive)) + QLatin1String(" -ir@") + quoted(m_listFile),
             QLatin1String("-ir@") + m_listFile);
    addPassword(password);
    if (pack)
        addPiece(QStringLiteral(" -ms=off"), QStringLiteral("-ms=off"));
    m_arguments << QStringLiteral("--") << local(archive);
    if (!run() || m_exitCode != 0)
        return false;
    return !pack || containsOk(m_lastOutput);
}

bool C7zHelp::addList(const char* archive, const std::vector<std::string>& names, const char* password)
{
    start("a -t7z", {QStringLiteral("a"), QStringLiteral("-t7z")});
    return writeListFile(names) && runListFileCommand(archive, password, true);
}

bool C7zHelp::removeList(const char* archive, const std::vector<std::string>& names, const char* password)
{
    start("d -t7z", {QStringLiteral("d"), QStringLiteral("-t7z")});
    // Deleting prints no success phrase; 7z's exit code alone tells.
    return writeListFile(names) && runListFileCommand(archive, password, false);
}
