// dms-probe: a test client of sqlstored on the generated proxies. It reads a
// request script from standard input, one command a line, sends each
// request and prints every answer as a line (the rows of a result after it).
//
//   q SQL                 a query for the next select or execute
//   row V|V|...           a parameter row of the last query (of a procedure
//                         or preview when no query is given)
//   named NAME=V          a named parameter
//   flags N | view START SIZE ID | types COL:TYPE,...   of the last query
//   select TAG | execute TAG [MODE] | userproc TAG NAME | preview TAG NAME
//   cancel TAG NAME | memused TAG | garbage TAG select|execute
//   execute TAG MODE TABLE,...   with tables to announce when it succeeds
//   begin TAG MODE [TABLE,...] | commit TAG ID | rollback TAG ID
//   txexec TAG ID | txnr ID | nrresult TAG ID    the last query in transaction ID
//   settable STATE [TABLE,...] | gettable TABLE,...   (announced, not answered)
//   state TAG NAME        requestTriggerNewState
//   script TAG | scriptresult TAG | memhigh TAG 0|1 | memrelease TAG BYTES
//   backup TAG 0|1 | stopbackup TAG | restore TAG 0|1 | locale TAG LOCALE COUNTRY
//   level TAG N | trace SETTING PREFIX | stoptrace | profile SETTING PREFIX MS
//   stopprofile | corruption 0|1
//   watch                 print the attributes as they change:
//                         "attr opstate NAME", "attr dbstate N",
//                         "attr corruption 0|1", "attr table NAME STATE"
//   repeat TAG N [memused]  the pending select (or the memory-used request,
//                         which takes the select's threads and no database
//                         work) N times, one after another; prints the
//                         median round trip in ns
//   quit
// Values: i:5 I:5 (64-bit) d:1.5 s:text b:0|1 x:HEX n: (NULL); a bare
// integer is i:.
#include <interfaces/DSYSDmsAdministrationClientBase.hpp>
#include <interfaces/DSYSDmsAdministrationEvents.hpp>
#include <interfaces/DSYSDmsSqlClientBase.hpp>
#include <interfaces/DSYSDmsSqlEvents.hpp>
#include <interfaces/DSYSOnOffClientBase.hpp>

#include <sqlstore_values/DmsConverter.hpp>
#include <sqlstore_values/DmsQuery.hpp>
#include <sqlstore_values/DmsRecordset.hpp>
#include <sqlstore_values/DmsVarTable.hpp>

#include <model/ZyComponent.hpp>
#include <testkit/ScriptRoot.hpp>

#include <corekit/ZyByteStream.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
void say(std::string const& line)
{
    fwtest::sayLine(line);
}

std::string text(CDmsVarValue const& v)
{
    if (v.getType() == CDmsVarValue::TYPE_NULL)
        return "NULL";
    return v.getString().getBuffer();
}

std::string rowText(CDmsVarRow const& row)
{
    std::string out;
    for (int i = 0; i < row->size(); ++i)
        out += (i ? "|" : "") + text(row->get(i));
    return out;
}

bool parseValue(std::string const& t, CDmsVarValue& v)
{
    if (t.size() < 2 || t[1] != ':')
    {
        char* end = nullptr;
        long const n = std::strtol(t.c_str(), &end, 10);
        if (t.empty() || *end != '\0')
            return false;
        v = CDmsVarValue(static_cast<int>(n));
        return true;
    }
    std::string const body = t.substr(2);
    switch (t[0])
    {
    case 'i':
        v = CDmsVarValue(static_cast<int>(std::strtol(body.c_str(), nullptr, 0)));
        return true;
    case 'I':
        v = CDmsVarValue(static_cast<long long>(std::strtoll(body.c_str(), nullptr, 0)));
        return true;
    case 'd':
        v = CDmsVarValue(std::strtod(body.c_str(), nullptr));
        return true;
    case 's':
        v = CDmsVarValue(CZyString(body.c_str()));
        return true;
    case 'b':
        v = CDmsVarValue(body == "1");
        return true;
    case 'n':
        v = CDmsVarValue::makeNull();
        return true;
    case 'x':
    {
        std::vector<unsigned char> bytes;
        for (std::size_t i = 0; i + 1 < body.size(); i += 2)
            bytes.push_back(static_cast<unsigned char>(std::strtoul(body.substr(i, 2).c_str(), nullptr, 16)));
        v = CDmsVarValue::makeBlob(bytes.data(), static_cast<unsigned int>(bytes.size()));
        return true;
    }
    default:
        return false;
    }
}

