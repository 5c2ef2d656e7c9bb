/*
 * Reads and prints AArray trees as text whose tokens and special characters can be changed.
 * CTextFormat keeps these as static state for the whole process, looked up while a text is read or
 * printed, so they must not change during either. AArray::parse hands the stream to a Reader:
 * parseBlock reads the entries of an array and parseValue one value, calling each other for nested
 * arrays, while parseInclude takes a value from another file. Printing goes through the list
 * entries first and then the named keys, and recurses into nested trees.
 */
#include "support/textformat.h"

#include "support/aarray.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <vector>

// restoreDefaults repeats these values; a default changed here must be changed there too.
std::string CTextFormat::s_nullToken = "null";
std::string CTextFormat::s_trueToken = "true";
std::string CTextFormat::s_falseToken = "false";
std::string CTextFormat::s_arrayToken = "Array";
std::string CTextFormat::s_assignToken = "=>";
std::string CTextFormat::s_includeToken = "include";
char CTextFormat::s_quoteChar = '\'';
char CTextFormat::s_separatorChar = ',';
char CTextFormat::s_openChar = '{';
char CTextFormat::s_closeChar = '}';
char CTextFormat::s_commentChar = '#';

// A null pointer counts as an empty token. The reader takes an empty token as matched without
// reading anything, so an empty array token lets arrays start directly with the opening brace.
static std::string token(const char* text)
{
    return text ? std::string(text) : std::string();
}

void CTextFormat::setNullToken(const char* t)
{
    s_nullToken = token(t);
}

void CTextFormat::setBoolTokens(const char* trueToken, const char* falseToken)
{
    s_trueToken = token(trueToken);
    s_falseToken = token(falseToken);
}

void CTextFormat::setArrayToken(const char* t)
{
    s_arrayToken = token(t);
}

void CTextFormat::setAssignToken(const char* t)
{
    s_assignToken = token(t);
}

void CTextFormat::setIncludeToken(const char* t)
{
    s_includeToken = token(t);
}

void CTextFormat::setBraceChars(char open, char close)
{
    s_openChar = open;
    s_closeChar = close;
}

void CTextFormat::restoreDefaults()
{
    setNullToken("null");
    setBoolTokens("true", "false");
    setArrayToken("Array");
    setAssignToken("=>");
    setIncludeToken("include");
    setQuoteChar('\'');
    setSeparatorChar(',');
    setBraceChars('{', '}');
    setCommentChar('#');
}

