#include "support/aarrayjson.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace {

const char kByteOrderMark[] = "\xef\xbb\xbf";

// Strings and keys go to Qt as Qt decodes UTF-8 (QString::fromUtf8): one byte-order mark at the
// start is dropped, so "\xef\xbb\xbfbom" is written as "bom", exactly as a QJsonDocument of the
// tree writes it.
QString decodeUtf8(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

std::string encodeUtf8(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

} // namespace

AArray::Value::Value(const QJsonValue& value) : m_type(VALUE_TYPE_NULL)
{
    m_v.d = 0;
    switch (value.type()) {
    case QJsonValue::Bool:
        m_type = VALUE_TYPE_BOOL;
        m_v.b = value.toBool();
        break;
    case QJsonValue::Double:
        m_type = VALUE_TYPE_DOUBLE;
        m_v.d = value.toDouble();
        break;
    case QJsonValue::String:
        m_type = VALUE_TYPE_STRING;
        m_v.s = new std::string(encodeUtf8(value.toString()));
        break;
    case QJsonValue::Array: {
        AArray* tree = new AArray();
        tree->fromJsonArray(value.toArray());
        m_type = VALUE_TYPE_ARRAY;
        m_v.a = tree;
        break;
    }
    case QJsonValue::Object: {
        AArray* tree = new AArray();
        tree->fromJsonObject(value.toObject());
        m_type = VALUE_TYPE_ARRAY;
        m_v.a = tree;
        break;
    }
    default: // null, and Qt's undefined kind
        break;
    }
}

QJsonValue AArray::Value::toJsonValue() const
{
    switch (m_type) {
    case VALUE_TYPE_BOOL:
        return QJsonValue(m_v.b);
    case VALUE_TYPE_DOUBLE:
        return QJsonValue(m_v.d);
    case VALUE_TYPE_STRING:
        return QJsonValue(decodeUtf8(*m_v.s));
    case VALUE_TYPE_ARRAY:
        if (m_v.a->keyCount() == 0 && m_v.a->listSize() > 0)
            return QJsonValue(m_v.a->toJsonArray());
        return QJsonValue(m_v.a->toJsonObject());
    case VALUE_TYPE_INT:
        return QJsonValue(m_v.i);
    case VALUE_TYPE_UINT:
        return QJsonValue(static_cast<double>(m_v.u));
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

QJsonObject AArray::toJsonObject() const
{
    QJsonObject object;
    for (const auto& entry : m_keys)
        object.insert(decodeUtf8(entry.first), entry.second.toJsonValue());
    return object;
}

QJsonArray AArray::toJsonArray() const
{
    QJsonArray array;
    for (const Value& cell : m_list)
        array.append(cell.toJsonValue());
    return array;
}

AArray& AArray::fromJsonObject(const QJsonObject& object)
{
    AArray tree;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        tree.keyed(encodeUtf8(it.key())) = Value(it.value());
    return *this = std::move(tree);
}

AArray& AArray::fromJsonArray(const QJsonArray& array)
{
    AArray tree;
    tree.m_list.reserve(static_cast<size_t>(array.size()));
    for (const QJsonValue& element : array)
        tree.m_list.emplace_back(element);
    return *this = std::move(tree);
}

// The reader and the writer below work on UTF-8 bytes straight from and into trees. They give
// exactly what going through QJsonDocument gives (the tests and the fuzzer compare the two).
// The reader takes what Qt's reader takes and refuses what it refuses, so that no text has to be
// parsed a second time in full: Qt's lenient forms (numbers such as "1." and ".5", raw control
// characters in strings, an unknown escape standing for its character, one byte-order mark
// before the text), its limits (1024 levels of nesting; numbers out of the double's range are
// errors), a lone surrogate escape as the '?' that QString::toUtf8 makes of it, and the
// byte-order mark that Qt drops from the start of a string without escapes. Which of repeated
// keys Qt keeps, and how it takes a few odd keys, is its own affair: for such an object Qt reads
// just the keys (resolveKeys).
// The writer reproduces Qt's indented form, its key order and its number and string texts.
struct AArrayJsonAccess
{
    // ---- reader ----
    struct Reader
    {
        Reader(const char* begin, const char* stop) : p(begin), end(stop) {}

        const char* p;
        const char* end;
        int depth = 0;
        // A failure that only QJsonDocument can judge; every other failure is an error Qt makes too.
        bool unsure = false;
        // What string() saw in the last string: a lone surrogate escape; no escape at all and a
        // byte-order mark at the start.
        bool lone = false;
        bool plainMark = false;
        // The members of the objects being read, innermost last: where each key stands in the
        // text and the cell its value went to.
        struct Member
        {
            const char* key;
            const char* keyEnd;
            AArray::Value* cell;
        };
        std::vector<Member> members;

        static constexpr int kMaxDepth = 1024; // Qt's nesting limit

        void skipSpace()
        {
            while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
                ++p;
        }

        bool literal(const char* word, size_t n)
        {
            if (static_cast<size_t>(end - p) < n || std::memcmp(p, word, n) != 0)
                return false;
            p += n;
            return true;
        }

        static int hexValue(char c)
        {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        }

        bool hex4(unsigned& out)
        {
            if (end - p < 4)
                return false;
            out = 0;
            for (int i = 0; i < 4; ++i) {
                const int v = hexValue(p[i]);
                if (v < 0)
                    return false;
                out = out * 16 + static_cast<unsigned>(v);
            }
            p += 4;
            return true;
        }

        static void putUtf8(std::string& out, unsigned cp)
        {
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (cp >> 18));
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }

        static bool isDigit(char c) { return c >= '0' && c <= '9'; }

        // At the opening quote.
        bool string(std::string& out)
        {
            ++p;
            const char* const first = p;
            const char* run = p;
            lone = false;
            while (p < end) {
                const unsigned char c = static_cast<unsigned char>(*p);
                if (c == '"') {
                    plainMark = run == first && p - run >= 3 && std::memcmp(run, kByteOrderMark, 3) == 0;
                    out.append(run, static_cast<size_t>(p - run));
                    ++p;
                    return true;
                }
                if (c != '\\') {
                    ++p; // control characters included: Qt takes them as they are
                    continue;
                }
                out.append(run, static_cast<size_t>(p - run));
                if (++p == end)
                    return false;
                const unsigned char escaped = static_cast<unsigned char>(*p++);
                switch (escaped) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp;
                    if (!hex4(cp))
                        return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                        const char* const at = p;
                        unsigned low;
                        p += 2;
                        if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF)
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        else
                            p = at; // the next escape stands on its own
                    }
                    if (cp >= 0xD800 && cp <= 0xDFFF) {
                        lone = true;
                        out += '?';
                    } else {
                        putUtf8(out, cp);
                    }
                    break;
                }
                default:
                    // Any other ASCII character stands for itself (quote, backslash and slash
                    // among them); Qt refuses a multi-byte character after a backslash.
                    if (escaped >= 0x80)
                        return false;
                    out += static_cast<char>(escaped);
                }
                run = p;
            }
            return false;
        }

        // Qt's number: an optional minus, "0" or any digits, an optional point with any digits,
        // at least one digit in all, and an exponent with at least one digit.
        bool number(double& out)
        {
            const char* start = p;
            bool negative = false;
            if (p < end && *p == '-') {
                negative = true;
                ++p;
            }
            const char* digits = p;
            if (p < end && *p == '0')
                ++p;
            else
                while (p < end && isDigit(*p))
                    ++p;
            const char* intEnd = p;
            bool integral = true;
            bool anyDigit = intEnd != digits;
            if (p < end && *p == '.') {
                integral = false;
                ++p;
                const char* frac = p;
                while (p < end && isDigit(*p))
                    ++p;
                anyDigit = anyDigit || p != frac;
            }
            if (!anyDigit)
                return false;
            if (p < end && (*p == 'e' || *p == 'E')) {
                integral = false;
                ++p;
                if (p < end && (*p == '+' || *p == '-'))
                    ++p;
                const char* exp = p;
                while (p < end && isDigit(*p))
                    ++p;
                if (p == exp)
                    return false;
            }
            if (p < end && *p != ',' && *p != ']' && *p != '}' && *p != ' ' && *p != '\n' && *p != '\r' &&
                *p != '\t')
                return false;
            if (integral && intEnd - digits <= 18) {
                long long value = 0;
                for (const char* d = digits; d < intEnd; ++d)
                    value = value * 10 + (*d - '0');
                out = static_cast<double>(negative ? -value : value);
                return true;
            }
            const auto result = std::from_chars(start, p, out);
            // Out of range, also below the smallest subnormal: Qt refuses the number.
            if (result.ec == std::errc::result_out_of_range)
                return false;
            if (result.ec != std::errc() || result.ptr != p || !std::isfinite(out)) {
                unsure = true;
                return false;
            }
            if (out == 0)
                out = 0; // Qt keeps whole numbers as integers: -0.0 comes back as 0
            return true;
        }

        bool value(AArray::Value& cell)
        {
            if (p == end)
                return false;
            switch (*p) {
            case '{':
            case '[': {
                AArray* tree = new AArray();
                cell = AArray::Value(); // owned by the cell from here on
                cell.m_type = AArray::Value::VALUE_TYPE_ARRAY;
                cell.m_v.a = tree;
                return *p == '{' ? object(*tree) : array(*tree);
            }
            case '"': {
                std::string* text = new std::string();
                cell.m_type = AArray::Value::VALUE_TYPE_STRING;
                cell.m_v.s = text;
                if (!string(*text))
                    return false;
                if (plainMark)
                    text->erase(0, 3);
                return true;
            }
            case 't':
                cell = AArray::Value(true);
                return literal("true", 4);
            case 'f':
                cell = AArray::Value(false);
                return literal("false", 5);
            case 'n':
                return literal("null", 4);
            default: {
                double number = 0;
                if (!this->number(number))
                    return false;
                cell = AArray::Value(number);
                return true;
            }
            }
        }

        // At the opening character of a container: false when nested too deep; closed tells
        // whether it was empty.
        bool open(char close, bool& closed)
        {
            if (++depth > kMaxDepth)
                return false;
            ++p;
            skipSpace();
            closed = p < end && *p == close;
            return true;
        }

        // After a member or an element: the closing character ends the container, a comma
        // leads to the next one, anything else is an error.
        bool next(char close, bool& closed)
        {
            skipSpace();
            if (p == end || (*p != close && *p != ','))
                return false;
            closed = *p++ == close;
            if (closed)
                --depth;
            else
                skipSpace();
            return true;
        }

        // Qt's choice among keys that are one key in UTF-8, or that it reads or compares
        // otherwise than written (a repeated key, a key with a lone surrogate escape, a key
        // without escapes that starts with a byte-order mark, a key holding a NUL, which Qt
        // compares only up to there), follows from the keys alone: ask it with an object of the
        // same keys whose values are the members' positions, and take the values it names,
        // under the keys as it gives them and in its order, a later one replacing an earlier as
        // fromJsonObject does.
        bool resolveKeys(AArray::KeyMap& keys, size_t first)
        {
            const size_t count = members.size() - first;
            QByteArray skeleton;
            skeleton += '{';
            for (size_t i = 0; i < count; ++i) {
                const Member& member = members[first + i];
                if (i)
                    skeleton += ',';
                skeleton.append(member.key, static_cast<int>(member.keyEnd - member.key));
                skeleton += ':';
                skeleton += QByteArray::number(static_cast<qulonglong>(i));
            }
            skeleton += '}';
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(skeleton, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                unsure = true;
                return false;
            }
            const QJsonObject object = document.object();
            AArray::KeyMap resolved;
            for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
                const double index = it.value().toDouble(-1);
                if (!(index >= 0 && index < static_cast<double>(count))) {
                    unsure = true;
                    return false;
                }
                resolved[encodeUtf8(it.key())] = std::move(*members[first + static_cast<size_t>(index)].cell);
            }
            keys.swap(resolved);
            return true;
        }

        bool object(AArray& tree)
        {
            bool closed = false;
            if (!open('}', closed))
                return false;
            if (closed)
                return next('}', closed);
            const size_t first = members.size();
            bool awkward = false;
            // Values of repeated keys, until Qt has said which one counts.
            std::unique_ptr<std::deque<AArray::Value>> repeats;
            std::string key;
            AArray::KeyMap& keys = tree.m_keys;
            while (!closed) {
                if (p == end || *p != '"')
                    return false;
                const char* const keyStart = p;
                key.clear();
                if (!string(key))
                    return false;
                const char* const keyEnd = p;
                if (lone || plainMark || std::memchr(key.data(), '\0', key.size()))
                    awkward = true;
                skipSpace();
                if (p == end || *p != ':')
                    return false;
                ++p;
                skipSpace();
                AArray::Value* cell;
                // Keys mostly come in order: then they go in at the end without a search.
                if (keys.empty() || AArray::KeyLess()(std::prev(keys.end())->first, key)) {
                    cell = &keys.emplace_hint(keys.end(), key, AArray::Value())->second;
                } else {
                    auto it = keys.lower_bound(key);
                    if (it != keys.end() && it->first == key) {
                        awkward = true;
                        if (!repeats)
                            repeats.reset(new std::deque<AArray::Value>());
                        repeats->emplace_back();
                        cell = &repeats->back();
                    } else {
                        cell = &keys.emplace_hint(it, key, AArray::Value())->second;
                    }
                }
                members.push_back(Member{keyStart, keyEnd, cell});
                if (!value(*cell) || !next('}', closed))
                    return false;
            }
            const bool resolved = !awkward || resolveKeys(keys, first);
            members.resize(first);
            return resolved;
        }

        bool array(AArray& tree)
        {
            bool closed = false;
            if (!open(']', closed))
                return false;
            if (closed)
                return next(']', closed);
            while (!closed) {
                tree.m_list.emplace_back();
                if (!value(tree.m_list.back()) || !next(']', closed))
                    return false;
            }
            return true;
        }

        bool document(AArray& tree)
        {
            // Qt skips one byte-order mark before the text.
            if (end - p >= 3 && std::memcmp(p, kByteOrderMark, 3) == 0)
                p += 3;
            skipSpace();
            if (p == end)
                return false;
            bool ok;
            if (*p == '{')
                ok = object(tree);
            else if (*p == '[')
                ok = array(tree);
            else
                return false;
            skipSpace();
            return ok && p == end;
        }
    };

    // True when the reader decided: tree is the result, or empty for a text Qt refuses.
    static bool read(const QByteArray& utf8, AArray& tree)
    {
        Reader reader(utf8.constData(), utf8.constData() + utf8.size());
        if (reader.document(tree))
            return true;
        tree = AArray();
        return !reader.unsure;
    }

    // ---- writer ----
    static char hexDigit(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10); }

    static void escapeAscii(std::string& out, unsigned char c)
    {
        out += '\\';
        switch (c) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '\b':
            out += 'b';
            break;
        case '\f':
            out += 'f';
            break;
        case '\n':
            out += 'n';
            break;
        case '\r':
            out += 'r';
            break;
        case '\t':
            out += 't';
            break;
        default:
            out += "u00";
            out += hexDigit(c >> 4);
            out += hexDigit(c & 0xF);
        }
    }

    // Text that is not plain ASCII goes through QString as Qt's writer sees it: invalid bytes
    // become U+FFFD, a surrogate without its pair a \u escape.
    static void writeUtf16(std::string& out, const QString& text)
    {
        const ushort* u = text.utf16();
        const int n = text.size();
        for (int i = 0; i < n; ++i) {
            const unsigned c = u[i];
            if (c < 0x80) {
                if (c < 0x20 || c == '"' || c == '\\')
                    escapeAscii(out, static_cast<unsigned char>(c));
                else
                    out += static_cast<char>(c);
            } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
                Reader::putUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += hexDigit((c >> shift) & 0xF);
            } else {
                Reader::putUtf8(out, c);
            }
        }
    }

    static bool isAscii(const std::string& text)
    {
        for (unsigned char c : text) {
            if (c >= 0x80)
                return false;
        }
        return true;
    }

    static void writeString(std::string& out, const std::string& text)
    {
        out += '"';
        if (isAscii(text)) {
            size_t run = 0;
            for (size_t i = 0; i < text.size(); ++i) {
                const unsigned char c = static_cast<unsigned char>(text[i]);
                if (c < 0x20 || c == '"' || c == '\\') {
                    out.append(text, run, i - run);
                    escapeAscii(out, c);
                    run = i + 1;
                }
            }
            out.append(text, run, text.size() - run);
        } else {
            writeUtf16(out, decodeUtf8(text));
        }
        out += '"';
    }

    static void writeNumber(std::string& out, double d)
    {
        if (!std::isfinite(d)) {
            out += "null";
        } else if (d == 0) {
            out += '0';
        } else if (std::fabs(d) < 1e15 && d == std::trunc(d)) {
            char digits[24];
            const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(d));
            out.append(digits, result.ptr);
        } else {
            // Qt writes whole numbers up to 2^64 without an exponent.
            const bool whole = d == std::trunc(d) && std::fabs(d) <= 18446744073709551616.0;
            const QByteArray text = QByteArray::number(d, whole ? 'f' : 'g', QLocale::FloatingPointShortest);
            out.append(text.constData(), static_cast<size_t>(text.size()));
        }
    }

    static void indent(std::string& out, int level) { out.append(static_cast<size_t>(4 * level), ' '); }

    static void writeCell(std::string& out, const AArray::Value& cell, int level)
    {
        switch (cell.m_type) {
        case AArray::Value::VALUE_TYPE_BOOL:
            out += cell.m_v.b ? "true" : "false";
            break;
        case AArray::Value::VALUE_TYPE_DOUBLE:
            writeNumber(out, cell.m_v.d);
            break;
        case AArray::Value::VALUE_TYPE_STRING:
            writeString(out, *cell.m_v.s);
            break;
        case AArray::Value::VALUE_TYPE_ARRAY:
            writeTree(out, *cell.m_v.a, level);
            break;
        case AArray::Value::VALUE_TYPE_INT: {
            char digits[16];
            const auto result = std::to_chars(digits, digits + sizeof digits, cell.m_v.i);
            out.append(digits, result.ptr);
            break;
        }
        case AArray::Value::VALUE_TYPE_UINT: {
            char digits[16];
            const auto result = std::to_chars(digits, digits + sizeof digits, cell.m_v.u);
            out.append(digits, result.ptr);
            break;
        }
        default:
            out += "null";
        }
    }

    static void writeMember(std::string& out, const std::string& key, const AArray::Value& cell, int level,
                            bool last)
    {
        indent(out, level + 1);
        writeString(out, key);
        out += ": ";
        writeCell(out, cell, level + 1);
        out += last ? "\n" : ",\n";
    }

    static void writeTree(std::string& out, const AArray& tree, int level)
    {
        if (tree.m_keys.empty() && !tree.m_list.empty()) {
            out += "[\n";
            for (size_t i = 0; i < tree.m_list.size(); ++i) {
                indent(out, level + 1);
                writeCell(out, tree.m_list[i], level + 1);
                out += i + 1 == tree.m_list.size() ? "\n" : ",\n";
            }
            indent(out, level);
            out += ']';
            return;
        }
        out += "{\n";
        bool ascii = true;
        for (const auto& entry : tree.m_keys) {
            if (!isAscii(entry.first)) {
                ascii = false;
                break;
            }
        }
        if (ascii) {
            // Byte order is Qt's key order for ASCII keys.
            size_t left = tree.m_keys.size();
            for (const auto& entry : tree.m_keys)
                writeMember(out, entry.first, entry.second, level, --left == 0);
        } else {
            // Qt orders keys by UTF-16 units, and keys that decode alike are one key (the last
            // inserted wins).
            std::vector<std::pair<QString, const AArray::Value*>> members;
            members.reserve(tree.m_keys.size());
            for (const auto& entry : tree.m_keys)
                members.emplace_back(decodeUtf8(entry.first), &entry.second);
            std::stable_sort(members.begin(), members.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<std::pair<QString, const AArray::Value*>> unique;
            for (size_t i = 0; i < members.size(); ++i) {
                if (i + 1 < members.size() && members[i + 1].first == members[i].first)
                    continue;
                unique.push_back(members[i]);
            }
            for (size_t i = 0; i < unique.size(); ++i) {
                indent(out, level + 1);
                out += '"';
                writeUtf16(out, unique[i].first);
                out += "\": ";
                writeCell(out, *unique[i].second, level + 1);
                out += i + 1 == unique.size() ? "\n" : ",\n";
            }
        }
        indent(out, level);
        out += '}';
    }
};

AArray fromJson(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    AArray tree;
    if (AArrayJsonAccess::read(utf8, tree))
        return tree;
    return fromJsonThroughQt(utf8);
}

bool readJsonDirectly(const QString& text, AArray& tree)
{
    tree = AArray();
    return AArrayJsonAccess::read(text.toUtf8(), tree);
}

AArray fromJsonThroughQt(const QByteArray& utf8)
{
    AArray tree;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError)
        return tree;
    if (document.isObject())
        tree.fromJsonObject(document.object());
    else if (document.isArray())
        tree.fromJsonArray(document.array());
    return tree;
}

QString toJson(const AArray& tree)
{
    std::string out;
    out.reserve(4096);
    AArrayJsonAccess::writeTree(out, tree, 0);
    out += '\n';
    return QString::fromUtf8(out.data(), static_cast<int>(out.size()));
}

QString toJsonThroughQt(const AArray& tree)
{
    QJsonDocument document;
    if (tree.keyCount() == 0 && tree.listSize() > 0)
        document.setArray(tree.toJsonArray());
    else
        document.setObject(tree.toJsonObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

AArray loadJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return AArray();
    return fromJson(QString::fromUtf8(file.readAll()));
}