bool parseRow(std::string const& t, CDmsVarRow& row)
{
    row = CDmsVarRow(CDmsVarRowImpl::create(0));
    std::size_t start = 0;
    while (start <= t.size())
    {
        std::size_t const bar = t.find('|', start);
        std::string const item = t.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        CDmsVarValue v;
        if (!parseValue(item, v))
            return false;
        row->push_back(v);
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return true;
}

std::string resultText(DSYSDmsTypes::SDmsResult const& r)
{
    return "code=" + std::to_string(r.code) + "\ttext=" + r.message.getBuffer();
}

// The requests being answered, by sequence number.
struct SOutstanding
{
    std::string tag;
    bool timed = false;
};

class CProbe;

class CSqlClient : public CDSYSDmsSqlClientBase
{
public:
    explicit CSqlClient(CProbe& probe) : CDSYSDmsSqlClientBase("Dms"), mProbe(probe) {}
    void componentConnected(CZyProxyBase&) override;
    void onTableChangeUpdate(DSYSDmsSql::SZyTableChange const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            say(std::string("attr\ttable\t") + value.table.getBuffer() + "\t" + std::to_string(int(value.state)));
    }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected DSYSDmsSql"); }
    void responseSelect(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& value, tZyInt32 position,
                        tZyInt32 count) override;
    void responseExecute(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& vector, tZyInt32) override;
    void responseExecuteUserProc(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& table) override;
    void requestSelectFailed(ZyServices::ResultType r) override { failed(r); }
    void requestExecuteFailed(ZyServices::ResultType r) override { failed(r); }
    void requestExecuteUserProcFailed(ZyServices::ResultType r) override { failed(r); }
    void requestBeginTransactionFailed(ZyServices::ResultType r) override { failed(r); }
    void requestCommitTransactionFailed(ZyServices::ResultType r) override { failed(r); }
    void requestRollbackTransactionFailed(ZyServices::ResultType r) override { failed(r); }
    void requestExecuteTransactionFailed(ZyServices::ResultType r) override { failed(r); }
    void requestExecuteTransactionNRResultFailed(ZyServices::ResultType r) override { failed(r); }

private:
    void failed(ZyServices::ResultType r);
    CProbe& mProbe;
};

class CAdminClient : public CDSYSDmsAdministrationClientBase
{
public:
    explicit CAdminClient(CProbe& probe) : CDSYSDmsAdministrationClientBase("Dms"), mProbe(probe) {}
    void componentConnected(CZyProxyBase&) override;
    void componentDisconnected(CZyProxyBase&) override { say("disconnected DSYSDmsAdministration"); }
    void responseCancelQuery(DSYSDmsTypes::SDmsResult const& result) override;
    void responseSQLStatement(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& statements,
                              CZyBuffer const& skipped) override;
    void responseSQLiteMemoryUsed(tZyInt64 bytes) override;
    void responseSQLiteMemoryHighWater(tZyInt64 bytes) override;
    void responseSQLiteMemoryRelease(tZyInt32 bytes) override;
    void responseExecuteStartupScript(DSYSDmsTypes::SDmsResult const& result, CZyString const& message) override;
    void responseStartupScriptResult(DSYSDmsTypes::SDmsResult const& result, CZyString const& message) override;
    void responseBackup(DSYSDmsTypes::SDmsResult const& result) override;
    void responseRestoreBackup(DSYSDmsTypes::SDmsResult const& result) override;
    void responseSetLocale(DSYSDmsTypes::SDmsResult const& result) override;
    void responseSetCollationKeyLevel(DSYSDmsTypes::SDmsResult const& result) override;
    void onDatabaseStateUpdate(DSYSDmsAdministration::DMSState const& value,
                               ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            say("attr\tdbstate\t" + std::to_string(int(value)));
    }
    void onCorruptionHandlingUpdate(bool const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            say(std::string("attr\tcorruption\t") + (value ? "1" : "0"));
    }
    void requestCancelQueryFailed(ZyServices::ResultType r) override { failed(r); }
    void requestSQLStatementFailed(ZyServices::ResultType r) override { failed(r); }
    void requestSQLiteMemoryUsedFailed(ZyServices::ResultType r) override { failed(r); }
    void requestSQLiteMemoryHighWaterFailed(ZyServices::ResultType r) override { failed(r); }
    void requestSQLiteMemoryReleaseFailed(ZyServices::ResultType r) override { failed(r); }
    void requestExecuteStartupScriptFailed(ZyServices::ResultType r) override { failed(r); }
    void requestStartupScriptResultFailed(ZyServices::ResultType r) override { failed(r); }
    void requestStartBackupFailed(ZyServices::ResultType r) override { failed(r); }
    void requestStopBackupFailed(ZyServices::ResultType r) override { failed(r); }
    void requestRestoreBackupFailed(ZyServices::ResultType r) override { failed(r); }
    void requestSetLocaleFailed(ZyServices::ResultType r) override { failed(r); }
    void requestSetCollationKeyLevelFailed(ZyServices::ResultType r) override { failed(r); }

private:
    void failed(ZyServices::ResultType r);
    CProbe& mProbe;
};

class COnOffClient : public CDSYSOnOffClientBase
{
public:
    explicit COnOffClient(CProbe& probe) : CDSYSOnOffClientBase("Dms"), mProbe(probe) {}
    void componentConnected(CZyProxyBase&) override;
    void componentDisconnected(CZyProxyBase&) override { say("disconnected DSYSOnOff"); }
    void onCurrentOperatingStateUpdate(CZyString const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            say(std::string("attr\topstate\t") + value.getBuffer());
    }
    void responseTriggerNewState(bool ok) override;
    void requestTriggerNewStateFailed(ZyServices::ResultType r) override;

private:
    CProbe& mProbe;
};

// Which proxy an answer came through: sequence numbers count per proxy.
enum EProxy
{
    eSqlProxy = 0,
    eAdminProxy = 1,
    eOnOffProxy = 2
};

class CProbe
{
public:
    CProbe() : mSql(*this), mAdmin(*this), mOnOff(*this) {}

    void connected()
    {
        if (++mConnected == 3)
            say("connected");
    }

    // Called in the client thread.
    void command(std::string const& line)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        if (verb == "q")
            mQueries.push_back(CDmsQuery(new CDmsQueryImpl(CZyString(rest.c_str()))));
        else if (verb == "row")
            addRow(rest);
        else if (verb == "named")
            addNamed(rest);
        else if (verb == "flags" && !mQueries.empty())
            mQueries.back()->setExecutionFlag(std::atoi(rest.c_str()));
        else if (verb == "view" && !mQueries.empty())
        {
            int start = -1, size = -1, id = -1;
            std::istringstream v(rest);
            v >> start >> size >> id;
            mQueries.back()->setViewStartPosition(start);
            mQueries.back()->setViewSize(size);
            mQueries.back()->setViewSelectId(id);
        }
        else if (verb == "types")
            addTypes(rest);
        else if (verb == "select")
            select(rest, false);
        else if (verb == "execute")
            execute(rest);
        else if (verb == "userproc")
            userproc(rest);
        else if (verb == "preview")
            preview(rest);
        else if (verb == "cancel")
            cancel(rest);
        else if (verb == "memused")
            track(mAdmin.getProxy()->requestSQLiteMemoryUsed(mAdmin), rest, eAdminProxy);
        else if (lifeCycleCommand(verb, rest))
        {
        }
        else if (verb == "garbage")
            garbage(rest);
        else if (verb == "repeat")
            repeat(rest);
        else
            say("error unknown command " + verb);
    }

    void answer(std::string const& what, std::string const& line, std::vector<std::string> const& rows = {},
                bool withRows = false)
    {
        std::string const tag = takeTag();
        say("answer\t" + tag + "\t" + what + "\t" + line);
        if (withRows)
        {
            for (std::string const& r : rows)
                say("row\t" + tag + "\t" + r);
            say("end\t" + tag);
        }
    }

    void failed(ZyServices::ResultType r) { say("failed\t" + takeTag() + "\tresult=" + std::to_string(int(r))); }

    // The answer of a timed select: only its result set is rebuilt.
    bool timedAnswer()
    {
        if (!mTiming || mTags.count(std::make_pair(mAnswerProxy, mSequence)) == 0 ||
            mTags[std::make_pair(mAnswerProxy, mSequence)] != mTimedTag)
        {
            return false;
        }
        takeTag();
        finishTimed();
        return true;
    }

    // Sequence numbers count per proxy.
    void setSequence(int sequence, EProxy proxy = eSqlProxy)
    {
        mSequence = sequence;
        mAnswerProxy = proxy;
    }

    CSqlClient mSql;
    CAdminClient mAdmin;
    COnOffClient mOnOff;

private:
    std::string takeTag()
    {
        auto const it = mTags.find(std::make_pair(mAnswerProxy, mSequence));
        if (it == mTags.end())
            return "?";
        std::string const tag = it->second;
        mTags.erase(it);
        return tag;
    }

    void track(int sequence, std::string const& tag, EProxy proxy = eSqlProxy)
    {
        if (sequence < 0)
        {
            say("refused\t" + tag);
            return;
        }
        mTags[std::make_pair(proxy, sequence)] = tag;
        if (!mTiming)
            say("sent\t" + tag);
    }

    void reset()
    {
        mQueries.clear();
        mRows.clear();
        mNamed = CDmsVarMap(CDmsVarMapImpl::create(0));
        mTypes.clear();
    }

    void addRow(std::string const& t)
    {
        CDmsVarRow row;
        if (!parseRow(t, row))
        {
            say("error bad row " + t);
            return;
        }
        if (mQueries.empty())
            mRows.push_back(row);
        else
            mQueries.back()->addRowParameters(row);
    }

    void addNamed(std::string const& t)
    {
        std::size_t const eq = t.find('=');
        CDmsVarValue v;
        if (eq == std::string::npos || !parseValue(t.substr(eq + 1), v))
        {
            say("error bad named parameter " + t);
            return;
        }
        mNamed->insert(CZyString(t.substr(0, eq).c_str()), v);
    }

    void addTypes(std::string const& t)
    {
        std::istringstream in(t);
        std::string item;
        while (std::getline(in, item, ','))
        {
            std::size_t const colon = item.find(':');
            if (colon != std::string::npos)
                mTypes.insert(std::atoi(item.substr(0, colon).c_str()),
                              static_cast<CDmsVarValue::TypeInfo>(std::atoi(item.substr(colon + 1).c_str())));
        }
    }

    bool sendSelect(std::string const& tag)
    {
        if (mQueries.empty())
        {
            say("error no query");
            return false;
        }
        int const seq =
            mSql.getProxy()->requestSelect(mSql, mQueries.front().get()->getBuffer(),
                                           CDmsConverter::convertTypeMapToBuffer(mTypes), mNamed.get()->getBuffer());
        track(seq, tag);
        return seq >= 0;
    }

    void select(std::string const& tag, bool keep)
    {
        sendSelect(tag);
        if (!keep)
            reset();
    }

    static DSYSDmsSql::SDmsStringVector names(std::string const& list)
    {
        DSYSDmsSql::SDmsStringVector out;
        std::istringstream in(list);
        std::string item;
        while (std::getline(in, item, ','))
            if (!item.empty())
                out.push_back(CZyString(item.c_str()));
        return out;
    }

    void execute(std::string const& rest)
    {
        std::istringstream in(rest);
        std::string tag, tables;
        int mode = 0;
        in >> tag >> mode >> tables;
        CDmsQueryVector vector(CDmsQueryVectorImpl::create(0));
        for (CDmsQuery const& q : mQueries)
            vector->push_back(q);
        track(mSql.getProxy()->requestExecute(mSql, vector.get()->getBuffer(),
                                              static_cast<DSYSDmsSql::eTransactionMode>(mode), names(tables),
                                              mNamed.get()->getBuffer()),
              tag);
        reset();
    }

    CZyBuffer lastQuery() const
    {
        return mQueries.empty() ? CDmsQuery(new CDmsQueryImpl(CZyString())).get()->getBuffer()
                                : mQueries.back().get()->getBuffer();
    }

    // Transactions, table states, the life cycle and the administration.
    bool lifeCycleCommand(std::string const& verb, std::string const& rest)
    {
        std::istringstream in(rest);
        std::string tag, a, b;
        CDSYSDmsSqlProxy* const sql = mSql.getProxy();
        CDSYSDmsAdministrationProxy* const admin = mAdmin.getProxy();
        if (verb == "begin")
        {
            int mode = 0;
            in >> tag >> mode >> a;
            track(sql->requestBeginTransaction(mSql, static_cast<DSYSDmsSql::eTransactionMode>(mode), names(a)), tag);
        }
        else if (verb == "commit" || verb == "rollback" || verb == "nrresult")
        {
            int id = 0;
            in >> tag >> id;
            track(verb == "commit"     ? sql->requestCommitTransaction(mSql, id)
                  : verb == "rollback" ? sql->requestRollbackTransaction(mSql, id)
                                       : sql->requestExecuteTransactionNRResult(mSql, id),
                  tag);
        }
        else if (verb == "txexec")
        {
            int id = 0;
            in >> tag >> id;
            track(sql->requestExecuteTransaction(mSql, id, lastQuery(), mNamed.get()->getBuffer()), tag);
            reset();
        }
        else if (verb == "txnr")
        {
            int id = 0;
            in >> id;
            sql->requestExecuteTransactionNR(id, lastQuery(), mNamed.get()->getBuffer());
            reset();
            say("sent\ttxnr");
        }
        else if (verb == "settable")
        {
            int state = 0;
            in >> state >> a;
            sql->requestSetTableState(CDmsConverter::convertStringVectorToBuffer(names(a)),
                                      static_cast<DSYSDmsSql::eTableState>(state));
            say("sent\tsettable");
        }
        else if (verb == "gettable")
        {
            in >> a;
            sql->requestGetTableState(CDmsConverter::convertStringVectorToBuffer(names(a)));
            say("sent\tgettable");
        }
        else if (verb == "state")
        {
            in >> tag >> a;
            track(mOnOff.getProxy()->requestTriggerNewState(mOnOff, CZyString(a.c_str())), tag, eOnOffProxy);
        }
        else if (verb == "script")
        {
            in >> tag;
            track(admin->requestExecuteStartupScript(mAdmin), tag, eAdminProxy);
        }
        else if (verb == "scriptresult")
        {
            in >> tag;
            track(admin->requestStartupScriptResult(mAdmin), tag, eAdminProxy);
        }
        else if (verb == "memhigh" || verb == "memrelease" || verb == "backup" || verb == "restore" || verb == "level")
        {
            int n = 0;
            in >> tag >> n;
            track(verb == "memhigh"      ? admin->requestSQLiteMemoryHighWater(mAdmin, n != 0)
                  : verb == "memrelease" ? admin->requestSQLiteMemoryRelease(mAdmin, n)
                  : verb == "backup"     ? admin->requestStartBackup(mAdmin, n != 0)
                  : verb == "restore"    ? admin->requestRestoreBackup(mAdmin, n != 0)
                                         : admin->requestSetCollationKeyLevel(mAdmin, n),
                  tag, eAdminProxy);
        }
        else if (verb == "stopbackup")
        {
            in >> tag;
            track(admin->requestStopBackup(mAdmin), tag, eAdminProxy);
        }
        else if (verb == "locale")
        {
            in >> tag >> a >> b;
            track(admin->requestSetLocale(mAdmin, CZyString(a.c_str()), CZyString(b.c_str())), tag, eAdminProxy);
        }
        else if (verb == "trace" || verb == "profile")
        {
            int setting = 0, ms = 0;
            in >> setting >> a >> ms;
            if (verb == "trace")
                admin->requestStartTrace(static_cast<DSYSDmsAdministration::ETraceSetting>(setting),
                                         CZyString(a.c_str()));
            else
                admin->requestStartProfile(static_cast<DSYSDmsAdministration::ETraceSetting>(setting),
                                           CZyString(a.c_str()), ms);
            say("sent\t" + verb);
        }
        else if (verb == "stoptrace" || verb == "stopprofile")
        {
            if (verb == "stoptrace")
                admin->requestStopTrace();
            else
                admin->requestStopProfile();
            say("sent\t" + verb);
        }
        else if (verb == "corruption")
        {
            int on = 0;
            in >> on;
            admin->requestSetCorruptionHandling(on != 0);
            say("sent\tcorruption");
        }
        else if (verb == "watch")
        {
            mOnOff.notifyOn(DSYSOnOff::UPD_ID_currentOperatingState, true);
            mAdmin.notifyOn(DSYSDmsAdministration::UPD_ID_DatabaseState, true);
            mAdmin.notifyOn(DSYSDmsAdministration::UPD_ID_CorruptionHandling, true);
            mSql.notifyOn(DSYSDmsSql::UPD_ID_tableChange, true);
            say("sent\twatch");
        }
        else
        {
            return false;
        }
        return true;
    }

    CDmsVarTable rowsTable() const
    {
        CDmsVarTable table(CDmsVarTableImpl::create(0));
        for (CDmsVarRow const& r : mRows)
            table->push_back(r);
        return table;
    }

    void userproc(std::string const& rest)
    {
        std::istringstream in(rest);
        std::string tag, name;
        in >> tag >> name;
        track(mSql.getProxy()->requestExecuteUserProc(mSql, CZyString(name.c_str()), rowsTable().get()->getBuffer()),
              tag);
        reset();
    }

    void preview(std::string const& rest)
    {
        std::istringstream in(rest);
        std::string tag, name;
        in >> tag >> name;
        CDmsVarRow const row = mRows.empty() ? CDmsVarRow(CDmsVarRowImpl::create(0)) : mRows.front();
        track(mAdmin.getProxy()->requestSQLStatement(mAdmin, CZyString(name.c_str()), row.get()->getBuffer()), tag,
              eAdminProxy);
        reset();
    }

    void cancel(std::string const& rest)
    {
        std::istringstream in(rest);
        std::string tag, name;
        in >> tag;
        std::getline(in, name);
        if (!name.empty() && name[0] == ' ')
            name.erase(0, 1);
        track(mAdmin.getProxy()->requestCancelQuery(mAdmin, CZyString(name.c_str())), tag, eAdminProxy);
    }

    // Bytes that no container reads completely.
    void garbage(std::string const& rest)
    {
        std::istringstream in(rest);
        std::string tag, kind;
        in >> tag >> kind;
        // A query, or a vector of one, cut short in its command text.
        CDmsQuery const query(new CDmsQueryImpl(CZyString("SELECT 1 FROM nowhere")));
        CDmsQueryVector vector(CDmsQueryVectorImpl::create(0));
        vector->push_back(query);
        CZyBuffer const whole = kind == "execute" ? vector.get()->getBuffer() : query.get()->getBuffer();
        CZyBuffer bad;
        bad.copyTo(whole.getData(), whole.getSize() - 6u, 0u);
        if (kind == "execute")
            track(mSql.getProxy()->requestExecute(mSql, bad, DSYSDmsSql::eTransactionModeNone,
                                                  DSYSDmsSql::SDmsStringVector(), CZyBuffer()),
                  tag);
        else
            track(mSql.getProxy()->requestSelect(mSql, bad, CZyBuffer(), CZyBuffer()), tag);
    }

    void repeat(std::string const& rest)
    {
        std::istringstream in(rest);
        std::string kind;
        in >> mTimedTag >> mRemaining >> kind;
        mTimedMemory = kind == "memused";
        mTimes.clear();
        mTiming = mRemaining > 0;
        if (mTiming)
            startTimed();
    }

    void startTimed()
    {
        mStart = std::chrono::steady_clock::now();
        if (mTimedMemory)
        {
            int const seq = mAdmin.getProxy()->requestSQLiteMemoryUsed(mAdmin);
            track(seq, mTimedTag, eAdminProxy);
            mTiming = seq >= 0;
        }
        else if (!sendSelect(mTimedTag))
            mTiming = false;
    }

    void finishTimed()
    {
        auto const elapsed = [this] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - mStart)
                .count();
        };
        mLastRows = 0;
        if (mTimedMemory)
        {
            mTimes.push_back(elapsed());
        }
        else
        {
            // The client's share: the result set rebuilt from its bytes. A
            // client keeps it past its answer, so it is let go after the clock.
            CDmsRecordset const rebuilt(CDmsRecordsetImpl::create(mSql.getProxy()->getValue()));
            mLastRows = rebuilt->size();
            mTimes.push_back(elapsed());
        }
        if (--mRemaining > 0)
        {
            startTimed();
            return;
        }
        mTiming = false;
        std::sort(mTimes.begin(), mTimes.end());
        say("timed\t" + mTimedTag + "\tmedian_ns=" + std::to_string(mTimes[mTimes.size() / 2]) +
            "\trows=" + std::to_string(mLastRows));
        reset();
    }

    std::atomic<int> mConnected{0};
    std::vector<CDmsQuery> mQueries;
    std::vector<CDmsVarRow> mRows;
    CDmsVarMap mNamed{CDmsVarMapImpl::create(0)};
    tDmsTypeMap mTypes;
    std::map<std::pair<int, int>, std::string> mTags;
    EProxy mAnswerProxy = eSqlProxy;
    int mSequence = 0;
    bool mTiming = false;
    bool mTimedMemory = false;
    std::string mTimedTag;
    int mRemaining = 0;
    int mLastRows = 0;
    std::chrono::steady_clock::time_point mStart;
    std::vector<long long> mTimes;
};