namespace {

using Value = AArray::Value;

bool is(int c, char ch)
{
    // peek gives 0 to 255, but a plain char may be negative: byte 0xE9 is 233 in c and can be -23
    // in ch. The cast makes them comparable.
    return c != std::char_traits<char>::eof() && c == static_cast<unsigned char>(ch);
}

bool startsToken(int c, const std::string& t)
{
    // An empty token starts nothing, which switches off its branch in parseValue.
    return !t.empty() && is(c, t[0]);
}

// Skips blanks and comments, counting line ends (CR LF counts once).
void skipBlanks(std::istream& in, int& line)
{
    enum
    {
        Slash,
        Hash,
        Star,
        LineEnd,
        Blank,
        Other,
        End
    };
    enum
    {
        // Stop leaves the character just peeked at in the stream; PutBack also returns the slash
        // read before it.
        Stop = -1,
        PutBack = -2
    };
    static const int next[5][7] = {
        /* 0 between elements */ {1, 2, Stop, 0, 0, Stop, Stop},
        /* 1 after a slash */ {2, PutBack, 3, PutBack, PutBack, PutBack, PutBack},
        /* 2 line comment */ {2, 2, 2, 0, 2, 2, Stop},
        /* 3 block comment */ {3, 3, 4, 3, 3, 3, Stop},
        /* 4 block comment after '*' */ {0, 3, 4, 3, 3, 3, Stop},
    };
    const char comment = CTextFormat::commentChar();
    int state = 0;
    for (;;) {
        const int c = in.peek();
        int cls = Other;
        if (c == std::char_traits<char>::eof())
            cls = End;
        else if (c == '/')
            cls = Slash;
        else if (comment != 0 && is(c, comment))
            cls = Hash;
        else if (c == '*')
            cls = Star;
        else if (c == '\n' || c == '\r')
            cls = LineEnd;
        else if (c == ' ' || c == '\t')
            cls = Blank;
        const int action = next[state][cls];
        if (action == Stop)
            return;
        if (action == PutBack) {
            in.unget();
            return;
        }
        in.get();
        // This depends on the class and not on the state, so line ends inside block comments count
        // as well.
        if (cls == LineEnd) {
            if (c == '\r' && in.peek() == '\n')
                in.get();
            ++line;
        }
        state = action;
    }
}

bool expectChar(std::istream& in, char ch)
{
    // A character that does not match stays in the stream, but failbit makes later reads fail too.
    if (is(in.peek(), ch)) {
        in.get();
        return true;
    }
    in.setstate(std::ios::failbit);
    return false;
}

bool expectToken(std::istream& in, const std::string& t)
{
    // Characters matched before a mismatch are already consumed, so a caller cannot try another
    // token afterwards.
    for (char ch : t) {
        if (!expectChar(in, ch))
            return false;
    }
    return true;
}

void countLines(const std::string& text, int& line)
{
    // Counting '\n' alone makes a CR LF pair count once.
    for (char ch : text) {
        if (ch == '\n')
            ++line;
    }
}

bool readQuotedString(std::istream& in, std::string& text, int& line)
{
    // Expects the stream to stand on the opening quote. The closing quote is consumed but not
    // stored, and line moves on by the line breaks inside the string.
    const char quote = CTextFormat::quoteChar();
    text.clear();
    if (!is(in.peek(), quote)) {
        in.setstate(std::ios::failbit);
        return false;
    }
    in.get();
    std::getline(in, text, quote);
    if (in.fail())
        return false;
    if (text.empty())
        return true;
    countLines(text, line);
    // A backslash before a quote keeps the quote and goes on to the next one.
    while (!text.empty() && text.back() == '\\') {
        text.back() = quote;
        std::string part;
        std::getline(in, part, quote);
        if (in.fail())
            return false;
        countLines(part, line);
        text += part;
    }
    return true;
}

bool isWhite(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

class Reader
{
public:
    explicit Reader(std::ostream* err) : m_err(err) {}

    bool parseBlock(AArray& tree, std::istream& in, int& line);
    bool parseValue(std::istream& in, Value& cell, int& line);

private:
    // The text must end where the line number belongs. The false result lets callers report and
    // return in one statement; failbit is not touched here.
    bool message(const char* text, int line)
    {
        if (m_err)
            *m_err << text << line << std::endl;
        return false;
    }
    bool enter(std::istream& in, int line);
    bool parseInclude(std::istream& in, Value& cell, int& line);

    std::ostream* m_err;
    int m_depth = 0;
    std::vector<std::filesystem::path> m_files; // the included files being read, outermost first
};

// One more level of nesting; past the limit the whole text fails.
bool Reader::enter(std::istream& in, int line)
{
    // Nested arrays and includes share this counter. A caller that gets true must lower m_depth
    // again when it is done. The outermost block, which AArray::parse reads directly, is not
    // counted.
    if (m_depth >= CTextFormat::MaxDepth) {
        in.setstate(std::ios::failbit);
        if (m_err)
            *m_err << "Nesting deeper than " << CTextFormat::MaxDepth << " levels on line " << line
                   << std::endl;
        return false;
    }
    ++m_depth;
    return true;
}

bool Reader::parseBlock(AArray& tree, std::istream& in, int& line)
{
    // The tree is emptied first and filled entry by entry, so after a failure it holds what was
    // read up to then.
    tree.clear();
    skipBlanks(in, line);
    if (!expectToken(in, CTextFormat::arrayToken()))
        return false;
    skipBlanks(in, line);
    if (!expectChar(in, CTextFormat::openChar()))
        return false;
    skipBlanks(in, line);
    for (;;) {
        int c = in.peek();
        // When the text ends before the closing brace, expectChar finds no match and sets failbit,
        // so an unclosed block fails.
        if (is(c, CTextFormat::closeChar()) || !in.good())
            return expectChar(in, CTextFormat::closeChar());

        bool keyed = false;
        int index = 0;
        std::string key;
        if (c >= '0' && c <= '9') {
            if (!(in >> index))
                return message("Invalid key on line ", line);
            // MaxListIndex itself is already refused; the highest index accepted is one below it.
            if (index >= CTextFormat::MaxListIndex)
                return message("List index too large on line ", line);
        } else if (is(c, CTextFormat::appendKeyChar())) {
            in.get();
            // The value goes right behind the list: with entries 0 and 1 present, it gets index 2.
            index = tree.listSize();
            if (index >= CTextFormat::MaxListIndex)
                return message("List index too large on line ", line);
        } else if (is(c, CTextFormat::quoteChar())) {
            if (!readQuotedString(in, key, line))
                return message("Invalid string key on line ", line);
            keyed = true;
        } else {
            // An unquoted key runs to the next white space, so a blank is needed before the assign
            // token: "a=>1" would be read as a key as a whole.
            while ((c = in.peek()) != std::char_traits<char>::eof() && !isWhite(c))
                key += static_cast<char>(in.get());
            if (key.empty())
                return message("Invalid string key on line ", line);
            keyed = true;
        }

        skipBlanks(in, line);
        if (!expectToken(in, CTextFormat::assignToken())) {
            if (m_err)
                *m_err << "Expected " << CTextFormat::assignToken() << " on line " << line << std::endl;
            return false;
        }
        skipBlanks(in, line);
        Value& target = keyed ? tree[key] : tree[index];
        // parseValue writes nothing for a null, so without this reset a repeated key would keep
        // its earlier value when the later one is null.
        target = Value();
        if (!parseValue(in, target, line))
            return false;

        skipBlanks(in, line);
        const char separator = CTextFormat::separatorChar();
        // The separator is optional, and one before the closing brace is accepted, since the loop
        // looks for the brace next.
        if (separator != 0 && is(in.peek(), separator))
            in.get();
        skipBlanks(in, line);
    }
}

bool Reader::parseValue(std::istream& in, Value& cell, int& line)
{
    // The first character alone picks the branch, and there is no way back. If two tokens start
    // alike, the earlier test wins: with "nil" as the false token, "null" would fail at its second
    // character.
    const int c = in.peek();
    const std::string& arrayToken = CTextFormat::arrayToken();
    if (is(c, CTextFormat::quoteChar())) {
        std::string text;
        if (!readQuotedString(in, text, line))
            return message("Error parsing string on line ", line);
        cell = Value(std::move(text));
        return true;
    }
    if (startsToken(c, CTextFormat::trueToken())) {
        if (!expectToken(in, CTextFormat::trueToken()))
            return message("Parse error on line ", line);
        cell = Value(true);
        return true;
    }
    if (startsToken(c, CTextFormat::falseToken())) {
        if (!expectToken(in, CTextFormat::falseToken()))
            return message("Parse error on line ", line);
        cell = Value(false);
        return true;
    }
    if ((startsToken(c, arrayToken) && arrayToken.size() > 1) || is(c, CTextFormat::openChar())) {
        if (!enter(in, line))
            return false;
        // The array token has only been peeked at, as parseBlock reads it itself. The empty tree
        // is placed in the cell first and then filled there.
        cell = Value(AArray());
        parseBlock(*cell.array(), in, line);
        --m_depth;
        return !in.fail();
    }
    if (startsToken(c, CTextFormat::nullToken())) {
        if (!expectToken(in, CTextFormat::nullToken()))
            return message("Parse error on line ", line);
        // The cell is left as it was; parseBlock hands in one it has just reset.
        return true;
    }
    if (startsToken(c, CTextFormat::includeToken()))
        return parseInclude(in, cell, line);

    double number = 0;
    if (!(in >> number))
        return message("Parse error on line ", line);
    // Whole numbers in the range of int are stored as int, however they were written: 3.0 becomes
    // 3, while 2147483648 stays a double.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -2147483648.0 &&
        number <= 2147483647.0)
        cell = Value(static_cast<int>(number));
    else
        cell = Value(number);
    return true;
}

bool Reader::parseInclude(std::istream& in, Value& cell, int& line)
{
    std::string name;
    if (!expectToken(in, CTextFormat::includeToken()))
        return false;
    skipBlanks(in, line);
    if (!expectChar(in, '('))
        return false;
    skipBlanks(in, line);
    if (!readQuotedString(in, name, line))
        return false;
    skipBlanks(in, line);
    if (!expectChar(in, ')'))
        return false;

    std::error_code ec;
    // canonical resolves links and relative parts, so different spellings of one file compare
    // equal. If it fails, as for a missing file, the cycle check is skipped and the read below
    // reports the error.
    const std::filesystem::path file = std::filesystem::canonical(name, ec);
    if (!ec) {
        for (const std::filesystem::path& open : m_files) {
            if (open == file) {
                in.setstate(std::ios::failbit);
                message("Include cycle on line ", line);
                if (m_err)
                    *m_err << " from file: " << name << std::endl;
                return false;
            }
        }
    }
    if (!enter(in, line))
        return false;
    // Only files still being read are listed, so including one file twice in a row is no cycle.
    // The outermost text is not listed: if file a includes b and b includes a, the cycle is found
    // when b comes up the second time.
    m_files.push_back(file);
    bool ok;
    {
        // The value starts at the file's first character: no blanks or comments before it.
        std::ifstream included(name, std::ios::binary);
        int includedLine = 1;
        // A relative name is opened from the process's current folder, not from that of the
        // including file. Only one value is read; whatever follows it in the file is ignored.
        // Lines are counted separately, so the including text keeps its own number.
        ok = parseValue(included, cell, includedLine);
    }
    m_files.pop_back();
    --m_depth;
    if (ok)
        return true;
    // Each enclosing include adds such a line on the way out, so the innermost file is named
    // first.
    if (m_err)
        *m_err << " from file: " << name << std::endl;
    // The including text cannot go on without the included value.
    in.setstate(std::ios::failbit);
    return false;
}

// The tree's own cell; the const_cast only reaches cells that exist, so nothing changes.
Value& cellOf(const AArray& tree, int index)
{
    return const_cast<AArray&>(tree)[index];
}

Value& cellOf(const AArray& tree, const std::string& key)
{
    return const_cast<AArray&>(tree)[key];
}

void printEntryTail(std::ostream& out, const Value& cell, int depth)
{
    // For an array this prints only the array token; its braces and entries come from the nested
    // print, one level deeper.
    out << cell;
    if (const AArray* nested = cell.array()) {
        out << '\n';
        nested->print(out, depth + 1);
    }
    if (CTextFormat::separatorChar() != 0)
        out << CTextFormat::separatorChar();
    out << '\n';
}

} // namespace

