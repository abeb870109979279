#ifndef SORTKEY_ICU40_ICOLLATIONKEY_HPP
#define SORTKEY_ICU40_ICOLLATIONKEY_HPP

// The collation-key contract: compares two UTF-8 texts in the order of a
// locale at a key level. Results are negative, zero or positive; errors come
// back through the out-parameter, which every operation first sets to 0.
#include <corekit/ZyString.hpp>

class ICollationKey
{
public:
    // Maps one to one onto the collator strengths primary to quaternary.
    // Levels outside 0 to 3 are clamped to that range (the type is int wide).
    enum CollationKeyLevel : int
    {
        COLLATION_KEY_LEVEL_PRIMARY = 0,
        COLLATION_KEY_LEVEL_SECONDARY = 1,
        COLLATION_KEY_LEVEL_TERTIARY = 2,
        COLLATION_KEY_LEVEL_QUATERNARY = 3
    };

    enum CollationErrors : int
    {
        COLLATION_ERROR_NONE = 0,
        COLLATION_ERROR_UNSPECIFIED = 1,
        COLLATION_ERROR_COMPARE_FAILED = 2,
        COLLATION_ERROR_LOCALE_NOT_SUPPORTED = 3,
        COLLATION_ERROR_RESOURCE_MISSING = 4,
        COLLATION_ERROR_NO_DATA_PATH = 5,
        COLLATION_ERROR_COLLATOR_CREATION = 6,
        COLLATION_ERROR_DATA_FILE_ACCESS_OLD = 7,
        COLLATION_ERROR_NOT_INITIALISED = 8,
        COLLATION_ERROR_NO_COLLATOR = 9,
        COLLATION_ERROR_DATA_FILE_ACCESS = 10
    };

    ICollationKey() {}
    explicit ICollationKey(const CZyString& /*dataPath*/) {}
    ICollationKey(const CZyString& /*dataPath*/, const CZyString& /*language*/) {}
    ICollationKey(const CZyString& /*dataPath*/, const CZyString& /*language*/, const CZyString& /*country*/) {}
    ICollationKey(const CZyString& /*dataPath*/, const CZyString& /*language*/, const CZyString& /*country*/,
                  CollationKeyLevel /*level*/)
    {
    }
    ICollationKey(const CZyString& /*dataPath*/, CollationErrors& /*err*/) {}
    ICollationKey(const CZyString& /*dataPath*/, const CZyString& /*language*/, CollationErrors& /*err*/) {}
    ICollationKey(const CZyString& /*dataPath*/, const CZyString& /*language*/, const CZyString& /*country*/,
                  CollationErrors& /*err*/)
    {
    }
    ICollationKey(const CZyString& /*dataPath*/, const CZyString& /*language*/, const CZyString& /*country*/,
                  CollationKeyLevel /*level*/, CollationErrors& /*err*/)
    {
    }
    ICollationKey(const ICollationKey&) {}
    ICollationKey& operator=(const ICollationKey&) { return *this; }
    virtual ~ICollationKey() {}

    // Whole strings at the key's level.
    virtual int compare(const CZyString& a, const CZyString& b, CollationErrors& err) const = 0;
    virtual int compare(const CZyString& a, const CZyString& b, CollationKeyLevel level,
                        CollationErrors& err) const = 0;
    virtual int compare(const CZyString& a, const CZyString& b, CollationKeyLevel level, const CZyString& locale,
                        CollationErrors& err) const = 0;
    virtual int compare(const CZyString& a, const CZyString& b, CollationKeyLevel level, const CZyString& locale,
                        const CZyString& country, CollationErrors& err) const = 0;
    // Byte lengths; a negative length means up to the terminating NUL.
    virtual int compare(const CZyString& a, int lenA, const CZyString& b, int lenB, CollationErrors& err) const = 0;
    virtual int compare(const CZyString& a, int lenA, const CZyString& b, int lenB, CollationKeyLevel level,
                        const CZyString& locale, const CZyString& country, CollationErrors& err) const = 0;
    virtual int compare(const char* a, int lenA, const char* b, int lenB, CollationErrors& err) const = 0;
    virtual int compare(const char* a, int lenA, const char* b, int lenB, CollationKeyLevel level,
                        CollationErrors& err) const = 0;
    virtual int compare(const char* a, int lenA, const char* b, int lenB, CollationKeyLevel level,
                        const CZyString& locale, const CZyString& country, CollationErrors& err) const = 0;

    virtual void setLocale(const CZyString& locale, const CZyString& country, CollationErrors& err) = 0;
    virtual void setLocale(const CZyString& locale, CollationErrors& err) = 0;
    virtual void setCollationKeyLevel(CollationKeyLevel level, CollationErrors& err) = 0;
    virtual CZyString getLocale() const = 0;
    virtual CZyString getCountryCode() const = 0;
    virtual CollationKeyLevel getCollationKeyLevel() const = 0;
};

#endif
