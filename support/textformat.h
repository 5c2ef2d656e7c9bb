#pragma once

// The vocabulary of the value tree's text form ("Array { 'key' => value, ... }"), shared by the
// reader (AArray::parse, operator>>) and the writer (AArray::print, operator<<) in
// textformat.cpp.
//
// Threading: the settings are process-wide and carry no lock: change them before any reader or
// writer runs, then every thread only reads them. A reader or writer call itself keeps its
// state on the calling thread's stack.

#include <string>

class CTextFormat
{
public:
    // The deepest nesting of blocks and included files a text may have.
    static constexpr int MaxDepth = 32;
    // List indexes written in a text must stay below this; it bounds what one entry allocates.
    static constexpr int MaxListIndex = 1 << 20;

    static const std::string& nullToken() { return s_nullToken; }
    static const std::string& trueToken() { return s_trueToken; }
    static const std::string& falseToken() { return s_falseToken; }
    static const std::string& arrayToken() { return s_arrayToken; }
    static const std::string& assignToken() { return s_assignToken; }
    static const std::string& includeToken() { return s_includeToken; }
    static char quoteChar() { return s_quoteChar; }
    static char separatorChar() { return s_separatorChar; }
    static char openChar() { return s_openChar; }
    static char closeChar() { return s_closeChar; }
    static char appendKeyChar() { return '.'; }
    static char commentChar() { return s_commentChar; }

    // A null pointer stores an empty token.
    static void setNullToken(const char* token);
    static void setBoolTokens(const char* trueToken, const char* falseToken);
    static void setArrayToken(const char* token);
    static void setAssignToken(const char* token);
    static void setIncludeToken(const char* token);
    static void setQuoteChar(char c) { s_quoteChar = c; }
    // 0: entries are not separated.
    static void setSeparatorChar(char c) { s_separatorChar = c; }
    static void setBraceChars(char open, char close);
    // Takes the place of '#' as the line comment character; 0: no such comments.
    static void setCommentChar(char c) { s_commentChar = c; }
    // Back to "null", "true", "false", "Array", "=>", "include", ' , { } #.
    static void restoreDefaults();

private:
    static std::string s_nullToken;
    static std::string s_trueToken;
    static std::string s_falseToken;
    static std::string s_arrayToken;
    static std::string s_assignToken;
    static std::string s_includeToken;
    static char s_quoteChar;
    static char s_separatorChar;
    static char s_openChar;
    static char s_closeChar;
    static char s_commentChar;
};