// This and the setters below change the shared CTextFormat state, so they affect every tree.
void AArray::setNullToken(const char* token)
{
    CTextFormat::setNullToken(token);
}

void AArray::setBoolTokens(const char* trueToken, const char* falseToken)
{
    CTextFormat::setBoolTokens(trueToken, falseToken);
}

void AArray::setArrayToken(const char* token)
{
    CTextFormat::setArrayToken(token);
}

void AArray::setAssignToken(const char* token)
{
    CTextFormat::setAssignToken(token);
}

void AArray::setIncludeToken(const char* token)
{
    CTextFormat::setIncludeToken(token);
}

void AArray::setQuoteChar(char c)
{
    CTextFormat::setQuoteChar(c);
}

void AArray::setSeparatorChar(char c)
{
    CTextFormat::setSeparatorChar(c);
}

void AArray::setBraceChars(char open, char close)
{
    CTextFormat::setBraceChars(open, close);
}

void AArray::setCommentChar(char c)
{
    CTextFormat::setCommentChar(c);
}

bool AArray::parse(std::istream& in, std::ostream* err, int firstLine)
{
    // A new Reader starts with depth zero and no open includes. Reading stops after the closing
    // brace, and what follows stays in the stream.
    Reader reader(err);
    int line = firstLine;
    return reader.parseBlock(*this, in, line);
}