void CSqlClient::componentConnected(CZyProxyBase&)
{
    mProbe.connected();
}

void CSqlClient::responseSelect(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& value, tZyInt32 position,
                                tZyInt32 count)
{
    mProbe.setSequence(getLastSequenceNumber());
    if (mProbe.timedAnswer())
    {
        return;
    }
    CDmsRecordset const set(CDmsRecordsetImpl::create(value));
    std::vector<std::string> rows;
    for (int i = 0; i < set->size(); ++i)
        rows.push_back(rowText(set->getRow(i)));
    mProbe.answer("select",
                  resultText(result) + "\tpos=" + std::to_string(position) + "\tcount=" + std::to_string(count) +
                      "\trows=" + std::to_string(rows.size()),
                  rows, true);
}

void CSqlClient::responseExecute(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& vector, tZyInt32)
{
    mProbe.setSequence(getLastSequenceNumber());
    CDmsVarRow const row(CDmsVarRowImpl::create(vector));
    mProbe.answer("execute", resultText(result) + "\trow=" + rowText(row));
}

void CSqlClient::responseExecuteUserProc(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& buffer)
{
    mProbe.setSequence(getLastSequenceNumber());
    CDmsVarTable const table(CDmsVarTableImpl::create(buffer));
    std::vector<std::string> rows;
    for (int i = 0; i < table->size(); ++i)
        rows.push_back(rowText(table->get(i)));
    mProbe.answer("userproc", resultText(result) + "\trows=" + std::to_string(rows.size()), rows, true);
}

