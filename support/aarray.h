#pragma once

#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QString;
class QJsonValue;
class QJsonObject;
class QJsonArray;
struct AArrayJsonAccess;

// AArray: the universal value tree. An indexed list of cells plus cells under byte-string keys
// (kept in unsigned byte order), any cell may hold a further tree. Copies are always deep.
//
// Threading: no lock. A tree (and its key cursor) belongs to one thread at a time; trees cross
// threads only as deep copies. The text that Value::toCString makes for bools and numbers lives
// in a buffer of the calling thread, valid until that thread's next such conversion.
//
// Failed conversions throw a `const char*` (see Value).
class AArray
{
public:
    // Cell of the tree: null, bool, double, byte string (UTF-8), nested tree, int or unsigned.
    class Value
    {
    public:
        enum
        {
            VALUE_TYPE_NULL = 0,
            VALUE_TYPE_BOOL = 1,
            VALUE_TYPE_DOUBLE = 2,
            VALUE_TYPE_STRING = 3,
            VALUE_TYPE_ARRAY = 4,
            VALUE_TYPE_INT = 5,
            VALUE_TYPE_UINT = 6
        };

        Value() noexcept : m_type(VALUE_TYPE_NULL) { m_v.d = 0; }
        Value(int value) noexcept : m_type(VALUE_TYPE_INT) { m_v.d = 0, m_v.i = value; }
        Value(double value) noexcept : m_type(VALUE_TYPE_DOUBLE) { m_v.d = value; }
        Value(bool value) noexcept : m_type(VALUE_TYPE_BOOL) { m_v.d = 0, m_v.b = value; }
        Value(const std::string& value);
        Value(std::string&& value);
        Value(const char* value); // must not be null
        Value(const QString& value);
        Value(const AArray& value);
        Value(AArray&& value);
        Value(const QJsonValue& value);
        Value(const Value& other);
        Value(Value&& other) noexcept : m_type(other.m_type), m_v(other.m_v)
        {
            other.m_type = VALUE_TYPE_NULL;
            other.m_v.d = 0;
        }
        ~Value() { release(); }

        // The only way to make an unsigned cell (tag 6).
        static Value fromUInt(unsigned value) noexcept;

        Value& operator=(const Value& other);
        Value& operator=(Value&& other) noexcept;

        int type() const { return m_type; }
        bool isNull() const { return m_type == VALUE_TYPE_NULL; }
        bool isBool() const { return m_type == VALUE_TYPE_BOOL; }
        bool isDouble() const { return m_type == VALUE_TYPE_DOUBLE; }
        bool isString() const { return m_type == VALUE_TYPE_STRING; }
        bool isArray() const { return m_type == VALUE_TYPE_ARRAY; }
        bool isInt() const { return m_type == VALUE_TYPE_INT; }
        bool isNumber() const
        {
            return m_type == VALUE_TYPE_BOOL || m_type == VALUE_TYPE_DOUBLE || m_type == VALUE_TYPE_INT;
        }
        bool isEmpty() const;
        int size() const;
        int count() const { return size(); }

        // The nested tree of an array cell, null for every other kind.
        AArray* array() { return m_type == VALUE_TYPE_ARRAY ? m_v.a : nullptr; }
        const AArray* array() const { return m_type == VALUE_TYPE_ARRAY ? m_v.a : nullptr; }

        bool toBool() const;
        int toInt() const;
        unsigned toUInt() const;
        double toDouble() const;
        const char* toCString() const;
        std::string toStdString() const;
        QString toQString() const;
        operator double() const { return toDouble(); }
        operator const char*() const { return toCString(); }

        QJsonValue toJsonValue() const;

        // Turn the cell into a tree when it is not one, then subscript that tree.
        Value& operator[](int index);
        Value& operator[](const std::string& key);
        Value& operator[](const QString& key);
        Value& operator[](const char* key);

        friend bool operator==(const Value& a, const Value& b);
        friend bool operator==(const Value& a, const std::string& b);
        friend bool operator==(const Value& a, const char* b);
        friend struct ::AArrayJsonAccess;

    private:
        void release() noexcept;
        AArray& makeArray();

        int m_type;
        union {
            bool b;
            int i;
            unsigned u;
            double d;
            std::string* s;
            AArray* a;
        } m_v;
    };