bool AArray::parseValue(std::istream& in, Value& cell, std::ostream* err, int& line)
{
    // line is passed on by reference, so the caller gets back the line reached and can continue
    // from there.
    Reader reader(err);
    return reader.parseValue(in, cell, line);
}

void AArray::print(std::ostream& out, int depth) const
{
    // The array token is left to the caller. At depth 0 the braces stand after one blank and the
    // entries after two; each level adds two more.
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    const std::string& assign = CTextFormat::assignToken();
    const char quote = CTextFormat::quoteChar();
    out << indent << ' ' << CTextFormat::openChar() << '\n';
    for (int i = 0, n = listSize(); i < n; ++i) {
        out << indent << "  " << i << ' ' << assign << ' ';
        printEntryTail(out, cellOf(*this, i), depth);
    }
    std::vector<std::string> names;
    keys(names);
    // The names come from keys() and the indexes above stay below listSize(), so cellOf only asks
    // for cells that exist.
    for (const std::string& key : names) {
        out << indent << "  " << quote << key << quote << ' ' << assign << ' ';
        printEntryTail(out, cellOf(*this, key), depth);
    }
    out << indent << ' ' << CTextFormat::closeChar();
}

std::istream& operator>>(std::istream& in, AArray& tree)
{
    // parse can fail with the stream still good, as for a list index that is too large, so failbit
    // is set here for callers that test only the stream.
    if (!tree.parse(in, nullptr, 1))
        in.setstate(std::ios::failbit);
    return in;
}

std::ostream& operator<<(std::ostream& out, const AArray& tree)
{
    out << CTextFormat::arrayToken() << '\n';
    tree.print(out, 0);
    return out;
}

std::ostream& operator<<(std::ostream& out, const AArray::Value& cell)
{
    switch (cell.type()) {
    case Value::VALUE_TYPE_NULL:
        return out << CTextFormat::nullToken();
    case Value::VALUE_TYPE_BOOL:
        return out << (cell.toBool() ? CTextFormat::trueToken() : CTextFormat::falseToken());
    case Value::VALUE_TYPE_DOUBLE:
        return out << cell.toDouble();
    case Value::VALUE_TYPE_INT:
        return out << cell.toInt();
    case Value::VALUE_TYPE_UINT:
        return out << cell.toUInt();
    case Value::VALUE_TYPE_ARRAY:
        return out << CTextFormat::arrayToken();
    case Value::VALUE_TYPE_STRING: {
        const char quote = CTextFormat::quoteChar();
        out << quote;
        for (char ch : cell.toStdString()) {
            // The backslash is what readQuotedString removes again: it's is printed as 'it\'s'.
            if (ch == quote)
                out << '\\';
            out << ch;
        }
        return out << quote;
    }
    }
    return out;
}
