#ifndef SQLSTORED_SQLDATABASESETTINGS_HPP
#define SQLSTORED_SQLDATABASESETTINGS_HPP

// The database settings of one role, with the ranges their setters accept.
#include <sqlstore_values/DmsVarTable.hpp>

#include <corekit/ZyPair.hpp>

class IDmsServiceConfiguration;
#include <corekit/ZyVector.hpp>

struct SSqlDatabaseSettings
{
    typedef TZyPair<CZyString, CDmsVarValue> tPragma;

    SSqlDatabaseSettings();

    void setAutoVacuum(bool on) { autoVacuum = on; }
    void setSynchronousMode(int mode) { synchronousMode = mode; }
    // 512 to 32768 and a power of two; other values are ignored.
    void setPageSize(int size);
    // -2097151 to 1073741823; other values are ignored.
    void setCacheSize(int size);
    void setCaseSensitiveLike(bool on) { caseSensitiveLike = on; }
    // Below 0x40000000 as an unsigned number; other values are ignored.
    void setPageLimit(int pages);
    void setSizeLimit(int bytes) { sizeLimit = bytes; }
    void addExtraPragma(CZyString const& name, CDmsVarValue const& value)
    {
        extraPragmas.push_back(tPragma(name, value));
    }

    // Applies a role's settings map by its keys; other names become extra
    // pragmas.
    void apply(CDmsVarMap const& settings);

    int getEffectivePageLimit() const { return pageLimit; }

    // The defaults, the configuration's file-copy values and the role's
    // settings from its settings provider.
    static SSqlDatabaseSettings forRole(IDmsServiceConfiguration* configuration, CZyString const& role);

    bool autoVacuum;
    int synchronousMode;
    int pageSize;
    int cacheSize;
    bool caseSensitiveLike;
    int pageLimit;
    int sizeLimit;
    unsigned int copyBufferSize;
    CZyString firstGzipMode;
    CZyString secondGzipMode;
    bool compressedBackup;
    TZyVector<tPragma> extraPragmas;
};

#endif
