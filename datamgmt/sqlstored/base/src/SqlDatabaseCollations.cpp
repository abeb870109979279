// The collations a database registers.
#include <sqlstored/SqlDatabase.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>
#include <sqlstored/DmsStartupSettings.hpp>
#include <sqlstored/SqlProfile.hpp>
#include <sqlstored/SqlTrace.hpp>
#include <sqlstored/SqlTraceRegistry.hpp>
#include <sqlstored/SqlUserDefinedFunctions.hpp>

#include "SqlDatabaseInternal.hpp"

#include <corekit/ZySyslog.hpp>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>

using namespace SqlDatabaseInternal;

namespace
{
// SQLite passes byte lengths and does not promise a closing zero, so both strings are built from
// pointer and length. Its comparison callback has no way to report an error, so the collected
// errors end here.
int compareCollated(void* adapter, int lengthA, void const* a, int lengthB, void const* b)
{
    CZyString const textA(static_cast<char const*>(a), static_cast<unsigned int>(lengthA));
    CZyString const textB(static_cast<char const*>(b), static_cast<unsigned int>(lengthB));
    ICollationKey::CollationErrors errors = ICollationKey::COLLATION_ERROR_NONE;
    return static_cast<CDmsCollationAdapter const*>(adapter)->compare(textA, textB, errors);
}

// Ends the life of the copy made in registerCollation. SQLite calls it when the collation is
// replaced or the connection closes, so nothing else may delete a registered copy.
void deleteAdapter(void* adapter)
{
    delete static_cast<CDmsCollationAdapter*>(adapter);
}
} // namespace

bool CSqlDatabase::registerCollation(CZyString const& name, CDmsCollationAdapter const& adapter)
{
    if (!isOpen())
    {
        return false;
    }
    int const index = mCollations.find(name);
    if (index < 0)
    {
        mCollations.insert(name, adapter);
    }
    else if (mCollations[static_cast<std::size_t>(index)].second != adapter)
    {
        mCollations[static_cast<std::size_t>(index)].second = adapter;
    }
    // The name is looked up again because index is still negative after an insert.
    CDmsCollationAdapter const& registered = mCollations[static_cast<std::size_t>(mCollations.find(name))].second;
    // SQLite owns a copy: the table's entries move when it grows.
    CDmsCollationAdapter* const copy = new CDmsCollationAdapter(registered);
    // Runs even when the table already held an equal adapter, so each successful call gives SQLite
    // a fresh copy and the old one goes through deleteAdapter.
    if (sqlite3_create_collation_v2(mHandle, name.getBuffer(), SQLITE_UTF8, copy, compareCollated, deleteAdapter) !=
        SQLITE_OK)
    {
        return false;
    }
    mCollationsRegistered = true;
    return true;
}

bool CSqlDatabase::registerKeyCollation(CZyString const& name, CCollationKey* key)
{
    // An adapter carries either a key or an object, with the other pointer null; this one takes
    // the key.
    return registerCollation(name, CDmsCollationAdapter(key, nullptr));
}

bool CSqlDatabase::registerObjectCollation(CZyString const& name, ICollationKey* object)
{
    return registerCollation(name, CDmsCollationAdapter(nullptr, object));
}
