/*
 * Implements a tree of variant values: an AArray holds an indexed list and a sorted map of keys,
 * both made of Value cells, and a Value owns its string or nested AArray on the heap. Copies are
 * deep, while moves hand the pointer over. get() returns copies and leaves the tree alone, but
 * operator[] creates missing cells and turns a scalar cell into an array on the way down. Code
 * that replaces or removes content first takes it into a local, because source and target may
 * belong to the same tree. The walks visit the list before the keys and go into a nested array
 * right after its own cell.
 */
#include "support/aarray.h"

#include <QString>

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

// These are thrown as const char* pointers, so a handler must catch const char*; catching
// std::exception does not see them.
const char kNotDouble[] = "Can not convert AArray::Value to int or double. ";
const char kNotString[] = "Can not convert AArray::Value to string. ";
const char kNotBool[] = "Can not convert AArray::Value to bool.";
const char kNotInt[] = "Can not convert AArray::Value to unsigned int.";

// Large enough for "%f" of any double (about 317 characters for -DBL_MAX).
constexpr int kBufferSize = 512;

// One buffer per thread, shared by all cells: the next number or bool converted on the same thread
// overwrites the text of the previous one.
char* conversionBuffer()
{
    thread_local char buffer[kBufferSize];
    return buffer;
}

