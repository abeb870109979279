/*
 * Runs the shared SQL service on a CSqlDatabaseQDB, which the base class obtains through the
 * factory passed to its constructor. At start-up, enterStartup either reports initialisation as
 * done at once or queues a job that opens the configured database, and the base class tracks that
 * job like a start-up script. Requests with an answer go back through the administration stub,
 * mostly with one shared refusal, while the trace, profile and corruption requests have empty
 * bodies.
 */
#include <qdb/DmsServiceImplQDB.hpp>
#include <qdb/SqlDatabaseQDB.hpp>

#include <sqlstored/DmsStartupSettings.hpp>

#include <corekit/ZySyslog.hpp>

namespace
{
int const sQdbLogMajor = 17;

char const* const sNotSupported = "Not supported in QDB sqlstored version";

DSYSDmsTypes::SDmsResult notSupported()
{
    return DSYSDmsTypes::SDmsResult(Dms::SQL_MISUSE, CZyString(sNotSupported));
}

// Both arguments are ignored: the connection starts without a database, and an open action names
// one later.
ISqlDatabase* makeQdbDatabase(IDmsServiceConfiguration*, CZyString const&)
{
    return new CSqlDatabaseQDB();
}
} // namespace

CDmsServiceImplQDB::CDmsServiceImplQDB()
    : CDmsServiceImpl(&makeQdbDatabase, DmsQdb::analysisPolicy(), "CDmsServiceImplQDB")
{
    // Called here and not in the base constructor: virtual calls made during base construction
    // would not reach the overrides of this class.
    init();
}

CDmsServiceImplQDB::~CDmsServiceImplQDB() {}

CZyString CDmsServiceImplQDB::connectName() const
{
    return DmsStartup::settings().sConnectDatabase;
}

// Without a configuration nothing is connected, "--connect" or not.
bool CDmsServiceImplQDB::hasStartupWork() const
{
    return mConfiguration != nullptr && !connectName().isEmpty();
}

void CDmsServiceImplQDB::enterStartup()
{
    if (!hasStartupWork())
    {
        // With nothing to connect, the echo alone carries start-up on to its end, so it has to be
        // queued before returning.
        queueEcho(0u, eJobInternal, eEchoInitDone);
        return;
    }
    ZySyslog::logMsg(sQdbLogMajor, ZySyslog::DEBUG1, "CDmsServiceImplQDB::startUp role<%s> connect<%s>",
                     mRoleName.getBuffer(), connectName().getBuffer());
    TZyVector<CDmsAction*> actions;
    actions.push_back(new CDmsActionOpenDatabase(
        mConfiguration, 0, DmsQdb::databaseEntry(connectName(), mRoleName, CZyString(), CZyString())));
    // Its outcome goes the start-up script's way: a failure makes the state
    // StartupFailed, a success gives initdone.
    executeAndTrackJob(new CSqlJobExecute(0u, eJobStartupScriptInit, mDatabase.get(), actions), -1,
                       CZyString("connect"), eAnswerNone);
}

void CDmsServiceImplQDB::requestStopTrace() {}

void CDmsServiceImplQDB::requestStartTrace(DSYSDmsAdministration::ETraceSetting, CZyString const&) {}

void CDmsServiceImplQDB::requestStartProfile(DSYSDmsAdministration::ETraceSetting, CZyString const&, tZyInt32) {}

void CDmsServiceImplQDB::requestStopProfile() {}

void CDmsServiceImplQDB::requestSetCorruptionHandling(bool) {}

// Answered, so the stub does not keep later restores busy.
void CDmsServiceImplQDB::requestRestoreBackup(bool)
{
    CDSYSDmsAdministrationStub::responseRestoreBackup(notSupported());
}

void CDmsServiceImplQDB::requestSetLocale(CZyString const&, CZyString const&)
{
    CDSYSDmsAdministrationStub::responseSetLocale(notSupported());
}

void CDmsServiceImplQDB::requestSetCollationKeyLevel(tZyInt32)
{
    CDSYSDmsAdministrationStub::responseSetCollationKeyLevel(notSupported());
}

void CDmsServiceImplQDB::requestStartBackup(bool)
{
    CDSYSDmsAdministrationStub::responseBackup(notSupported());
}

void CDmsServiceImplQDB::requestStopBackup()
{
    // Stopping answers through the same response as starting; there is no separate one for it.
    CDSYSDmsAdministrationStub::responseBackup(notSupported());
}

void CDmsServiceImplQDB::requestExecuteStartupScript()
{
    CDSYSDmsAdministrationStub::responseExecuteStartupScript(notSupported(), CZyString());
}

void CDmsServiceImplQDB::requestStartupScriptResult()
{
    // Unlike the refused requests, this one answers OK, with an empty text.
    CDSYSDmsAdministrationStub::responseStartupScriptResult(DSYSDmsTypes::SDmsResult(Dms::OK, CZyString()),
                                                            CZyString());
}
