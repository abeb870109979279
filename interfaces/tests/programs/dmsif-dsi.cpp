// A class-library process that serves or calls the data-management and
// life-cycle interfaces as "<role>.<interface>" with scripted answers.
// Prints "ready" once its connection runs; commands on stdin, each run in the
// connection's thread:
//   server side: "onoff.set TEXT", "onoff.major N", "onoff.minor N",
//     "onoff.answer 0|1" (answers a held trigger), "sql.table STATE NAME",
//     "sql.answer CODE VALUE INFO SIZE" (answers a held select),
//     "adm.db N", "adm.invalid" (invalidates DatabaseState), "adm.corruption 0|1";
//   client side: "onoff.trigger [TEXT]", "onoff.notify", "sql.select QUERY",
//     "sql.notify", "adm.stoptrace", "adm.notify", "adm.notifycorruption";
//   "quit".
// Requests reaching a stub and answers reaching a proxy are printed as
// "srv ..." and "cli ..." lines. A trigger, a select and a stop-trace are
// held or answered as the script says: a stop-trace gets sendError.
// With --base the client side is the generated client bases instead of the
// proxies: the same lines come through the owners' callbacks.
#include "DmsTestText.hpp"

#include <interfaces/DSYSDmsAdministrationDSIProxy.hpp>
#include <interfaces/DSYSDmsAdministrationDSIStub.hpp>
#include <interfaces/DSYSDmsAdministrationOrvexClientBase.hpp>
#include <interfaces/DSYSDmsSqlDSIProxy.hpp>
#include <interfaces/DSYSDmsSqlDSIStub.hpp>
#include <interfaces/DSYSDmsSqlOrvexClientBase.hpp>
#include <interfaces/DSYSOnOffDSIProxy.hpp>
#include <interfaces/DSYSOnOffDSIStub.hpp>
#include <interfaces/DSYSOnOffOrvexClientBase.hpp>

