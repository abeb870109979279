/*
 * Supplies the settings and the query catalog that actions ask for, from memory and under the
 * test's control. A test fills the catalog and sets the public fields; the code under test reads
 * them through the two interfaces at each call, so a change takes effect at the next one. Services
 * the tests do not use are answered with null or an empty value.
 */
#ifndef SQLSTORED_ACTIONS_TESTS_ACTIONTESTCONFIGURATION_HPP
#define SQLSTORED_ACTIONS_TESTS_ACTIONTESTCONFIGURATION_HPP

// A configuration object with a query catalog of the test's own, for the
// tests and their helper programs.
#include <sqlstored/DmsServiceConfiguration.hpp>

#include <map>
#include <string>

namespace acttest
{
class CTestCatalog : public IDmsQueryCatalog
{
public:
    // Replaces the caller's list with the entry's statements. An unknown name returns false and
    // leaves the list alone; an entry without statements returns true.
    bool lookup(CZyString const& name, TZyVector<SDmsCatalogStatement>& statements) override
    {
        auto const it = entries.find(name.getBuffer());
        if (it == entries.end())
        {
            return false;
        }
        statements = it->second;
        return true;
    }
    // Appends to the entry, creating it at first use. Calls with the same name thus build up one
    // list in call order.
    void add(std::string const& name, char const* sql, int notify = 0, int quiet = 0, int parameters = 0,
             char const* table = "")
    {
        SDmsCatalogStatement s;
        s.sql = CZyString(sql);
        s.table = CZyString(table);
        s.notify = notify;
        s.quiet = quiet;
        s.parameters = parameters;
        entries[name].push_back(s);
    }
    // Open to the tests, because add cannot make an entry without statements.
    std::map<std::string, TZyVector<SDmsCatalogStatement>> entries;
};

class CTestConfiguration : public IDmsServiceConfiguration
{
public:
    // Points into this object, so the configuration must outlive whoever keeps the catalog.
    IDmsQueryCatalog* getQueryCatalog() override { return &catalog; }
    IDmsStartupScripts* getStartupScripts() override { return nullptr; }
    CDmsVarMap getStartupParameters(CZyString const&) override { return CDmsVarMap(); }
    ISqlDatabaseObserver* getDatabaseObserver() override { return nullptr; }
    IDmsSettingsProvider* getSettingsProvider() override { return nullptr; }
    IDmsUserProcCatalog* getUserProcCatalog() override { return nullptr; }
    ISqlDatabaseOpenListener* getOpenListener() override { return nullptr; }
    bool isVerifyOnOpen() override { return false; }
    tDmsCollationKeys getCollationKeys() override { return tDmsCollationKeys(); }
    tDmsCollationInterfaces getCollationInterfaces() override { return tDmsCollationInterfaces(); }
    bool isWaitForTransaction() override { return waitForTransaction; }
    bool isDeferSelectInTransaction() override { return false; }
    unsigned int getCopyBufferSize() override { return bufferSize; }
    CZyString getFirstGzipMode() override { return CZyString(firstGzipMode.c_str()); }
    CZyString getSecondGzipMode() override { return CZyString(secondGzipMode.c_str()); }
    bool isCompressedBackup() override { return false; }
    unsigned int getStateChangeTimeout() override { return 1000u; }

    CTestCatalog catalog;
    // May be switched between two actions of one test.
    bool waitForTransaction = false;
    unsigned int bufferSize = 102400u;
    std::string firstGzipMode;
    std::string secondGzipMode;
};

} // namespace acttest

#endif