    // Where a walk is: a keyed cell (isKey, key) or a list cell (index).
    struct WalkKey
    {
        bool isKey = false;
        int index = 0;
        std::string key;
    };
    typedef bool (*WalkCallback)(const WalkKey& where, Value& cell, void* user);
    typedef bool (*WalkPathCallback)(const std::vector<WalkKey>& path, Value& cell, void* user);

    AArray() = default;
    AArray(const AArray& other) : m_list(other.m_list), m_keys(other.m_keys) {}
    AArray(AArray&& other) noexcept : m_list(std::move(other.m_list)), m_keys(std::move(other.m_keys))
    {
        other.m_cursorSet = false;
    }
    ~AArray() = default;
    AArray& operator=(const AArray& other);
    AArray& operator=(AArray&& other) noexcept;

    // The list forms of the variable argument constructors: a list of strings up to the first
    // null pointer, a list of ints up to the first 0, and key/value string pairs up to the first
    // pair holding a null pointer.
    template <typename... T> static AArray fromStrings(T... items)
    {
        return fromStringList({static_cast<const char*>(items)...});
    }
    template <typename... T> static AArray fromInts(T... items)
    {
        return fromIntList({static_cast<int>(items)...});
    }
    template <typename... T> static AArray fromPairs(T... keysAndValues)
    {
        static_assert(sizeof...(T) % 2 == 0, "fromPairs takes keys and values in pairs");
        return fromPairList({static_cast<const char*>(keysAndValues)...});
    }
    static AArray fromStringList(std::initializer_list<const char*> items);
    static AArray fromIntList(std::initializer_list<int> items);
    static AArray fromPairList(std::initializer_list<const char*> keysAndValues);

    void clear();
    void clearList() { m_list.clear(); }
    void clearKeys();

    int size() const { return listSize() + keyCount(); }
    bool isEmpty() const { return m_list.empty() && m_keys.empty(); }
    int listSize() const { return static_cast<int>(m_list.size()); }
    int keyCount() const { return static_cast<int>(m_keys.size()); }
    bool hasIndex(int index) const { return index < listSize(); }
    bool hasKey(const std::string& key) const { return m_keys.find(key) != m_keys.end(); }
    bool hasKey(const char* key) const { return key && m_keys.find(std::string_view(key)) != m_keys.end(); }
    bool hasKey(const QString& key) const;
    void keys(std::vector<std::string>& out) const;
    const char* firstKey();
    const char* nextKey();

    Value get(const QString& key) const;
    Value get(const char* key) const;
    Value get(const std::string& key) const;
    Value get(int index) const; // a negative index counts from the end
    // get gives a copy: keep it while using its array(); tree["k"].array() reaches the tree itself.

    Value& operator[](int index);
    Value& operator[](const std::string& key);
    Value& operator[](const QString& key);
    Value& operator[](const char* key); // a null key is taken as the empty key, as in set

    AArray& append(int value);
    AArray& append(bool value);
    AArray& append(double value);
    AArray& append(const char* value);
    AArray& append(const AArray& value);
    AArray& append(const Value& value);
    AArray& append(Value&& value);

    AArray& set(const char* key, int value);
    AArray& set(const char* key, bool value);
    AArray& set(const char* key, double value);
    AArray& set(const char* key, const char* value);
    AArray& set(const char* key, const AArray& value);
    AArray& set(const char* key, const Value& value);
    AArray& set(const char* key, Value&& value);

    int erase(const char* key);
    bool removeAt(int index);

    static AArray merge(const AArray& first, const AArray& second);

    bool walk(WalkCallback callback, void* user);
    bool walkWithPath(WalkPathCallback callback, void* user);

    QJsonObject toJsonObject() const;
    QJsonArray toJsonArray() const;
    AArray& fromJsonObject(const QJsonObject& object);
    AArray& fromJsonArray(const QJsonArray& array);

    // Text form "Array { key => value, ... }" with comments and included files
    // (support/textformat.cpp; the vocabulary is CTextFormat's, process-wide).
    static void setNullToken(const char* token);
    static void setBoolTokens(const char* trueToken, const char* falseToken);
    static void setArrayToken(const char* token);
    static void setAssignToken(const char* token);
    static void setIncludeToken(const char* token);
    static void setQuoteChar(char c);
    static void setSeparatorChar(char c);
    static void setBraceChars(char open, char close);
    static void setCommentChar(char c);
    // Replaces the content with one block read from the stream; messages with line numbers go to
    // err when given. False on any error.
    bool parse(std::istream& in, std::ostream* err = nullptr, int firstLine = 1);
    // One value into cell, counting lines in line.
    static bool parseValue(std::istream& in, Value& cell, std::ostream* err, int& line);
    // Writes one block indented for the depth, without a final end of line.
    void print(std::ostream& out, int depth) const;