void CSqlClient::failed(ZyServices::ResultType r)
{
    mProbe.setSequence(getLastSequenceNumber());
    mProbe.failed(r);
}

void CAdminClient::componentConnected(CZyProxyBase&)
{
    mProbe.connected();
}

void CAdminClient::responseCancelQuery(DSYSDmsTypes::SDmsResult const& result)
{
    mProbe.setSequence(getLastSequenceNumber(), eAdminProxy);
    mProbe.answer("cancel", resultText(result));
}

void CAdminClient::responseSQLStatement(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& statements,
                                        CZyBuffer const& skipped)
{
    mProbe.setSequence(getLastSequenceNumber(), eAdminProxy);
    std::string list;
    TZyVector<CZyString> texts;
    CDmsConverter::convertBufferToStringVector(statements, texts);
    for (std::size_t i = 0; i < texts.size(); ++i)
        list += (i ? ";;" : "") + std::string(texts[i].getBuffer());
    std::string unmatched;
    unsigned char const* b = skipped.getData();
    unsigned int const size = skipped.getSize();
    auto word = [&](unsigned int at)
    {
        return static_cast<int>(static_cast<unsigned>(b[at]) | static_cast<unsigned>(b[at + 1]) << 8 |
                                static_cast<unsigned>(b[at + 2]) << 16 | static_cast<unsigned>(b[at + 3]) << 24);
    };
    int const n = size >= 4u ? word(0) : 0;
    for (int i = 0; i < n && 4u + 12u * static_cast<unsigned>(i + 1) <= size; ++i)
    {
        unsigned const at = 4u + 12u * static_cast<unsigned>(i);
        unmatched += (i ? ";" : "") + std::to_string(word(at)) + "," + std::to_string(word(at + 4)) + "," +
                     std::to_string(word(at + 8));
    }
    mProbe.answer("preview", resultText(result) + "\tstatements=" + list + "\tunmatched=" + unmatched);
}

