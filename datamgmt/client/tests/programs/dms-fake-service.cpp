// A stand-in of the data-management service on the plain stubs: serves
// "<role>.DSYSDmsSql", "<role>.DSYSDmsAdministration" and "<role>.DSYSOnOff"
// (busy check on) and answers by script, for paths the real service does not
// take. Prints "ready" once its connection runs, "srv <request>" for each
// request that reaches it (a select with its window, a table-state request
// with its names, transaction requests with their id and command). Commands
// on stdin, run in the connection thread:
//   "execute ok|hold|error"  how later executes are answered (ok: result 0
//                            "ok" and a row holding 42; error: 516)
//   "answer"                 answers the held execute (result 0 "held")
//   "select ok|hold"         how later selects are answered (ok: result 0,
//                            no rows, complete size 0)
//   "answerselect"           answers the held select the same way
//   "transaction ok|hold|fail|error N"  how later transaction requests are
//                            answered: ok (result 0, N updated records, a
//                            begin's row holds the id 7), fail (result 19),
//                            error (516); hold answers none
//   "answertransaction"      answers the held transaction request as ok
//   "failtransaction"        answers it with result 19
//   "table STATE NAME"       a valid tableChange; "table.invalid" an invalid one
//   "db N", "state TEXT", "major N", "minor N"   attribute values
//   "quit"
// Every command is confirmed with "done <command>".
#include <interfaces/DSYSDmsAdministrationDSIStub.hpp>
#include <interfaces/DSYSDmsSqlDSIStub.hpp>
#include <interfaces/DSYSOnOffDSIStub.hpp>

#include <svclink/DSIConnection.hpp>

