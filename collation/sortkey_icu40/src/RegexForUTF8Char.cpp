/*
 * Searches UTF-8 texts with an ICU regular expression, converting pattern and text to UTF-16
 * first. The last pattern, its matcher and the converted text are kept as members, so a repeated
 * pattern need not be compiled again while its matcher is kept. Searches with a pattern go through
 * searchWithPattern, those without one through searchWithLast, and both finish in findFrom. A
 * search without a pattern therefore needs an earlier one whose pattern could be converted. The
 * matcher refers to mText, so the two must change together.
 */
#include <sortkey_icu40/RegexForUTF8Char.hpp>

#include <sortkey_icu40/CollationKey.hpp>

#include "CollationCommon.hpp"

#include <unicode/ustring.h>

CRegexForUTF8Char::CRegexForUTF8Char(const CZyString& dataPath, int& status) : mDataPath(dataPath)
{
    // An empty path is only reported here; each later search with a pattern then stops with the
    // same status.
    status = dataPath.isEmpty() ? sStatusNoDataPath : 0;
}

CRegexForUTF8Char::~CRegexForUTF8Char() {}

int CRegexForUTF8Char::prepareSearchFor(const CZyString& pattern, const CZyString& text, int& status)
{
    if (mDataPath.isEmpty())
    {
        status = sStatusNoDataPath;
        return -1;
    }
    if (pattern.isEmpty() || text.isEmpty())
    {
        status = sStatusEmptyInput;
        return -1;
    }
    // The start-up is shared with CCollationKey, so whichever comes first sets the data directory
    // and mDataPath has no effect after that.
    if (!CCollationKey::getCollationKeyStartup())
    {
        CCollationKey::startup(mDataPath);
    }
    return 0;
}

int CRegexForUTF8Char::searchFor(const CZyString& pattern, const CZyString& text, int start, int& status)
{
    return searchWithPattern(pattern, text, start, nullptr, status);
}

int CRegexForUTF8Char::searchFor(const CZyString& pattern, const CZyString& text, int start,
                                 TZyVector<CZyString>& groups, int& status)
{
    return searchWithPattern(pattern, text, start, &groups, status);
}

int CRegexForUTF8Char::searchFor(const CZyString& text, int start, int& status)
{
    return searchWithLast(text, start, nullptr, status);
}

int CRegexForUTF8Char::searchForGroup(const CZyString& text, int start, int& status, TZyVector<CZyString>& groups)
{
    return searchWithLast(text, start, &groups, status);
}

int CRegexForUTF8Char::searchWithPattern(const CZyString& pattern, const CZyString& text, int start,
                                         TZyVector<CZyString>* groups, int& status)
{
    status = 0;
    if (prepareSearchFor(pattern, text, status) != 0)
    {
        return -1;
    }
    if (pattern == mLastPattern)
    {
        return searchWithLast(text, start, groups, status);
    }
    icu::UnicodeString converted;
    if (!convert(pattern, converted))
    {
        // Forgotten, so that the next search with it converts it again.
        mLastPattern.clear();
        mMatcher = nullptr;
        mPattern = nullptr;
        status = sStatusConversionFailed;
        return -1;
    }
    // Remembered before the matcher is built: if the build fails, the same pattern goes through
    // searchWithLast, which finds no matcher and tries again.
    mLastPattern = pattern;
    // The old matcher reads mText without a copy of its own, so it goes before mText changes.
    mMatcher = nullptr;
    mPattern = new icu::UnicodeString(converted);
    if (!convert(text, mText))
    {
        status = sStatusConversionFailed;
        return -1;
    }
    if (!buildMatcher(status))
    {
        return -1;
    }
    return findFrom(start, groups, status);
}

