#ifndef QDB_DMSSERVICEIMPLQDB_HPP
#define QDB_DMSSERVICEIMPLQDB_HPP

// The service component of sqlstored_qdb: the shared request handling of
// the SQL service on the role's connection to the database server. The
// database is connected at start-up when "--connect" or the configuration
// names one; the requests this build cannot serve (backups, restores,
// locales, collations, start-up scripts) are answered with 21, the SQL
// trace and profile requests are ignored.
#include <sqlstored/DmsServiceImpl.hpp>

class CDmsServiceImplQDB : public CDmsServiceImpl
{
public:
    CDmsServiceImplQDB();
    ~CDmsServiceImplQDB() override;

    // DSYSDmsAdministration: what this build does not serve.
    void requestStopTrace() override;
    void requestStartTrace(DSYSDmsAdministration::ETraceSetting setting, CZyString const& prefix) override;
    void requestStartProfile(DSYSDmsAdministration::ETraceSetting setting, CZyString const& prefix,
                             tZyInt32 timeout) override;
    void requestStopProfile() override;
    void requestSetCorruptionHandling(bool on) override;
    void requestRestoreBackup(bool compressed) override;
    void requestSetLocale(CZyString const& locale, CZyString const& countryCode) override;
    void requestSetCollationKeyLevel(tZyInt32 level) override;
    void requestStartBackup(bool compressed) override;
    void requestStopBackup() override;
    void requestExecuteStartupScript() override;
    void requestStartupScriptResult() override;

    // The start-up connect instead of the start-up script.
    void enterStartup() override;

    // The server database to connect: "--connect", else none.
    CZyString connectName() const;

protected:
    bool hasStartupWork() const override;
};

#endif