#include <sqlstore_values/DmsConverter.hpp>
#include <sqlstore_values/DmsQuery.hpp>
#include <sqlstore_values/DmsRecordset.hpp>
#include <sqlstore_values/DmsVarTable.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace
{
// Requests and confirmations go through here, one text per line, so a script that reads stdout can
// match whole lines.
void line(std::string const& text)
{
    std::printf("%s\n", text.c_str());
    // Stdout to a pipe is block-buffered, so without the flush a waiting script would not see the
    // line.
    std::fflush(stdout);
}

// Packs the value as the single int32 column of a row and returns the row's serialised form, which
// is what the response calls take.
CZyBuffer rowOf(int value)
{
    CDmsVarRow row(CDmsVarRowImpl::create(1));
    row->push_back(CDmsVarValue(static_cast<tZyInt32>(value)));
    return row->getBuffer();
}

// Covers answers with code 0 only; failing answers build their SDmsResult where they are sent.
DSYSDmsTypes::SDmsResult result(char const* text)
{
    return DSYSDmsTypes::SDmsResult(0, CZyString(text));
}

std::string joined(TZyVector<CZyString> const& names)
{
    std::string out;
    for (CZyString const& n : names)
    {
        // The comma goes in only once something has been collected: a and b give "a,b", an empty
        // list gives an empty text. A name without a buffer counts as empty, since a std::string
        // must not be built from a null pointer.
        out += (out.empty() ? "" : ",") + std::string(n.getBuffer() != nullptr ? n.getBuffer() : "");
    }
    return out;
}

// Unpacks the serialised query to get at its command text. The result is a std::string copy,
// because the CZyString is local and ends with the call.
std::string commandOf(CZyBuffer const& query)
{
    CDmsQuery const q(CDmsQueryImpl::create(query));
    CZyString const c = q->getCommand();
    return c.getBuffer() != nullptr ? c.getBuffer() : "";
}

// The mode members are plain and unlocked. CCommand changes them from the connection's queue
// rather than from the thread that reads stdin, and that has to stay so.
class CSqlStub : public CDSYSDmsSqlDSIStub
{
public:
    explicit CSqlStub(char const* role) : CDSYSDmsSqlDSIStub(role, false, true, false) {}

    // Only "ok" and "error" are tested by name. Any other word, "hold" included, means that no
    // answer is sent.
    std::string mMode = "ok";
    std::string mSelectMode = "ok";
    std::string mTransactionMode = "ok";
    // Sent with failed transaction answers too. The command "transaction ok 3" sets it to 3, while
    // "transaction hold" without a number leaves the earlier count, because extraction at the end
    // of the text does not touch the int.
    int mUpdated = 1;
    // Tells a later answertransaction whether the request left open was a begin, which needs the
    // id row. Only the latest held request is remembered.
    bool mHeldBegin = false;

    // Shared by requestSelect and the answerselect command, so an immediate and a held answer
    // cannot drift apart.
    void answerSelect()
    {
        responseSelect(result("ok"), CDmsRecordset(new CDmsRecordsetImpl()).get()->getBuffer(), -1, 0);
    }
    // Begin, commit, rollback and statements are all answered with responseExecute. Only a begin
    // gets a row; the others carry an empty buffer.
    void answerTransaction(bool begin) { responseExecute(result("ok"), begin ? rowOf(7) : CZyBuffer(), mUpdated); }
    // A transaction request, answered by mode.
    void transaction(std::string const& text, bool begin)
    {
        // Printed before the mode is looked at, so a held request shows up as well and a script
        // can wait for this line before it sends answertransaction.
        line("srv " + text);
        if (mTransactionMode == "ok")
            answerTransaction(begin);
        else if (mTransactionMode == "fail")
            responseExecute(DSYSDmsTypes::SDmsResult(19, CZyString("failed")), CZyBuffer(), mUpdated);
        else if (mTransactionMode == "error")
            sendError(DSYSDmsSql::UPD_ID_requestExecuteTransaction);
        else
            mHeldBegin = begin;
    }

    // The query is neither decoded nor printed. When the request is held nothing of it is stored;
    // the answer command simply sends an execute response.
    void requestExecute(CZyBuffer const&, DSYSDmsSql::eTransactionMode, TZyVector<CZyString> const&,
                        CZyBuffer const&) override
    {
        line("srv execute");
        if (mMode == "ok")
            responseExecute(result("ok"), rowOf(42), 1);
        else if (mMode == "error")
            sendError(DSYSDmsSql::UPD_ID_requestExecute);
    }
    // Has no mode: each call is answered at once with a table of one row and one column, holding
    // 7.
    void requestExecuteUserProc(CZyString const& name, CZyBuffer const&) override
    {
        line(std::string("srv userProc ") + name.getBuffer());
        CDmsVarTable table(CDmsVarTableImpl::create(1));
        CDmsVarRow row(CDmsVarRowImpl::create(1));
        row->push_back(CDmsVarValue(static_cast<tZyInt32>(7)));
        table->push_back(row);
        responseExecuteUserProc(result("proc"), table->getBuffer());
    }
    // Prints the request and sends nothing back. A table state reaches the client only through the
    // table command, so a script decides when a table becomes ready.
    void requestGetTableState(CZyBuffer const& tables) override
    {
        line("srv getTableState " + joined(CDmsConverter::convertBufferToStringVector(tables)));
    }
    void requestSelect(CZyBuffer const& query, CZyBuffer const&, CZyBuffer const&) override
    {
        CDmsQuery const q(CDmsQueryImpl::create(query));
        // Start, size and select id, in this order: a window from 0 of size 3 with id -1 prints
        // "srv select 0 3 -1".
        line("srv select " + std::to_string(q->getViewStartPosition()) + " " + std::to_string(q->getViewSize()) + " " +
             std::to_string(q->getViewSelectId()));
        if (mSelectMode == "ok")
            answerSelect();
    }
    void requestBeginTransaction(DSYSDmsSql::eTransactionMode mode, TZyVector<CZyString> const& tables) override
    {
        // The mode is printed as its number. Mode 1 with tables r and s gives "srv begin 1 r,s";
        // without tables the line ends in a space.
        transaction("begin " + std::to_string(static_cast<int>(mode)) + " " + joined(tables), true);
    }
    void requestCommitTransaction(tZyInt32 id) override { transaction("commit " + std::to_string(id), false); }
    void requestRollbackTransaction(tZyInt32 id) override { transaction("rollback " + std::to_string(id), false); }
    void requestExecuteTransaction(tZyInt32 id, CZyBuffer const& query, CZyBuffer const&) override
    {
        transaction("executeTransaction " + std::to_string(id) + " " + commandOf(query), false);
    }
    // Printed only; it does not lead to a tableChange.
    void requestSetTableState(CZyBuffer const&, DSYSDmsSql::eTableState state) override
    {
        line("srv setTableState " + std::to_string(static_cast<int>(state)));
    }
    // Bypasses transaction(), so it gets no answer in any mode.
    void requestExecuteTransactionNR(tZyInt32 id, CZyBuffer const& query, CZyBuffer const&) override
    {
        line("srv executeTransactionNR " + std::to_string(id) + " " + commandOf(query));
    }
    // Goes through transaction(), so the scripted mode and record count do apply here, unlike in
    // requestExecuteTransactionNR.
    void requestExecuteTransactionNRResult(tZyInt32 id) override
    {
        transaction("executeTransactionNRResult " + std::to_string(id), false);
    }
};

class CAdminStub : public CDSYSDmsAdministrationDSIStub
{
public:
    explicit CAdminStub(char const* role) : CDSYSDmsAdministrationDSIStub(role, false, true, false) {}

    void requestSQLStatement(CZyString const& statement, CZyBuffer const&) override
    {
        line(std::string("srv sqlStatement ") + statement.getBuffer());
        // Both lists are filled: the facade passes on the result only.
        TZyVector<CZyString> names;
        names.push_back(CZyString("a"));
        responseSQLStatement(result("statement"), CDmsConverter::convertStringVectorToBuffer(names), rowOf(1));
    }
    // Answered at once with code 0 whatever the locale; the arguments are not printed.
    void requestSetLocale(CZyString const&, CZyString const&) override
    {
        line("srv setLocale");
        responseSetLocale(result("locale"));
    }
    void requestStopTrace() override { line("srv stopTrace"); }
    void requestStartTrace(DSYSDmsAdministration::ETraceSetting, CZyString const&) override { line("srv startTrace"); }
    // The requests from here on are accepted without a printed line or an answer, so a script
    // cannot observe them.
    void requestSetCollationKeyLevel(tZyInt32) override {}
    void requestStartupScriptResult() override {}
    void requestExecuteStartupScript() override {}
    void requestStartBackup(bool) override {}
    void requestStopBackup() override {}
    void requestCancelQuery(CZyString const&) override {}
    void requestStartProfile(DSYSDmsAdministration::ETraceSetting, CZyString const&, tZyInt32) override {}
    void requestStopProfile() override {}
    void requestSetCorruptionHandling(bool) override {}
    void requestRestoreBackup(bool) override {}
    void requestSQLiteMemoryRelease(tZyInt32) override {}
    void requestSQLiteMemoryHighWater(bool) override {}
    void requestSQLiteMemoryUsed() override {}
};

class COnOffStub : public CDSYSOnOffDSIStub
{
public:
    explicit COnOffStub(char const* role) : CDSYSOnOffDSIStub(role, false, true, false) {}
    // Confirms each trigger with true but leaves the current operating state alone; that attribute
    // changes only through the state command.
    void requestTriggerNewState(CZyString const& state) override
    {
        line(std::string("srv trigger ") + state.getBuffer());
        responseTriggerNewState(true);
    }
};

struct SService
{
    explicit SService(char const* role) : sql(role), adm(role), onoff(role) {}
    // Declared first, so it is constructed before the stubs and destroyed after them.
    CDSIConnection connection;
    CSqlStub sql;
    CAdminStub adm;
    COnOffStub onoff;
};

// Points to the service local to main. It is set before the connection starts, as the reader
// thread and the commands use it without a null check.
SService* gService = nullptr;

// Carries one line of stdin into the connection thread, where it is parsed and run.
class CCommand : public CDSIGenericFunction
{
public:
    explicit CCommand(std::string text) : mText(std::move(text)) {}
    void operator()() override
    {
        std::istringstream in(mText);
        std::string verb;
        std::string arg;
        int n = 0;
        in >> verb;
        // The verbs with "&& in >>" need a readable value: "db x" fails the extraction, matches no
        // later verb and ends as an unknown command. Extraction stops at white space, so the state
        // text is a single word.
        if (verb == "execute")
            in >> gService->sql.mMode;
        else if (verb == "answer")
            gService->sql.responseExecute(result("held"), rowOf(43), 1);
        else if (verb == "select")
            in >> gService->sql.mSelectMode;
        else if (verb == "answerselect")
            gService->sql.answerSelect();
        else if (verb == "transaction")
            in >> gService->sql.mTransactionMode >> gService->sql.mUpdated;
        else if (verb == "answertransaction")
            gService->sql.answerTransaction(gService->sql.mHeldBegin);
        else if (verb == "failtransaction")
            gService->sql.responseExecute(DSYSDmsTypes::SDmsResult(19, CZyString("failed")), CZyBuffer(), 1);
        else if (verb == "table")
        {
            in >> n >> arg;
            // "table 2 r" announces state number 2 for table r.
            gService->sql.setTableChange(
                DSYSDmsSql::SZyTableChange(static_cast<DSYSDmsSql::eTableState>(n), CZyString(arg.c_str())));
        }
        else if (verb == "table.invalid")
            gService->sql.sendError(DSYSDmsSql::UPD_ID_tableChange);
        else if (verb == "db" && in >> n)
            gService->adm.setDatabaseState(static_cast<DSYSDmsAdministration::DMSState>(n));
        else if (verb == "state" && in >> arg)
            gService->onoff.setCurrentOperatingState(CZyString(arg.c_str()));
        else if (verb == "major" && in >> n)
            gService->onoff.setManifestMajorVersion(static_cast<tZyUInt32>(n));
        else if (verb == "minor" && in >> n)
            gService->onoff.setManifestMinorVersion(static_cast<tZyUInt32>(n));
        else
        {
            // Returns before the confirmation, so a mistyped command never yields a "done" line.
            line("unknown command " + mText);
            return;
        }
        // Echoes the whole command with its arguments. It shows that the stub call was made, not
        // that a client has received anything.
        line("done " + mText);
    }

private:
    std::string mText;
};

// Has a thread of its own because getline blocks, while the connection must go on serving
// requests.
void readCommands()
{
    std::string text;
    // End of input ends the loop just like "quit", so the service also stops when the script
    // closes the pipe.
    while (std::getline(std::cin, text) && text != "quit")
        gService->connection.enqueueGenericFunction(new CCommand(text));
    gService->connection.stop(0);
}

void started(void*)
{
    // Nothing joins this thread, and destroying a joinable std::thread would terminate the
    // process.
    std::thread(readCommands).detach();
    line("ready");
}
} // namespace