int CRegexForUTF8Char::searchWithLast(const CZyString& text, int start, TZyVector<CZyString>* groups, int& status)
{
    status = 0;
    if (mPattern.isNull())
    {
        status = sStatusEmptyInput;
        return -1;
    }
    // convert leaves mText alone when it fails, so a kept matcher still has its input.
    if (text.isEmpty() || !convert(text, mText))
    {
        return -1;
    }
    if (mMatcher.isNull())
    {
        if (!buildMatcher(status))
        {
            return -1;
        }
    }
    else
    {
        // mText has changed under the matcher, so its old match state must go; the compiled
        // pattern stays.
        mMatcher->reset(mText);
    }
    return findFrom(start, groups, status);
}

bool CRegexForUTF8Char::buildMatcher(int& status)
{
    UErrorCode icuStatus = U_ZERO_ERROR;
    mMatcher = new icu::RegexMatcher(*mPattern, mText, 0, icuStatus);
    status = icuStatus;
    if (U_FAILURE(icuStatus))
    {
        mMatcher = nullptr;
        return false;
    }
    return true;
}

int CRegexForUTF8Char::findFrom(int start, TZyVector<CZyString>* groups, int& status)
{
    UErrorCode icuStatus = U_ZERO_ERROR;
    // start and the position returned count UTF-16 units, not bytes: for "a" after one two-byte
    // letter the result is 1.
    const bool found = mMatcher->find(start, icuStatus);
    if (U_FAILURE(icuStatus))
    {
        // A start outside the text, for one.
        status = icuStatus;
        // Without a matcher the next search builds a fresh one from mPattern.
        mMatcher = nullptr;
        return -1;
    }
    if (!found)
    {
        return -1;
    }
    const int position = static_cast<int>(mMatcher->start(icuStatus));
    status = icuStatus;
    if (U_FAILURE(icuStatus))
    {
        mMatcher = nullptr;
        return -1;
    }
    if (groups == nullptr)
    {
        return position;
    }
    const int count = mMatcher->groupCount();
    // Group 0, the whole match, is left out. Entries are appended to what groups already holds,
    // and a group that took no part in the match gives an empty string.
    for (int g = 1; g <= count; ++g)
    {
        const icu::UnicodeString group = mMatcher->group(g, icuStatus);
        if (U_FAILURE(icuStatus))
        {
            status = icuStatus;
            mMatcher = nullptr;
            return -1;
        }
        CZyString utf8;
        if (convertUnicodeToUTF8(group, utf8))
        {
            groups->push_back(utf8);
        }
    }
    return position;
}

bool CRegexForUTF8Char::convert(const CZyString& utf8, icu::UnicodeString& out)
{
    CUtf16Text units;
    if (!units.assign(utf8.getBuffer(), static_cast<int>(utf8.getByteLength())))
    {
        return false;
    }
    // setTo copies the units, which end with this scope.
    out.setTo(units.units(), units.length());
    return true;
}

bool CRegexForUTF8Char::convertUnicodeToUTF8(const icu::UnicodeString& in, CZyString& out)
{
    // Up to three bytes per UTF-16 unit.
    const int32_t capacity = in.length() * 3;
    char stackBuffer[gsCRegexForUTF8CharMaxItemNumber];
    TZyScopedPtr<char, TZyArrayDeleteDeletionPolicy<char>> heap;
    char* buffer = stackBuffer;
    // With >= the stack buffer still has room for the closing NUL after capacity bytes.
    if (capacity >= gsCRegexForUTF8CharMaxItemNumber)
    {
        heap.reset(new char[static_cast<std::size_t>(capacity) + 1u]);
        buffer = heap.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // A surrogate pair takes 4 bytes for 2 units, within the 6 allowed; a lone surrogate makes the
    // conversion fail.
    const char* result = u_strToUTF8(buffer, capacity, &length, in.getBuffer(), in.length(), &status);
    if (result == nullptr || U_FAILURE(status))
    {
        return false;
    }
    // ICU omits the NUL with a mere warning when the text fills the capacity. A euro sign is 1
    // unit and 3 bytes, so the NUL goes to index 3, just past the capacity of 3.
    buffer[length] = '\0';
    out = CZyString(buffer, static_cast<unsigned int>(length));
    return true;
}
