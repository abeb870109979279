#ifndef SORTKEY_ICU40_ICUCOLLATIONKEY_HPP
#define SORTKEY_ICU40_ICUCOLLATIONKEY_HPP

// Collation key on an ICU collator. One key is used by one thread at a time;
// different keys may be used in parallel.
#include <sortkey_icu40/ICollationKey.hpp>

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZySharedPtr.hpp>

// The collator's declaration only: its header is heavy, and only the sources
// that use a collator include it.
#include <unicode/uversion.h>
U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

#include <atomic>

class IcuCollationKey : public ICollationKey
{
public:
    // UTF-16 units a conversion keeps on the stack.
    static const int gsCCollationMaxItems = 255;

    // Guards the process-wide start-up and the creation of a key's collator.
    static CZyCriticalSection sCriticalSection;

    // Hands the data path to ICU once per process.
    static void startup(const CZyString& dataPath);
    // Releases all ICU data; not while another thread uses ICU.
    static void cleanup();
    static bool getCollationKeyStartup();

    IcuCollationKey();
    IcuCollationKey(const CZyString& dataPath, CollationErrors& err);
    IcuCollationKey(const CZyString& dataPath, const CZyString& language, CollationErrors& err);
    IcuCollationKey(const CZyString& dataPath, const CZyString& language, const CZyString& country,
                    CollationErrors& err);
    IcuCollationKey(const CZyString& dataPath, const CZyString& language, const CZyString& country,
                    CollationKeyLevel level, CollationErrors& err);
    ~IcuCollationKey() override;

    int compare(const CZyString& a, const CZyString& b, CollationErrors& err) const override;
    int compare(const CZyString& a, const CZyString& b, CollationKeyLevel level, CollationErrors& err) const override;
    int compare(const CZyString& a, const CZyString& b, CollationKeyLevel level, const CZyString& locale,
                CollationErrors& err) const override;
    int compare(const CZyString& a, const CZyString& b, CollationKeyLevel level, const CZyString& locale,
                const CZyString& country, CollationErrors& err) const override;
    int compare(const CZyString& a, int lenA, const CZyString& b, int lenB, CollationErrors& err) const override;
    int compare(const CZyString& a, int lenA, const CZyString& b, int lenB, CollationKeyLevel level,
                const CZyString& locale, const CZyString& country, CollationErrors& err) const override;
    int compare(const char* a, int lenA, const char* b, int lenB, CollationErrors& err) const override;
    int compare(const char* a, int lenA, const char* b, int lenB, CollationKeyLevel level,
                CollationErrors& err) const override;
    int compare(const char* a, int lenA, const char* b, int lenB, CollationKeyLevel level, const CZyString& locale,
                const CZyString& country, CollationErrors& err) const override;

    void setLocale(const CZyString& locale, const CZyString& country, CollationErrors& err) override;
    void setLocale(const CZyString& locale, CollationErrors& err) override;
    void setCollationKeyLevel(CollationKeyLevel level, CollationErrors& err) override;
    CZyString getLocale() const override;
    CZyString getCountryCode() const override;
    CollationKeyLevel getCollationKeyLevel() const override;

    void init(const CZyString& dataPath, const CZyString& language, const CZyString& country, CollationErrors& err);
    // A new collator for the locale (the caller owns it), or none with err 3.
    icu::Collator* createLocaleAndCollator(const CZyString& language, const CZyString& country,
                                           CollationErrors& err) const;
    static void setCollationKeyLevel(CollationKeyLevel level, icu::Collator* collator);
    // The empty-text rule; false (with result set) when no compare is to run.
    bool checkInput(const CZyString& a, const CZyString& b, CollationErrors& err, int& result) const;
    int doCompare(const char* a, int lenA, const char* b, int lenB, const icu::Collator* collator,
                  CollationErrors& err) const;
    bool initDatFile(const CZyString& path);
    void initVariables(const CZyString& language, const CZyString& country);

private:
    IcuCollationKey(const IcuCollationKey&) = delete;
    IcuCollationKey& operator=(const IcuCollationKey&) = delete;

    static std::atomic<bool> sStartup;

    CZyString mDataPath;
    CZyString mLanguage;
    CZyString mCountry;
    CollationKeyLevel mKeyLevel;
    TZySharedPtr<icu::Collator> mCollator;
    bool mInitialised;
};

#endif