// Exits with 0 after the help text, 2 on a bad option, 1 when a stub cannot be added, and
// otherwise with the connection's code.
int main(int argc, char** argv)
{
    char const* role = "Dms";
    char const* transactionMode = "ok";
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [--role NAME] [--transaction ok|hold|fail|error]\n", argv[0]);
            return 0;
        }
        // The check of i + 1 sends an option without its value to the error branch instead of
        // reading past the arguments.
        if (std::strcmp(argv[i], "--role") == 0 && i + 1 < argc)
            role = argv[++i];
        else if (std::strcmp(argv[i], "--transaction") == 0 && i + 1 < argc)
            transactionMode = argv[++i];
        else
        {
            std::fprintf(stderr, "%s: bad option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    SService service(role);
    // Set before the connection starts, so it already holds for the first transaction request,
    // which a command on stdin could come too late for.
    service.sql.mTransactionMode = transactionMode;
    gService = &service;
    if (!service.connection.add(service.sql) || !service.connection.add(service.adm) ||
        !service.connection.add(service.onoff))
    {
        std::fprintf(stderr, "%s: cannot serve role %s\n", argv[0], role);
        return 1;
    }
    // Blocks while the service runs; the stop call in readCommands ends it.
    int const code = service.connection.start(&started, nullptr);
    // The stubs are taken off the connection while they are still alive; they are destroyed when
    // main returns.
    service.connection.remove(service.sql);
    service.connection.remove(service.adm);
    service.connection.remove(service.onoff);
    return code;
}