// A double out of range saturates and NaN gives 0, instead of undefined behaviour.
template <typename T> T saturate(double value)
{
    // NaN has to be caught first, since its comparisons below are false and it would reach the
    // cast.
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (value >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    // Only values strictly inside the range get here, and the cast cuts the fraction: 2.9 gives 2.
    // Outside it, 3e9 as int gives 2147483647 and -5.0 as unsigned gives 0.
    return static_cast<T>(value);
}

// The word must be given in lowercase, because only the text is folded. Folding covers ASCII
// letters alone and does not depend on the locale.
bool equalsAsciiNoCase(const std::string& text, const char* word)
{
    const size_t n = std::strlen(word);
    if (text.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// Makes a null key mean the empty key for operator[] and set(). get(), erase() and the free
// hasKey() treat null as "not there" instead.
std::string_view keyView(const char* key)
{
    return key ? std::string_view(key) : std::string_view();
}

} // namespace

// ---- AArray::Value ------------------------------------------------------------------------

AArray::Value::Value(const std::string& value) : m_type(VALUE_TYPE_STRING)
{
    m_v.s = new std::string(value);
}

AArray::Value::Value(std::string&& value) : m_type(VALUE_TYPE_STRING)
{
    m_v.s = new std::string(std::move(value));
}

// A null pointer becomes an empty string cell, not a null cell, so isEmpty() is false for it.
AArray::Value::Value(const char* value) : m_type(VALUE_TYPE_STRING)
{
    m_v.s = value ? new std::string(value) : new std::string();
}

// The length is passed along with the bytes, so a NUL character inside the text is kept.
AArray::Value::Value(const QString& value) : m_type(VALUE_TYPE_STRING)
{
    const QByteArray utf8 = value.toUtf8();
    m_v.s = new std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

AArray::Value::Value(const AArray& value) : m_type(VALUE_TYPE_ARRAY)
{
    m_v.a = new AArray(value);
}

AArray::Value::Value(AArray&& value) : m_type(VALUE_TYPE_ARRAY)
{
    m_v.a = new AArray(std::move(value));
}

// The member copy first takes over the other cell's pointer, which is right for plain values only;
// for a string or an array it is replaced at once by a deep copy. Without that, both cells would
// delete the same object.
AArray::Value::Value(const Value& other) : m_type(other.m_type), m_v(other.m_v)
{
    if (m_type == VALUE_TYPE_STRING)
        m_v.s = new std::string(*other.m_v.s);
    else if (m_type == VALUE_TYPE_ARRAY)
        m_v.a = new AArray(*other.m_v.a);
}

AArray::Value AArray::Value::fromUInt(unsigned value) noexcept
{
    Value cell;
    cell.m_type = VALUE_TYPE_UINT;
    cell.m_v.u = value;
    return cell;
}

// Frees the owned object but leaves m_type and the pointer as they are. A caller that goes on
// using the cell must set both afterwards, as makeArray() does.
void AArray::Value::release() noexcept
{
    if (m_type == VALUE_TYPE_STRING)
        delete m_v.s;
    else if (m_type == VALUE_TYPE_ARRAY)
        delete m_v.a;
}

AArray::Value& AArray::Value::operator=(const Value& other)
{
    if (this == &other)
        return *this;
    // Copy first: the source may live inside this cell's own tree.
    Value copy(other);
    return *this = std::move(copy);
}

AArray::Value& AArray::Value::operator=(Value&& other) noexcept
{
    if (this == &other)
        return *this;
    const int type = other.m_type;
    const auto v = other.m_v;
    // The source is made null before the old content is freed. In v = std::move(v["a"]) the source
    // cell sits inside v's own tree and is destroyed with it when old goes out of scope; being
    // null by then, it does not free the content that v has just taken.
    other.m_type = VALUE_TYPE_NULL;
    other.m_v.d = 0;
    // Released after taking the source over: the source may be part of what is released.
    Value old(std::move(*this));
    m_type = type;
    m_v = v;
    return *this;
}

// Only null and an empty array count as empty; an empty string, 0 and false do not.
bool AArray::Value::isEmpty() const
{
    return m_type == VALUE_TYPE_NULL || (m_type == VALUE_TYPE_ARRAY && m_v.a->isEmpty());
}

// Cells that are not arrays give 0, so this is not the length of a string.
int AArray::Value::size() const
{
    return m_type == VALUE_TYPE_ARRAY ? m_v.a->size() : 0;
}

// A string other than "true" or "false" is read as a whole number: "2" is true, while "0", "abc"
// and "0.5" are false, because text that is not an integer parses as 0. Null is false and an array
// throws.
bool AArray::Value::toBool() const
{
    switch (m_type) {
    case VALUE_TYPE_BOOL:
        return m_v.b;
    case VALUE_TYPE_DOUBLE:
        return m_v.d != 0;
    case VALUE_TYPE_STRING:
        if (equalsAsciiNoCase(*m_v.s, "false"))
            return false;
        if (equalsAsciiNoCase(*m_v.s, "true"))
            return true;
        return QString::fromUtf8(m_v.s->data(), static_cast<int>(m_v.s->size())).toInt() != 0;
    case VALUE_TYPE_ARRAY:
        throw kNotBool;
    case VALUE_TYPE_INT:
        return m_v.i != 0;
    case VALUE_TYPE_UINT:
        return m_v.u != 0;
    default:
        return false;
    }
}

// Text that is not a whole number gives 0, so "3.7" gives 0 although the double 3.7 gives 3. Null
// also gives 0.
int AArray::Value::toInt() const
{
    switch (m_type) {
    case VALUE_TYPE_BOOL:
        return m_v.b ? 1 : 0;
    case VALUE_TYPE_DOUBLE:
        return saturate<int>(m_v.d);
    case VALUE_TYPE_STRING:
        return QString::fromUtf8(m_v.s->data(), static_cast<int>(m_v.s->size())).toInt();
    case VALUE_TYPE_ARRAY:
        throw kNotInt;
    case VALUE_TYPE_INT:
        return m_v.i;
    case VALUE_TYPE_UINT:
        // An unsigned value above the int range wraps instead of saturating as a double does:
        // 3000000000 gives -1294967296 here, but 2147483647 when the cell holds a double.
        return static_cast<int>(m_v.u);
    default:
        return 0;
    }
}

// Mirrors toInt(), with the same difference between types: the int -1 wraps to 4294967295, while
// the double -1.0 saturates to 0.
unsigned AArray::Value::toUInt() const
{
    switch (m_type) {
    case VALUE_TYPE_BOOL:
        return m_v.b ? 1u : 0u;
    case VALUE_TYPE_DOUBLE:
        return saturate<unsigned>(m_v.d);
    case VALUE_TYPE_STRING:
        return QString::fromUtf8(m_v.s->data(), static_cast<int>(m_v.s->size())).toUInt();
    case VALUE_TYPE_ARRAY:
        throw kNotInt;
    case VALUE_TYPE_INT:
        return static_cast<unsigned>(m_v.i);
    case VALUE_TYPE_UINT:
        return m_v.u;
    default:
        return 0;
    }
}

double AArray::Value::toDouble() const
{
    switch (m_type) {
    case VALUE_TYPE_BOOL:
        return m_v.b ? 1.0 : 0.0;
    case VALUE_TYPE_DOUBLE:
        return m_v.d;
    case VALUE_TYPE_STRING:
        return QString::fromUtf8(m_v.s->data(), static_cast<int>(m_v.s->size())).toDouble();
    case VALUE_TYPE_INT:
        return m_v.i;
    case VALUE_TYPE_UINT:
        return m_v.u;
    // Null throws here, unlike in the other conversions, where it gives false, 0 or empty text.
    // Check the type before calling this on a cell that may be missing.
    default: // null and array
        throw kNotDouble;
    }
}

// How long the result lives depends on the type. A string cell returns its own storage, valid
// until the cell is changed or destroyed; a bool or number returns the thread's shared buffer,
// valid until the next such conversion. Two numbers therefore cannot be passed to one call through
// two toCString() results.
const char* AArray::Value::toCString() const
{
    char* buffer = conversionBuffer();
    switch (m_type) {
    case VALUE_TYPE_BOOL:
        std::snprintf(buffer, kBufferSize, "%s", m_v.b ? "true" : "false");
        return buffer;
    case VALUE_TYPE_DOUBLE:
        // "%f" writes six decimals: 0.5 becomes "0.500000" and 0.0000001 becomes "0.000000", so
        // small values do not survive a trip through text.
        std::snprintf(buffer, kBufferSize, "%f", m_v.d);
        return buffer;
    case VALUE_TYPE_STRING:
        return m_v.s->c_str();
    case VALUE_TYPE_ARRAY:
        throw kNotString;
    case VALUE_TYPE_INT:
        std::snprintf(buffer, kBufferSize, "%d", m_v.i);
        return buffer;
    case VALUE_TYPE_UINT:
        std::snprintf(buffer, kBufferSize, "%u", m_v.u);
        return buffer;
    default:
        return "";
    }
}

// A string cell is copied directly, which keeps NUL characters inside it; going through
// toCString() would cut the text at the first one.
std::string AArray::Value::toStdString() const
{
    if (m_type == VALUE_TYPE_STRING)
        return *m_v.s;
    return std::string(toCString());
}

QString AArray::Value::toQString() const
{
    if (m_type == VALUE_TYPE_STRING)
        return QString::fromUtf8(m_v.s->data(), static_cast<int>(m_v.s->size()));
    return QString::fromUtf8(toCString());
}

// Turns any other cell into an empty array and drops its old value, so v["a"] on a cell holding 5
// loses the 5. The new tree is allocated before the old content is released; if the allocation
// throws, the cell is still intact.
AArray& AArray::Value::makeArray()
{
    if (m_type != VALUE_TYPE_ARRAY) {
        AArray* tree = new AArray();
        release();
        m_type = VALUE_TYPE_ARRAY;
        m_v.d = 0;
        m_v.a = tree;
    }
    return *m_v.a;
}

// The subscripts work on null cells too, so a chain such as tree["a"]["b"] builds the missing
// levels. Even a plain read through them changes the tree; get() does not.
AArray::Value& AArray::Value::operator[](int index)
{
    return makeArray()[index];
}

AArray::Value& AArray::Value::operator[](const std::string& key)
{
    return makeArray().keyed(key);
}

AArray::Value& AArray::Value::operator[](const QString& key)
{
    return makeArray()[key];
}

AArray::Value& AArray::Value::operator[](const char* key)
{
    return makeArray().keyed(keyView(key));
}

// The types must match before the values are compared: int 1 equals neither double 1.0 nor
// unsigned 1. Two null cells are equal, and a double NaN is not equal even to itself.
bool operator==(const AArray::Value& a, const AArray::Value& b)
{
    if (a.m_type != b.m_type)
        return false;
    switch (a.m_type) {
    case AArray::Value::VALUE_TYPE_NULL:
        return true;
    case AArray::Value::VALUE_TYPE_BOOL:
        return a.m_v.b == b.m_v.b;
    case AArray::Value::VALUE_TYPE_DOUBLE:
        return a.m_v.d == b.m_v.d;
    case AArray::Value::VALUE_TYPE_STRING:
        return *a.m_v.s == *b.m_v.s;
    case AArray::Value::VALUE_TYPE_ARRAY:
        return *a.m_v.a == *b.m_v.a;
    case AArray::Value::VALUE_TYPE_INT:
        return a.m_v.i == b.m_v.i;
    case AArray::Value::VALUE_TYPE_UINT:
        return a.m_v.u == b.m_v.u;
    default:
        return false;
    }
}

bool operator==(const AArray::Value& a, bool b)
{
    return a.isBool() && a.toBool() == b;
}

bool operator==(const AArray::Value& a, int b)
{
    return a.isInt() && a.toInt() == b;
}

bool operator==(const AArray::Value& a, double b)
{
    return a.isDouble() && a.toDouble() == b;
}

// Goes through a temporary string cell so that the text is compared in UTF-8, the form in which
// cells store it.
bool operator==(const AArray::Value& a, const QString& b)
{
    return a == AArray::Value(b);
}

bool operator==(const AArray::Value& a, const std::string& b)
{
    return a.m_type == AArray::Value::VALUE_TYPE_STRING && *a.m_v.s == b;
}

// A null pointer is compared as empty text. It equals a cell holding an empty string, but not a
// null cell.
bool operator==(const AArray::Value& a, const char* b)
{
    return a.m_type == AArray::Value::VALUE_TYPE_STRING && *a.m_v.s == (b ? b : "");
}

// ---- AArray -------------------------------------------------------------------------------

AArray& AArray::operator=(const AArray& other)
{
    if (this == &other)
        return *this;
    // Copy first: the source may be a tree nested in this one.
    AArray copy(other);
    return *this = std::move(copy);
}

AArray& AArray::operator=(AArray&& other) noexcept
{
    if (this == &other)
        return *this;
    // Both containers are taken out of the source before this tree is touched. The old content
    // ends up in these locals and is freed on return, so the source may be a tree nested in this
    // one.
    std::vector<Value> list = std::move(other.m_list);
    KeyMap keys = std::move(other.m_keys);
    other.m_list.clear();
    other.m_keys.clear();
    other.m_cursorSet = false;
    m_list.swap(list);
    m_keys.swap(keys);
    // The cursor pointed into the key map that has just been swapped out, so a key walk must start
    // again with firstKey().
    m_cursorSet = false;
    m_cursorAdvanced = false;
    return *this; // the old content goes with the locals
}

// A null item ends the list early; the items after it are ignored.
AArray AArray::fromStringList(std::initializer_list<const char*> items)
{
    AArray tree;
    for (const char* item : items) {
        if (!item)
            break;
        tree.append(item);
    }
    return tree;
}

// A 0 ends the list, so it cannot be stored this way: {3, 0, 5} gives a single cell holding 3.
AArray AArray::fromIntList(std::initializer_list<int> items)
{
    AArray tree;
    for (int item : items) {
        if (item == 0)
            break;
        tree.append(item);
    }
    return tree;
}

// Takes the items two at a time and stops at a null key or value. A last key without a value is
// ignored: {"a", "1", "b"} gives only a = "1". When a key is repeated, the later value wins.
AArray AArray::fromPairList(std::initializer_list<const char*> keysAndValues)
{
    AArray tree;
    for (auto it = keysAndValues.begin(); it != keysAndValues.end() && it + 1 != keysAndValues.end();
         it += 2) {
        if (!it[0] || !it[1])
            break;
        tree.set(it[0], it[1]);
    }
    return tree;
}

void AArray::clear()
{
    m_list.clear();
    clearKeys();
}

// The cursor is an iterator into the map and becomes invalid when the map is emptied, so both
// cursor flags are reset with it.
void AArray::clearKeys()
{
    m_keys.clear();
    m_cursorSet = false;
    m_cursorAdvanced = false;
}

// The view refers to the bytes in utf8, which must stay alive until the search is done; converting
// inside the call to a view kept for later would leave it dangling.
bool AArray::hasKey(const QString& key) const
{
    const QByteArray utf8 = key.toUtf8();
    return m_keys.find(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()))) != m_keys.end();
}

// Replaces the content of out with copies in map order. Because they are copies, the tree can be
// changed while going through them.
void AArray::keys(std::vector<std::string>& out) const
{
    out.clear();
    out.reserve(m_keys.size());
    for (const auto& entry : m_keys)
        out.push_back(entry.first);
}

// Starts the tree's single key walk; a second walk on the same tree restarts it. The returned
// pointer belongs to the key in the map and is valid until that key is erased.
const char* AArray::firstKey()
{
    m_cursorSet = true;
    m_cursorAdvanced = false;
    m_cursor = m_keys.begin();
    return m_cursor == m_keys.end() ? nullptr : m_cursor->first.c_str();
}

const char* AArray::nextKey()
{
    if (!m_cursorSet || m_cursor == m_keys.end())
        return nullptr;
    // Set when erase() removed the current key and already moved the cursor on. Stepping again
    // would skip a key: with a, b and c, erasing b while standing on it leaves the cursor at c,
    // and this call must return c.
    if (m_cursorAdvanced)
        m_cursorAdvanced = false;
    else
        ++m_cursor;
    return m_cursor == m_keys.end() ? nullptr : m_cursor->first.c_str();
}

// A missing key and a key holding null give the same result; hasKey() tells them apart.
AArray::Value AArray::getKey(std::string_view key) const
{
    const auto it = m_keys.find(key);
    return it == m_keys.end() ? Value() : it->second;
}

AArray::Value AArray::get(const QString& key) const
{
    const QByteArray utf8 = key.toUtf8();
    return getKey(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

AArray::Value AArray::get(const char* key) const
{
    return key ? getKey(key) : Value();
}

AArray::Value AArray::get(const std::string& key) const
{
    return getKey(key);
}

// Negative indexes count from the end: with 3 cells, -1 gives cell 2, while -4 and 3 are out of
// range and give null.
AArray::Value AArray::get(int index) const
{
    const int n = listSize();
    if (index < 0)
        index += n;
    if (index < 0 || index >= n)
        return Value();
    return m_list[static_cast<size_t>(index)];
}

// Growing the list may move its cells, so a reference from an earlier call must not be used
// afterwards. The sums use long long because negating the smallest int would overflow.
AArray::Value& AArray::operator[](int index)
{
    const long long n = static_cast<long long>(m_list.size());
    long long i = index;
    if (i < 0)
        i += n;
    if (i < 0) {
        // Grow so that the list holds exactly -index cells; the index then addresses the first.
        m_list.resize(static_cast<size_t>(-static_cast<long long>(index)));
        return m_list.front();
    }
    // With 2 cells, index 4 grows the list to 5 and leaves cells 2 to 4 null.
    if (i >= n)
        m_list.resize(static_cast<size_t>(i) + 1);
    return m_list[static_cast<size_t>(i)];
}

// lower_bound finds either the key or the place where it belongs, and that place serves as the
// hint for inserting, so a new key costs no second search. Adding a key leaves references to other
// keyed cells valid.
AArray::Value& AArray::keyed(std::string_view key)
{
    auto it = m_keys.lower_bound(key);
    if (it == m_keys.end() || it->first != key)
        it = m_keys.emplace_hint(it, std::string(key), Value());
    return it->second;
}

AArray::Value& AArray::operator[](const std::string& key)
{
    return keyed(key);
}

AArray::Value& AArray::operator[](const QString& key)
{
    const QByteArray utf8 = key.toUtf8();
    return keyed(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

AArray::Value& AArray::operator[](const char* key)
{
    return keyed(keyView(key));
}

AArray& AArray::append(int value)
{
    m_list.emplace_back(value);
    return *this;
}

AArray& AArray::append(bool value)
{
    m_list.emplace_back(value);
    return *this;
}

AArray& AArray::append(double value)
{
    m_list.emplace_back(value);
    return *this;
}

// A null pointer is appended as an empty string, as the Value constructor does it.
AArray& AArray::append(const char* value)
{
    m_list.emplace_back(value);
    return *this;
}

AArray& AArray::append(const AArray& value)
{
    // Copied before the list grows: the source may be this tree itself.
    Value cell(value);
    m_list.push_back(std::move(cell));
    return *this;
}

AArray& AArray::append(const Value& value)
{
    // The copy is made before the list grows, so value may be a cell of this same list.
    Value cell(value);
    m_list.push_back(std::move(cell));
    return *this;
}

AArray& AArray::append(Value&& value)
{
    // Taken out of its old place before the list grows, since the source may be a cell that the
    // growth would move.
    Value cell(std::move(value));
    m_list.push_back(std::move(cell));
    return *this;
}

// The set() forms create the key or replace whatever it held, including a whole nested array, and
// return the tree so that calls can be chained.
AArray& AArray::set(const char* key, int value)
{
    keyed(keyView(key)) = Value(value);
    return *this;
}

AArray& AArray::set(const char* key, bool value)
{
    keyed(keyView(key)) = Value(value);
    return *this;
}

AArray& AArray::set(const char* key, double value)
{
    keyed(keyView(key)) = Value(value);
    return *this;
}

AArray& AArray::set(const char* key, const char* value)
{
    // The text may be the storage of the very cell being replaced, as toCString() returns it, so
    // it is copied before that cell changes.
    Value cell(value);
    keyed(keyView(key)) = std::move(cell);
    return *this;
}

AArray& AArray::set(const char* key, const AArray& value)
{
    // Copied before the key is added, so storing a tree in itself keeps its earlier state, without
    // the new key.
    Value cell(value);
    keyed(keyView(key)) = std::move(cell);
    return *this;
}

AArray& AArray::set(const char* key, const Value& value)
{
    Value cell(value);
    keyed(keyView(key)) = std::move(cell);
    return *this;
}

AArray& AArray::set(const char* key, Value&& value)
{
    Value cell(std::move(value));
    keyed(keyView(key)) = std::move(cell);
    return *this;
}

// Returns the number of keys removed, 0 or 1. The cursor has to move before the entry is erased,
// because erasing invalidates an iterator that stands on it.
int AArray::erase(const char* key)
{
    if (!key)
        return 0;
    const auto it = m_keys.find(std::string_view(key));
    if (it == m_keys.end())
        return 0;
    if (m_cursorSet && m_cursor == it) {
        // Keep a key walk going: the next nextKey gives the key after the erased one.
        m_cursor = std::next(m_cursor);
        m_cursorAdvanced = true;
    }
    // The content is freed only on return, when the map no longer contains the entry.
    Value old(std::move(it->second));
    m_keys.erase(it);
    return 1;
}

// Cells behind the removed one move down by one index. Negative indexes are refused here, although
// get() counts them from the end.
bool AArray::removeAt(int index)
{
    if (index < 0 || index >= listSize())
        return false;
    Value old(std::move(m_list[static_cast<size_t>(index)]));
    m_list.erase(m_list.begin() + index);
    return true;
}

// Keys of second win, except that two arrays under the same key are merged in turn; list cells of
// second are appended, not matched by index. Merging {a: 1, b: {x: 1}} with {a: 3, b: {y: 2}}
// gives {a: 3, b: {x: 1, y: 2}}, and the lists [1] and [2] give [1, 2].
AArray AArray::merge(const AArray& first, const AArray& second)
{
    AArray result(first);
    for (const auto& entry : second.m_keys) {
        Value& target = result.keyed(entry.first);
        if (target.isArray() && entry.second.isArray())
            target = merge(*target.array(), *entry.second.array());
        else
            target = entry.second;
    }
    result.m_list.reserve(result.m_list.size() + second.m_list.size());
    for (const Value& cell : second.m_list)
        result.m_list.push_back(cell);
    return result;
}

// The callback sees a cell before its content, so it may replace the cell and the new content is
// walked. When it returns false, the walk stops on all levels.
bool AArray::walkTree(AArray& tree, WalkCallback callback, void* user)
{
    WalkKey where;
    // By index: a callback may grow the list it walks.
    for (size_t i = 0; i < tree.m_list.size(); ++i) {
        where.index = static_cast<int>(i);
        if (!callback(where, tree.m_list[i], user))
            return false;
        // The size is checked again because the callback may have shortened the list, so that cell
        // i no longer exists.
        if (i < tree.m_list.size() && tree.m_list[i].isArray() &&
            !walkTree(*tree.m_list[i].array(), callback, user))
            return false;
    }
    where.isKey = true;
    where.index = 0;
    // This loop stands on a map entry while the callback runs, so the callback must not erase the
    // key it is given. Adding keys is allowed; one that sorts later is still visited.
    for (auto& entry : tree.m_keys) {
        where.key = entry.first;
        if (!callback(where, entry.second, user))
            return false;
        if (entry.second.isArray() && !walkTree(*entry.second.array(), callback, user))
            return false;
    }
    return true;
}

bool AArray::walk(WalkCallback callback, void* user)
{
    return walkTree(*this, callback, user);
}

// Works like walkTree(), but shares one path across the levels. A step is pushed before the
// callback and popped after the subtree, also when stopping, so the path is unchanged on return.
// Key b inside cell 1 of the array under key a is reported as key a, index 1, key b.
bool AArray::walkTreePath(AArray& tree, std::vector<WalkKey>& path, WalkPathCallback callback, void* user)
{
    for (size_t i = 0; i < tree.m_list.size(); ++i) {
        path.push_back(WalkKey{false, static_cast<int>(i), std::string()});
        bool go = callback(path, tree.m_list[i], user);
        if (go && i < tree.m_list.size() && tree.m_list[i].isArray())
            go = walkTreePath(*tree.m_list[i].array(), path, callback, user);
        path.pop_back();
        if (!go)
            return false;
    }
    for (auto& entry : tree.m_keys) {
        path.push_back(WalkKey{true, 0, entry.first});
        bool go = callback(path, entry.second, user);
        if (go && entry.second.isArray())
            go = walkTreePath(*entry.second.array(), path, callback, user);
        path.pop_back();
        if (!go)
            return false;
    }
    return true;
}

bool AArray::walkWithPath(WalkPathCallback callback, void* user)
{
    std::vector<WalkKey> path;
    return walkTreePath(*this, path, callback, user);
}

// The equal sizes checked first let the key loop test only one iterator for the end. Both maps are
// sorted, so equal trees line up whatever the order in which their keys were added. The cursor
// plays no part.
bool operator==(const AArray& a, const AArray& b)
{
    if (a.m_list.size() != b.m_list.size() || a.m_keys.size() != b.m_keys.size())
        return false;
    for (size_t i = 0; i < a.m_list.size(); ++i) {
        if (!(a.m_list[i] == b.m_list[i]))
            return false;
    }
    auto ia = a.m_keys.begin();
    for (auto ib = b.m_keys.begin(); ib != b.m_keys.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !(ia->second == ib->second))
            return false;
    }
    return true;
}

// A null key is reported as missing and is not looked up as the empty key.
bool hasKey(const char* key, const AArray& tree)
{
    return key && tree.hasKey(key);
}

bool hasKey(const std::string& key, const AArray& tree)
{
    return tree.hasKey(key);
}

bool hasIndex(int index, const AArray& tree)
{
    return tree.hasIndex(index);
}

// Lowers the whole text first and then raises the first character: "hELLO wORLD" gives "Hello
// world" and "1ABC" gives "1abc". Only ASCII letters change, so the bytes of other UTF-8
// characters stay as they are.
std::string capitalize(const std::string& text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (!result.empty() && result[0] >= 'a' && result[0] <= 'z')
        result[0] = static_cast<char>(result[0] - 'a' + 'A');
    return result;
}