#include <svclink/DSIConnection.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace
{
using dmstest::bytes;
using dmstest::text;

void say(char const* format, ...) __attribute__((format(printf, 1, 2)));
void say(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

class CJob : public CDSIGenericFunction
{
public:
    explicit CJob(std::function<void()> f) : mF(std::move(f)) {}
    void operator()() override { mF(); }

private:
    std::function<void()> mF;
};

// --- stubs

class COnOffStub : public CDSYSOnOffDSIStub
{
public:
    COnOffStub(char const* role, bool busy) : CDSYSOnOffDSIStub(role, false, busy, false) {}
    void requestTriggerNewState(CZyString const& state) override { say("srv trigger '%s'", text(state).c_str()); }
};

class CSqlStub : public CDSYSDmsSqlDSIStub
{
public:
    CSqlStub(char const* role, bool busy) : CDSYSDmsSqlDSIStub(role, false, busy, false) {}
    void requestGetTableState(CZyBuffer const&) override { say("srv getTableState"); }
    void requestSelect(CZyBuffer const& query, CZyBuffer const&, CZyBuffer const&) override
    {
        say("srv select %s", text(query).c_str());
    }
    void requestExecute(CZyBuffer const&, DSYSDmsSql::eTransactionMode, TZyVector<CZyString> const&,
                        CZyBuffer const&) override
    {
    }
    void requestBeginTransaction(DSYSDmsSql::eTransactionMode, TZyVector<CZyString> const&) override {}
    void requestCommitTransaction(tZyInt32) override {}
    void requestRollbackTransaction(tZyInt32) override {}
    void requestExecuteTransaction(tZyInt32, CZyBuffer const&, CZyBuffer const&) override {}
    void requestSetTableState(CZyBuffer const&, DSYSDmsSql::eTableState) override {}
    void requestExecuteUserProc(CZyString const&, CZyBuffer const&) override {}
    void requestExecuteTransactionNR(tZyInt32, CZyBuffer const&, CZyBuffer const&) override {}
    void requestExecuteTransactionNRResult(tZyInt32) override {}
};

class CAdminStub : public CDSYSDmsAdministrationDSIStub
{
public:
    CAdminStub(char const* role, bool busy) : CDSYSDmsAdministrationDSIStub(role, false, busy, false) {}
    void requestStopTrace() override
    {
        say("srv stopTrace");
        sendError(DSYSDmsAdministration::UPD_ID_requestStopTrace);
    }
    void requestStartTrace(DSYSDmsAdministration::ETraceSetting, CZyString const&) override {}
    void requestSetLocale(CZyString const&, CZyString const&) override {}
    void requestSetCollationKeyLevel(tZyInt32) override {}
    void requestStartupScriptResult() override {}
    void requestExecuteStartupScript() override {}
    void requestStartBackup(bool) override {}
    void requestStopBackup() override {}
    void requestCancelQuery(CZyString const&) override {}
    void requestSQLStatement(CZyString const&, CZyBuffer const&) override {}
    void requestStartProfile(DSYSDmsAdministration::ETraceSetting, CZyString const&, tZyInt32) override {}
    void requestStopProfile() override {}
    void requestSetCorruptionHandling(bool) override {}
    void requestRestoreBackup(bool) override {}
    void requestSQLiteMemoryRelease(tZyInt32) override {}
    void requestSQLiteMemoryHighWater(bool) override {}
    void requestSQLiteMemoryUsed() override {}
};

// --- proxies

class COnOffProxy : public CDSYSOnOffDSIProxy
{
public:
    explicit COnOffProxy(char const* role) : CDSYSOnOffDSIProxy(role) {}
    void componentConnected() override { say("cli connected onoff"); }
    void componentDisconnected() override { say("cli disconnected onoff"); }
    void onManifestMajorVersionUpdate(tZyUInt32 v, DSI::DataStateType s) override { say("cli major %u %d", v, s); }
    void onManifestMinorVersionUpdate(tZyUInt32 v, DSI::DataStateType s) override { say("cli minor %u %d", v, s); }
    void onCurrentOperatingStateUpdate(CZyString const& v, DSI::DataStateType s) override
    {
        say("cli state '%s' %d", text(v).c_str(), s);
    }
    void responseTriggerNewState(bool ok) override { say("cli trigger %d", ok ? 1 : 0); }
    void requestTriggerNewStateFailed(tZyUInt32 result) override { say("cli triggerFailed %u", result); }
};

class CSqlProxy : public CDSYSDmsSqlDSIProxy
{
public:
    explicit CSqlProxy(char const* role) : CDSYSDmsSqlDSIProxy(role) {}
    void componentConnected() override { say("cli connected sql"); }
    void componentDisconnected() override { say("cli disconnected sql"); }
    void responseSelect(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& value, tZyInt32 info,
                        tZyInt32 size) override
    {
        say("cli select %u %d %s %d %d", getCurrentRequestId(), result.code, text(value).c_str(), info, size);
    }
    void requestSelectFailed(tZyUInt32 result) override { say("cli selectFailed %u", result); }
    void onTableChangeUpdate(DSYSDmsSql::SZyTableChange const& v, DSI::DataStateType s) override
    {
        say("cli table %d %s %d", static_cast<int>(v.state), text(v.table).c_str(), s);
    }
};

class CAdminProxy : public CDSYSDmsAdministrationDSIProxy
{
public:
    explicit CAdminProxy(char const* role) : CDSYSDmsAdministrationDSIProxy(role) {}
    void componentConnected() override { say("cli connected adm"); }
    void componentDisconnected() override { say("cli disconnected adm"); }
    void requestStopTraceFailed(tZyUInt32 result) override
    {
        say("cli stopTraceFailed %u seq %u", result, getCurrentRequestId());
    }
    void onDatabaseStateUpdate(DSYSDmsAdministration::DMSState v, DSI::DataStateType s) override
    {
        say("cli db %d %d", static_cast<int>(v), s);
    }
};

// --- client bases

class COnOffBase : public CDSYSOnOffOrvexClientBase
{
public:
    explicit COnOffBase(char const* role) : CDSYSOnOffOrvexClientBase(role) {}
    void componentConnected(int const&) override { say("cli connected onoff"); }
    void componentDisconnected(int const&) override { say("cli disconnected onoff"); }
    void onManifestMajorVersionUpdate(tZyUInt32 const& v, DSI::DataStateType const& s) override
    {
        say("cli major %u %d", v, s);
    }
    void onCurrentOperatingStateUpdate(CZyString const& v, DSI::DataStateType const& s) override
    {
        say("cli state '%s' %d", text(v).c_str(), s);
    }
    void responseTriggerNewState(bool ok) override { say("cli trigger %d", ok ? 1 : 0); }
    void requestTriggerNewStateFailed(tZyUInt32 result) override { say("cli triggerFailed %u", result); }
};

class CSqlBase : public CDSYSDmsSqlOrvexClientBase
{
public:
    explicit CSqlBase(char const* role) : CDSYSDmsSqlOrvexClientBase(role) {}
    void componentConnected(int const&) override { say("cli connected sql"); }
    void componentDisconnected(int const&) override { say("cli disconnected sql"); }
    void responseSelect(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& value, tZyInt32 info,
                        tZyInt32 size) override
    {
        say("cli select %u %d %s %d %d", getProxy().getCurrentRequestId(), result.code, text(value).c_str(), info,
            size);
    }
    void requestSelectFailed(tZyUInt32 result) override { say("cli selectFailed %u", result); }
    void onTableChangeUpdate(DSYSDmsSql::SZyTableChange const& v, DSI::DataStateType const& s) override
    {
        say("cli table %d %s %d", static_cast<int>(v.state), text(v.table).c_str(), s);
    }
};

class CAdminBase : public CDSYSDmsAdministrationOrvexClientBase
{
public:
    explicit CAdminBase(char const* role) : CDSYSDmsAdministrationOrvexClientBase(role) {}
    void componentConnected(int const&) override { say("cli connected adm"); }
    void componentDisconnected(int const&) override { say("cli disconnected adm"); }
    void requestStopTraceFailed(tZyUInt32 result) override
    {
        say("cli stopTraceFailed %u seq %u", result, getProxy().getCurrentRequestId());
    }
    void onDatabaseStateUpdate(DSYSDmsAdministration::DMSState const& v, DSI::DataStateType const& s) override
    {
        say("cli db %d %d", static_cast<int>(v), s);
    }
    void onCorruptionHandlingUpdate(DSIbool const& v, DSI::DataStateType const& s) override
    {
        say("cli corruption %d %d", v ? 1 : 0, s);
    }
};

struct SParts
{
    std::unique_ptr<COnOffStub> onoffStub;
    std::unique_ptr<CSqlStub> sqlStub;
    std::unique_ptr<CAdminStub> admStub;
    std::unique_ptr<COnOffProxy> onoff;
    std::unique_ptr<CSqlProxy> sql;
    std::unique_ptr<CAdminProxy> adm;
    std::unique_ptr<COnOffBase> onoffBase;
    std::unique_ptr<CSqlBase> sqlBase;
    std::unique_ptr<CAdminBase> admBase;
    // The client side's proxies: the plain ones or the bases' own.
    CDSYSOnOffDSIProxy* onoffCli = nullptr;
    CDSYSDmsSqlDSIProxy* sqlCli = nullptr;
    CDSYSDmsAdministrationDSIProxy* admCli = nullptr;
};
SParts sParts;
CDSIConnection* sConnection = nullptr;

void command(std::string const& line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    SParts& p = sParts;
    std::string a, b;
    if (verb == "onoff.set" && p.onoffStub)
    {
        std::getline(in, a);
        p.onoffStub->setCurrentOperatingState(CZyString(a.empty() ? "" : a.c_str() + 1));
    }
    else if (verb == "onoff.major" && p.onoffStub)
    {
        unsigned n = 0;
        in >> n;
        p.onoffStub->setManifestMajorVersion(n);
    }
    else if (verb == "onoff.minor" && p.onoffStub)
    {
        unsigned n = 0;
        in >> n;
        p.onoffStub->setManifestMinorVersion(n);
    }
    else if (verb == "onoff.answer" && p.onoffStub)
    {
        int ok = 0;
        in >> ok;
        p.onoffStub->responseTriggerNewState(ok != 0);
    }
    else if (verb == "sql.table" && p.sqlStub)
    {
        int state = 0;
        in >> state >> a;
        p.sqlStub->setTableChange(
            DSYSDmsSql::SZyTableChange(static_cast<DSYSDmsSql::eTableState>(state), CZyString(a.c_str())));
    }
    else if (verb == "sql.answer" && p.sqlStub)
    {
        int code = 0, info = 0, size = 0;
        in >> code >> a >> info >> size;
        p.sqlStub->responseSelect(DSYSDmsTypes::SDmsResult(code, ""), bytes(a), info, size);
    }
    else if (verb == "adm.db" && p.admStub)
    {
        int n = 0;
        in >> n;
        p.admStub->setDatabaseState(static_cast<DSYSDmsAdministration::DMSState>(n));
    }
    else if (verb == "adm.invalid" && p.admStub)
        p.admStub->sendError(DSYSDmsAdministration::UPD_ID_DatabaseState);
    else if (verb == "adm.corruption" && p.admStub)
    {
        int on = 0;
        in >> on;
        p.admStub->setCorruptionHandling(on != 0);
    }
    else if (verb == "onoff.trigger" && p.onoffCli)
    {
        std::getline(in, a);
        if (p.onoffCli->requestTriggerNewState(CZyString(a.empty() ? "" : a.c_str() + 1)) == 0xFFFFFFFFu)
            say("cli not sent");
    }
    else if (verb == "onoff.notify" && p.onoffCli)
    {
        p.onoffCli->setNotification(DSYSOnOff::UPD_ID_manifestMajorVersion);
        p.onoffCli->setNotification(DSYSOnOff::UPD_ID_currentOperatingState);
        p.onoffCli->setNotification(DSYSOnOff::UPD_ID_manifestMinorVersion);
    }
    else if (verb == "sql.select" && p.sqlCli)
    {
        in >> a;
        tZyUInt32 const id = p.sqlCli->requestSelect(bytes(a), CZyBuffer(), CZyBuffer());
        say("cli sent select %u", id);
    }
    else if (verb == "sql.notify" && p.sqlCli)
        p.sqlCli->setNotification(DSYSDmsSql::UPD_ID_tableChange);
    else if (verb == "adm.stoptrace" && p.admCli)
        p.admCli->requestStopTrace();
    else if (verb == "adm.notify" && p.admCli)
        p.admCli->setNotification(DSYSDmsAdministration::UPD_ID_DatabaseState);
    else if (verb == "adm.notifycorruption" && p.admCli)
        p.admCli->setNotification(DSYSDmsAdministration::UPD_ID_CorruptionHandling);
    else
    {
        say("unknown command %s", line.c_str());
        return;
    }
    say("done %s", verb.c_str());
}

void readCommands()
{
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
    {
        sConnection->enqueueGenericFunction(new CJob([line] { command(line); }));
    }
    sConnection->stop(0);
}

void started()
{
    static bool reading = false;
    if (!reading)
    {
        std::thread(readCommands).detach();
    }
    reading = true;
    say("ready");
}

bool parseList(char const* arg, bool& onoff, bool& sql, bool& adm)
{
    std::istringstream in(arg);
    std::string name;
    while (std::getline(in, name, ','))
    {
        if (name == "onoff")
            onoff = true;
        else if (name == "sql")
            sql = true;
        else if (name == "adm")
            adm = true;
        else
            return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    bool busy = false;
    bool base = false;
    bool serve[3] = {false, false, false};
    bool call[3] = {false, false, false};
    char const* role = "Dms";
    for (int i = 1; i < argc; ++i)
    {
        bool ok = true;
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [--serve onoff,sql,adm] [--call onoff,sql,adm] [--base] [--busy] [--role NAME]\n",
                        argv[0]);
            return 0;
        }
        if (std::strcmp(argv[i], "--busy") == 0)
            busy = true;
        else if (std::strcmp(argv[i], "--base") == 0)
            base = true;
        else if (std::strcmp(argv[i], "--role") == 0 && i + 1 < argc)
            role = argv[++i];
        else if (std::strcmp(argv[i], "--serve") == 0 && i + 1 < argc)
            ok = parseList(argv[++i], serve[0], serve[1], serve[2]);
        else if (std::strcmp(argv[i], "--call") == 0 && i + 1 < argc)
            ok = parseList(argv[++i], call[0], call[1], call[2]);
        else
            ok = false;
        if (!ok)
        {
            std::fprintf(stderr, "%s: bad option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    CDSIConnection connection;
    sConnection = &connection;
    SParts& p = sParts;
    if (serve[0])
        p.onoffStub.reset(new COnOffStub(role, busy));
    if (serve[1])
        p.sqlStub.reset(new CSqlStub(role, busy));
    if (serve[2])
        p.admStub.reset(new CAdminStub(role, busy));
    if (call[0] && base)
        p.onoffBase.reset(new COnOffBase(role));
    else if (call[0])
        p.onoff.reset(new COnOffProxy(role));
    if (call[1] && base)
        p.sqlBase.reset(new CSqlBase(role));
    else if (call[1])
        p.sql.reset(new CSqlProxy(role));
    if (call[2] && base)
        p.admBase.reset(new CAdminBase(role));
    else if (call[2])
        p.adm.reset(new CAdminProxy(role));
    if (p.onoffBase)
        p.onoffCli = &p.onoffBase->getProxy();
    else
        p.onoffCli = p.onoff.get();
    if (p.sqlBase)
        p.sqlCli = &p.sqlBase->getProxy();
    else
        p.sqlCli = p.sql.get();
    if (p.admBase)
        p.admCli = &p.admBase->getProxy();
    else
        p.admCli = p.adm.get();
    if (p.onoffStub)
        connection.add(*p.onoffStub);
    if (p.sqlStub)
        connection.add(*p.sqlStub);
    if (p.admStub)
        connection.add(*p.admStub);
    if (p.onoffCli)
        connection.add(*p.onoffCli);
    if (p.sqlCli)
        connection.add(*p.sqlCli);
    if (p.admCli)
        connection.add(*p.admCli);
    int const code = connection.start(started);
    if (p.onoffStub)
        connection.remove(*p.onoffStub);
    if (p.sqlStub)
        connection.remove(*p.sqlStub);
    if (p.admStub)
        connection.remove(*p.admStub);
    if (p.onoffCli)
        connection.remove(*p.onoffCli);
    if (p.sqlCli)
        connection.remove(*p.sqlCli);
    if (p.admCli)
        connection.remove(*p.admCli);
    say("exit %d", code);
    return code;
}
