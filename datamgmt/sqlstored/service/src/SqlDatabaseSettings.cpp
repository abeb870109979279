/*
 * Builds the database settings of a role: forRole starts from the constructor's defaults, takes
 * the copy buffer, gzip and backup options from the configuration, and lets apply overwrite others
 * from the provider's keys and values. The setters defined here drop a value outside their range
 * silently, so the earlier one stays.
 */
#include <sqlstored/SqlDatabaseSettings.hpp>

#include <sqlstored/DmsServiceConfiguration.hpp>

#include <cstring>

SSqlDatabaseSettings::SSqlDatabaseSettings()
    : autoVacuum(false), synchronousMode(3), pageSize(8192), cacheSize(500), caseSensitiveLike(false),
      pageLimit(0x3FFFFFFF), sizeLimit(-1), copyBufferSize(0u), compressedBackup(false)
{
}

void SSqlDatabaseSettings::setPageSize(int size)
{
    // A power of two has a single bit set, so size & (size - 1) is 0: 4096 passes, 5000 does not.
    if (size >= 512 && size <= 32768 && (size & (size - 1)) == 0)
    {
        pageSize = size;
    }
}

void SSqlDatabaseSettings::setCacheSize(int size)
{
    if (size >= -2097151 && size <= 1073741823)
    {
        cacheSize = size;
    }
}

void SSqlDatabaseSettings::setPageLimit(int pages)
{
    // The cast turns a negative number into a large one, so one test covers both ends: -1 becomes
    // 4294967295 and is dropped.
    if (static_cast<unsigned int>(pages) < 0x40000000u)
    {
        pageLimit = pages;
    }
}

void SSqlDatabaseSettings::apply(CDmsVarMap const& settings)
{
    for (int i = 0; i < settings->size(); ++i)
    {
        CDmsVarMapImpl::Entry const entry = settings->get(i);
        char const* const key = entry.first.getBuffer();
        int const v = entry.second.getInt32();
        if (std::strcmp(key, "DATABASE_MAX_PAGES") == 0)
        {
            setPageLimit(v);
        }
        else if (std::strcmp(key, "DATABASE_MAX_SIZE") == 0)
        {
            setSizeLimit(v);
        }
        else if (std::strcmp(key, "AUTO_VACUUM") == 0)
        {
            setAutoVacuum(v != 0);
        }
        else if (std::strcmp(key, "SYNCHRONOUS_MODE") == 0)
        {
            setSynchronousMode(v);
        }
        else if (std::strcmp(key, "PAGE_SIZE") == 0)
        {
            setPageSize(v);
        }
        else if (std::strcmp(key, "CACHE_SIZE") == 0)
        {
            setCacheSize(v);
        }
        else if (std::strcmp(key, "CASE_SENSITIVE_LIKE") == 0)
        {
            setCaseSensitiveLike(v != 0);
        }
        else
        {
            addExtraPragma(entry.first, entry.second);
        }
    }
}

SSqlDatabaseSettings SSqlDatabaseSettings::forRole(IDmsServiceConfiguration* configuration, CZyString const& role)
{
    SSqlDatabaseSettings settings;
    if (configuration == nullptr)
    {
        return settings;
    }
    settings.copyBufferSize = configuration->getCopyBufferSize();
    settings.firstGzipMode = configuration->getFirstGzipMode();
    settings.secondGzipMode = configuration->getSecondGzipMode();
    settings.compressedBackup = configuration->isCompressedBackup();
    if (IDmsSettingsProvider* const provider = configuration->getSettingsProvider())
    {
        CDmsVarMap map(CDmsVarMapImpl::create(0));
        if (provider->getSettings(role, map))
        {
            settings.apply(map);
        }
    }
    return settings;
}