void CAdminClient::responseSQLiteMemoryUsed(tZyInt64 bytes)
{
    mProbe.setSequence(getLastSequenceNumber(), eAdminProxy);
    if (mProbe.timedAnswer())
    {
        return;
    }
    mProbe.answer("memused", "value=" + std::to_string(bytes));
}

void CAdminClient::responseSQLiteMemoryHighWater(tZyInt64 bytes)
{
    mProbe.setSequence(getLastSequenceNumber(), eAdminProxy);
    mProbe.answer("memhigh", "value=" + std::to_string(bytes));
}

void CAdminClient::responseSQLiteMemoryRelease(tZyInt32 bytes)
{
    mProbe.setSequence(getLastSequenceNumber(), eAdminProxy);
    mProbe.answer("memrelease", "value=" + std::to_string(bytes));
}

void CAdminClient::responseExecuteStartupScript(DSYSDmsTypes::SDmsResult const& result, CZyString const& message)
{
    mProbe.setSequence(getLastSequenceNumber(), eAdminProxy);
    mProbe.answer("script", resultText(result) + "\tmessage=" + message.getBuffer());
}

void CAdminClient::responseStartupScriptResult(DSYSDmsTypes::SDmsResult const& result, CZyString const& message)
{
    mProbe.setSequence(getLastSequenceNumber(), eAdminProxy);
    mProbe.answer("scriptresult", resultText(result) + "\tmessage=" + message.getBuffer());
}