    friend bool operator==(const AArray& a, const AArray& b);

private:
    // Keys compare as unsigned bytes, a prefix first; lookups take any string-like key.
    struct KeyLess
    {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept
        {
            const size_t n = a.size() < b.size() ? a.size() : b.size();
            const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
            return c < 0 || (c == 0 && a.size() < b.size());
        }
    };
    using KeyMap = std::map<std::string, Value, KeyLess>;

    Value& keyed(std::string_view key);
    Value getKey(std::string_view key) const;
    static bool walkTree(AArray& tree, WalkCallback callback, void* user);
    static bool walkTreePath(AArray& tree, std::vector<WalkKey>& path, WalkPathCallback callback, void* user);

    std::vector<Value> m_list;
    KeyMap m_keys;
    KeyMap::const_iterator m_cursor;
    bool m_cursorSet = false;
    // The key under the cursor was erased; m_cursor already points at the key after it.
    bool m_cursorAdvanced = false;

    friend class Value;
    friend struct AArrayJsonAccess; // the JSON reader and writer (aarrayjson.cpp)
};

bool operator==(const AArray::Value& a, bool b);
bool operator==(const AArray::Value& a, int b);
bool operator==(const AArray::Value& a, double b);
bool operator==(const AArray::Value& a, const QString& b);
bool operator==(const AArray::Value& a, const std::string& b);
bool operator==(const AArray::Value& a, const char* b);
inline bool operator==(bool a, const AArray::Value& b)
{
    return b == a;
}
inline bool operator!=(const AArray::Value& a, bool b)
{
    return !(a == b);
}
inline bool operator!=(bool a, const AArray::Value& b)
{
    return !(b == a);
}
inline bool operator==(int a, const AArray::Value& b)
{
    return b == a;
}
inline bool operator!=(const AArray::Value& a, int b)
{
    return !(a == b);
}
inline bool operator!=(int a, const AArray::Value& b)
{
    return !(b == a);
}
inline bool operator==(double a, const AArray::Value& b)
{
    return b == a;
}
inline bool operator!=(const AArray::Value& a, double b)
{
    return !(a == b);
}
inline bool operator!=(double a, const AArray::Value& b)
{
    return !(b == a);
}
inline bool operator==(const QString& a, const AArray::Value& b)
{
    return b == a;
}
inline bool operator!=(const AArray::Value& a, const QString& b)
{
    return !(a == b);
}
inline bool operator!=(const QString& a, const AArray::Value& b)
{
    return !(b == a);
}
inline bool operator==(const std::string& a, const AArray::Value& b)
{
    return b == a;
}
inline bool operator!=(const AArray::Value& a, const std::string& b)
{
    return !(a == b);
}
inline bool operator!=(const std::string& a, const AArray::Value& b)
{
    return !(b == a);
}
inline bool operator==(const char* a, const AArray::Value& b)
{
    return b == a;
}
inline bool operator!=(const AArray::Value& a, const char* b)
{
    return !(a == b);
}
inline bool operator!=(const char* a, const AArray::Value& b)
{
    return !(b == a);
}
inline bool operator!=(const AArray::Value& a, const AArray::Value& b)
{
    return !(a == b);
}
inline bool operator!=(const AArray& a, const AArray& b)
{
    return !(a == b);
}

// The text form: operator>> reads one block (a failure sets the stream's failbit), operator<<
// writes the array token, an end of line and the block; a cell writes its value text.
std::istream& operator>>(std::istream& in, AArray& tree);
std::ostream& operator<<(std::ostream& out, const AArray& tree);
std::ostream& operator<<(std::ostream& out, const AArray::Value& cell);

bool hasKey(const char* key, const AArray& tree);
bool hasKey(const std::string& key, const AArray& tree);
bool hasIndex(int index, const AArray& tree);

// ASCII letters to small, then the first character to a capital when it is a letter.
std::string capitalize(const std::string& text);
