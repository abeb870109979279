#ifndef SQLSTORED_DMSCOLLATIONADAPTER_HPP
#define SQLSTORED_DMSCOLLATIONADAPTER_HPP

// One collation as the connection registers it: an in-process collation key
// or a collation interface, whichever is set (the key first).
#include <sortkey_icu40/CollationKey.hpp>

#include <corekit/ZyMap.hpp>
#include <corekit/ZyPair.hpp>
#include <corekit/ZyVector.hpp>

#include <sqlstored/DmsServiceConfiguration.hpp>

class CDmsCollationAdapter
{
public:
    CDmsCollationAdapter() : mKey(nullptr), mInterface(nullptr) {}
    CDmsCollationAdapter(CCollationKey* key, ICollationKey* object) : mKey(key), mInterface(object) {}

    void set(CCollationKey* key, ICollationKey* object)
    {
        mKey = key;
        mInterface = object;
    }
    void clear() { set(nullptr, nullptr); }
    bool operator!=(CDmsCollationAdapter const& other) const
    {
        return mKey != other.mKey || mInterface != other.mInterface;
    }
    bool operator==(CDmsCollationAdapter const& other) const { return !(*this != other); }

    CCollationKey* getKey() const { return mKey; }
    ICollationKey* getInterface() const { return mInterface; }
    void setKey(CCollationKey* key) { mKey = key; }
    void setInterface(ICollationKey* object) { mInterface = object; }

    void setCollationKeyLevel(ICollationKey::CollationKeyLevel level, ICollationKey::CollationErrors& errors);
    void setLocale(CZyString const& locale, CZyString& resultLocale, ICollationKey::CollationErrors& errors);
    // Orders two UTF-8 texts; 0 when neither a key nor an interface is set.
    int compare(CZyString const& a, CZyString const& b, ICollationKey::CollationErrors& errors) const;

private:
    CCollationKey* mKey;
    ICollationKey* mInterface;
};

typedef TZyMap<CZyString, CDmsCollationAdapter, SDmsNameOrder> tDmsCollationTable;

namespace DmsCollation
{
// A new name is inserted; a known name takes a non-null pointer that
// differs; a null pointer never overwrites.
void mergeCollationSettings(tDmsCollationTable& table, tDmsCollationKeys const& keys);
void mergeCollationSettings(tDmsCollationTable& table, tDmsCollationInterfaces const& interfaces);
} // namespace DmsCollation

#endif