void CAdminClient::responseBackup(DSYSDmsTypes::SDmsResult const& result)
{
    mProbe.setSequence(getLastSequenceNumber(), eAdminProxy);
    mProbe.answer("backup", resultText(result));
}

void CAdminClient::responseRestoreBackup(DSYSDmsTypes::SDmsResult const& result)
{
    mProbe.setSequence(getLastSequenceNumber(), eAdminProxy);
    mProbe.answer("restore", resultText(result));
}

void CAdminClient::responseSetLocale(DSYSDmsTypes::SDmsResult const& result)
{
    mProbe.setSequence(getLastSequenceNumber(), eAdminProxy);
    mProbe.answer("locale", resultText(result));
}

void CAdminClient::responseSetCollationKeyLevel(DSYSDmsTypes::SDmsResult const& result)
{
    mProbe.setSequence(getLastSequenceNumber(), eAdminProxy);
    mProbe.answer("level", resultText(result));
}

void COnOffClient::componentConnected(CZyProxyBase&)
{
    mProbe.connected();
}

void COnOffClient::responseTriggerNewState(bool ok)
{
    mProbe.setSequence(getLastSequenceNumber(), eOnOffProxy);
    mProbe.answer("state", std::string("ok=") + (ok ? "1" : "0"));
}

void COnOffClient::requestTriggerNewStateFailed(ZyServices::ResultType r)
{
    mProbe.setSequence(getLastSequenceNumber(), eOnOffProxy);
    mProbe.failed(r);
}

void CAdminClient::failed(ZyServices::ResultType r)
{
    mProbe.setSequence(getLastSequenceNumber(), eAdminProxy);
    mProbe.failed(r);
}
} // namespace

namespace dmsprobe
{
CZyComponent* createProbe()
{
    return new fwtest::TScriptRoot<CProbe>(&say);
}
} // namespace dmsprobe
