#ifndef SORTKEY_ICU40_REGEXFORUTF8CHAR_HPP
#define SORTKEY_ICU40_REGEXFORUTF8CHAR_HPP

// First match of a regular expression in a UTF-8 text, with the texts of the
// capture groups. The compiled pattern is kept while the same pattern is
// searched again. Positions count UTF-16 units of the text. One object is
// used by one thread at a time.
#include <corekit/ZySharedPtr.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <unicode/regex.h>
#include <unicode/unistr.h>

class CRegexForUTF8Char
{
public:
    static const int gsCRegexForUTF8CharMaxItems = 255;
    static const int gsCRegexForUTF8CharMaxItemNumber = 256;

    // Status values of the library; any other non-zero status is ICU's.
    static const int sStatusConversionFailed = 0x10500;
    static const int sStatusNoDataPath = 0x10502;
    static const int sStatusEmptyInput = 0x10503;

    CRegexForUTF8Char(const CZyString& dataPath, int& status);
    ~CRegexForUTF8Char();

    CRegexForUTF8Char(const CRegexForUTF8Char&) = delete;
    CRegexForUTF8Char& operator=(const CRegexForUTF8Char&) = delete;

    // Position of the first match at or after start, or -1.
    int searchFor(const CZyString& pattern, const CZyString& text, int start, int& status);
    // As above; appends the texts of groups 1 to n (groups is not cleared).
    int searchFor(const CZyString& pattern, const CZyString& text, int start, TZyVector<CZyString>& groups,
                  int& status);
    // With the last pattern.
    int searchFor(const CZyString& text, int start, int& status);
    int searchForGroup(const CZyString& text, int start, int& status, TZyVector<CZyString>& groups);

    int prepareSearchFor(const CZyString& pattern, const CZyString& text, int& status);
    static bool convert(const CZyString& utf8, icu::UnicodeString& out);
    static bool convertUnicodeToUTF8(const icu::UnicodeString& in, CZyString& out);

private:
    int searchWithPattern(const CZyString& pattern, const CZyString& text, int start, TZyVector<CZyString>* groups,
                          int& status);
    int searchWithLast(const CZyString& text, int start, TZyVector<CZyString>* groups, int& status);
    // Builds the matcher over mText; false (matcher dropped) on an ICU failure.
    bool buildMatcher(int& status);
    int findFrom(int start, TZyVector<CZyString>* groups, int& status);

    CZyString mDataPath;
    CZyString mLastPattern;
    // The text the matcher is bound to; ICU keeps a reference to it, so it
    // lives longer than the matcher.
    icu::UnicodeString mText;
    TZySharedPtr<icu::RegexMatcher> mMatcher;
    TZySharedPtr<icu::UnicodeString> mPattern;
};

#endif
