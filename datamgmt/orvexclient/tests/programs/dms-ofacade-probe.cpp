// dms-ofacade-probe: one framework component that drives the facade of role
// "Dms" by a script read from standard input and prints every callback as a
// line. Commands, one a line:
//   facade            getFacade with listener A (connection and life cycle)
//   facadeb           getFacade with listener B; prints "added" on return
//   bare              getFacade without listeners
//   release           drops the probe's reference; "released"
//   connected         "isConnected 0|1"
//   exec SQL          execute; "exec cookie=N", then "execute cookie=N code=C text=T size=S"
//   dbstate           getDatabaseState; "dbstate N"
//   backup start|stop "backup cookie=N", then "admin cookie=N request=R code=C"
//   memused           "memused cookie=N", then "memory cookie=N used=U" (or "admin ...")
//   trigger STATE     "trigger cookie=N", then "triggered cookie=N ok=0|1"
//   queue N           setQueueMaxSize
//   free              freeFacade with listener A and drop the probe's reference
//   otherthread       setQueueMaxSize from a thread of its own; "otherthread done"
//   hasmap            "map 0|1": whether the thread holds a facade registry
//   execn TABLE SQL   execute announcing TABLE; "exec cookie=N"
//   select CMD START SIZE [TABLE]
//                     a view (with row count) of A, watching TABLE; "view V pending=P",
//                     then "selected A view=V cookie=N code=C size=S first=F viewsize=Z user=0|1 text=T"
//                     per result and "changed A view=V state=S" per change
//   move V START SIZE "move cookie=N"
//   pending V         "pending view=V count=N state=S"
//   addl V A|B        addDmsListener; removel V A|B removeDmsListener; "listeners done"
//   dropview V        drops the probe's reference on the view; "dropped"
//   begin             beginTransaction of A; "begin ok|null"
//   texec SQL, tnr SQL, tcommit, trollback
//                     a statement (with or without response), commit or rollback;
//                     answers "transaction A request=R code=C index=I committed=0|1 text=T"
//   tdrop             drops the probe's reference on the transaction; "tdropped"
//   freeon            the first listener told "connected" frees the facade (forced) in its
//                     callback and the probe drops its reference; "freed in X"
//   echo TEXT         prints TEXT (a marker in the output)
//   quit              ends the program
#include <sqlstore_orvexclient/DmsClientFacade.hpp>
#include <sqlstore_orvexclient/DmsClientTransactionImpl.hpp>
#include <sqlstore_orvexclient/DmsClientViewImpl.hpp>
#include <sqlstore_orvexclient/DmsProxyMux.hpp>

#include <model/ZyComponent.hpp>
#include <testkit/ScriptRoot.hpp>

#include <sqlstore_values/DmsVarTable.hpp>

#include <cstdio>
#include <functional>
#include <iostream>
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

std::string after(std::string const& line, std::string const& word)
{
    return line.size() > word.size() + 1 ? line.substr(word.size() + 1) : std::string();
}

typedef TZyRefCountPointer<IDmsClientViewImpl> tProbeView;

class CProbeListener : public IDmsConnectionListener,
                       public IDmsOnOffListener,
                       public IDmsExecuteListener,
                       public IDmsAdministrationListener,
                       public IDmsSelectListener,
                       public IDmsTransactionListener
{
public:
    CProbeListener(char const* name, std::vector<tProbeView> const& views) : mName(name), mViews(views) {}

    void onSelectResult(int cookie, tProbeView const& view, CDmsResult const& result) override
    {
        std::string const first = view->size() > 0 ? std::to_string(view->getRowValue(0, 0).getInt32()) : "-";
        say("selected " + mName + " view=" + index(view) + " cookie=" + std::to_string(cookie) +
            " code=" + std::to_string(result.getCode()) + " size=" + std::to_string(view->size()) + " first=" + first +
            " viewsize=" + std::to_string(view->getViewSize()) + " user=" + (view->isUserChange() ? "1" : "0") +
            " text=" + result.getText().getBuffer());
    }
    void onViewChanged(tProbeView const& view) override
    {
        say("changed " + mName + " view=" + index(view) + " state=" + std::to_string(view->getState()));
    }
    void onTransactionResult(TZyRefCountPointer<IDmsClientTransactionImpl> const& transaction, CDmsResult const& result,
                             CDmsVarRow const&, int requestType) override
    {
        say("transaction " + mName + " request=" + std::to_string(requestType) +
            " code=" + std::to_string(result.getCode()) + " index=" + std::to_string(transaction->getExecuteIndex()) +
            " committed=" + (transaction->isCommitted() ? "1" : "0") + " text=" + result.getText().getBuffer());
    }

    void componentConnected() override
    {
        say("connected " + mName);
        if (onConnected)
        {
            std::function<void(CProbeListener&)> const f = onConnected;
            f(*this);
        }
    }
    void componentDisconnected() override { say("disconnected " + mName); }
    void onTriggerNewStateResult(int cookie, bool accepted) override
    {
        say("triggered cookie=" + std::to_string(cookie) + " ok=" + (accepted ? "1" : "0"));
    }
    void onOperatingState(CZyString const& state) override { say("operating " + mName + " " + state.getBuffer()); }
    void onManifestMajorVersion(tZyUInt32 version) override { say("major " + std::to_string(version)); }
    void onManifestMinorVersion(tZyUInt32 version) override { say("minor " + std::to_string(version)); }
    void onExecuteResult(int cookie, CDmsResult const& result, CDmsVarRow const& row) override
    {
        say("execute cookie=" + std::to_string(cookie) + " code=" + std::to_string(result.getCode()) +
            " text=" + result.getText().getBuffer() + " size=" + std::to_string(row.isNull() ? 0 : row->size()));
    }
    void onDatabaseState(Dms::DatabaseState state) override { say("dbstate " + std::to_string(int(state))); }
    void onCorruptionHandling(bool enabled) override { say(std::string("corruption ") + (enabled ? "1" : "0")); }
    void onAdministrationResult(int cookie, Dms::AdministrationRequest request, CDmsResult const& result) override
    {
        say("admin cookie=" + std::to_string(cookie) + " request=" + std::to_string(int(request)) +
            " code=" + std::to_string(result.getCode()) + " text=" + result.getText().getBuffer());
    }
    void onSqlStatementResult(int cookie, Dms::AdministrationRequest, CDmsResult const& result,
                              TZyVector<CZyString> const& statements,
                              TZyVector<DSYSDmsAdministration::SDmsSkippedParamInfo> const& skipped) override
    {
        say("statement cookie=" + std::to_string(cookie) + " code=" + std::to_string(result.getCode()) +
            " statements=" + std::to_string(statements.size()) + " skipped=" + std::to_string(skipped.size()));
    }
    void onReleaseMemoryResult(int cookie, int bytes) override
    {
        say("released cookie=" + std::to_string(cookie) + " bytes=" + std::to_string(bytes));
    }
    void onMemoryHighWater(int cookie, tZyInt64 value) override
    {
        say("highwater cookie=" + std::to_string(cookie) + " value=" + std::to_string(value));
    }
    void onMemoryUsed(int cookie, tZyInt64 value) override
    {
        say("memory cookie=" + std::to_string(cookie) + " used=" + std::to_string(value));
    }

    std::string mName;
    std::function<void(CProbeListener&)> onConnected;

private:
    std::string index(tProbeView const& view) const
    {
        for (std::size_t i = 0; i < mViews.size(); ++i)
        {
            if (mViews[i].get() == view.get())
            {
                return std::to_string(i);
            }
        }
        return "?";
    }

    std::vector<tProbeView> const& mViews;
};

class CProbe
{
public:
    CProbe() : mViews(), mA("A", mViews), mB("B", mViews), mFacade(nullptr) {}
    ~CProbe()
    {
        mTransaction = nullptr;
        mViews.clear();
        release();
    }

    void command(std::string const& line)
    {
        std::string const word = line.substr(0, line.find(' '));
        if (word == "facade" || word == "facadeb" || word == "bare")
        {
            CProbeListener* const l = word == "facade" ? &mA : word == "facadeb" ? &mB : nullptr;
            IDmsClientFacadeImpl* const f = CDmsClientFacade::getFacade("Dms", l, l);
            say(std::string("facade ") + (f == nullptr ? "null" : f == mFacade ? "same" : "new"));
            if (f != nullptr && mFacade == nullptr)
            {
                mFacade = f;
                mFacade->addReference();
            }
            say("added");
            return;
        }
        if (word == "hasmap")
        {
            say(std::string("map ") + (TDmsProxyMux<IDmsClientFacadeImpl>::hasMap() ? "1" : "0"));
            return;
        }
        if (word == "echo")
        {
            say(after(line, word));
            return;
        }
        if (mFacade == nullptr)
        {
            say("no facade");
            return;
        }
        if (word == "connected")
        {
            say(std::string("isConnected ") + (mFacade->isConnected() ? "1" : "0"));
        }
        else if (word == "exec")
        {
            int const c = mFacade->execute(&mA, CZyString(after(line, word).c_str()), Dms::TRANSACTION_NONE,
                                           TZyVector<CZyString>(), EMPTY_VAR_MAP.object());
            say("exec cookie=" + std::to_string(c));
        }
        else if (word == "execn")
        {
            std::istringstream in(after(line, word));
            std::string table, sql;
            in >> table;
            std::getline(in, sql);
            TZyVector<CZyString> tables;
            tables.push_back(CZyString(table.c_str()));
            int const c = mFacade->execute(&mA, CZyString(sql.empty() ? "" : sql.c_str() + 1), Dms::TRANSACTION_NONE,
                                           tables, EMPTY_VAR_MAP.object());
            say("exec cookie=" + std::to_string(c));
        }
        else if (word == "select")
        {
            std::istringstream in(after(line, word));
            std::string command, table;
            int start = 0, size = 0;
            in >> command >> start >> size >> table;
            TZyVector<CZyString> tables;
            if (!table.empty())
            {
                tables.push_back(CZyString(table.c_str()));
            }
            tProbeView const v =
                mFacade->select(&mA, CZyString(command.c_str()), start, size, tables, Dms::EXEC_WITH_ROW_COUNT,
                                EMPTY_VAR_ROW.object(), -1, EMPTY_VAR_MAP.object());
            mViews.push_back(v);
            say("view " + std::to_string(mViews.size() - 1) +
                " pending=" + std::to_string(v.isNull() ? -1 : static_cast<int>(v->getPendingRequestsCount())));
        }
        else if (word == "move" || word == "pending" || word == "addl" || word == "removel" || word == "dropview")
        {
            view(word, after(line, word));
        }
        else if (word == "begin")
        {
            // A refused one leaves the probe's transaction as it is.
            TZyRefCountPointer<IDmsClientTransactionImpl> const t = mFacade->beginTransaction(
                &mA, Dms::TRANSACTION_DEFERRED, TZyVector<CZyString>(), EMPTY_VAR_MAP.object());
            say(std::string("begin ") + (t.isNull() ? "null" : "ok"));
            if (!t.isNull())
            {
                mTransaction = t;
            }
        }
        else if (word == "texec" || word == "tnr" || word == "tcommit" || word == "trollback" || word == "tdrop")
        {
            transaction(word, after(line, word));
        }
        else if (word == "dbstate")
        {
            mFacade->getDatabaseState(&mA);
        }
        else if (word == "backup")
        {
            int const c = after(line, word) == "start" ? mFacade->startBackup(&mA, false) : mFacade->stopBackup(&mA);
            say("backup cookie=" + std::to_string(c));
        }
        else if (word == "memused")
        {
            say("memused cookie=" + std::to_string(mFacade->requestSQLiteMemoryUsed(&mA)));
        }
        else if (word == "trigger")
        {
            int const c = mFacade->triggerNewState(&mA, CZyString(after(line, word).c_str()));
            say("trigger cookie=" + std::to_string(c));
        }
        else if (word == "queue")
        {
            mFacade->setQueueMaxSize(static_cast<unsigned>(std::stoul(after(line, word))));
        }
        else if (word == "release")
        {
            release();
            say("released");
        }
        else if (word == "free")
        {
            mFacade->freeFacade(&mA, false);
            release();
            say("free done");
        }
        else if (word == "freeon")
        {
            auto const freeing = [this](CProbeListener& l)
            {
                mA.onConnected = nullptr;
                mB.onConnected = nullptr;
                if (mFacade != nullptr)
                {
                    mFacade->freeFacade(&l, true);
                    release();
                }
                say("freed in " + l.mName);
            };
            mA.onConnected = freeing;
            mB.onConnected = freeing;
            say("freeon done");
        }
        else if (word == "otherthread")
        {
            IDmsClientFacadeImpl* const f = mFacade;
            std::thread([f] { f->setQueueMaxSize(57005); }).join();
            say("otherthread done");
        }
        else
        {
            say("unknown " + word);
        }
    }

private:
    void view(std::string const& word, std::string const& rest)
    {
        std::istringstream in(rest);
        std::size_t index = 0;
        in >> index;
        if (index >= mViews.size() || mViews[index].isNull())
        {
            say("no view");
            return;
        }
        IDmsClientViewImpl* const v = mViews[index].get();
        if (word == "move")
        {
            int start = 0, size = 0;
            in >> start >> size;
            say("move cookie=" + std::to_string(v->moveViewWindow(start, size, -1)));
        }
        else if (word == "pending")
        {
            say("pending view=" + std::to_string(index) + " count=" + std::to_string(v->getPendingRequestsCount()) +
                " state=" + std::to_string(v->getState()));
        }
        else if (word == "dropview")
        {
            mViews[index] = nullptr;
            say("dropped");
        }
        else
        {
            std::string name;
            in >> name;
            CProbeListener* const l = name == "B" ? &mB : &mA;
            if (word == "addl")
            {
                v->addDmsListener(l);
            }
            else
            {
                v->removeDmsListener(l);
            }
            say("listeners done");
        }
    }

    void transaction(std::string const& word, std::string const& sql)
    {
        if (mTransaction.isNull())
        {
            say("no transaction");
            return;
        }
        if (word == "texec")
        {
            mTransaction->executeQuery(CZyString(sql.c_str()), EMPTY_VAR_MAP.object());
        }
        else if (word == "tnr")
        {
            mTransaction->executeQueryNR(CZyString(sql.c_str()), EMPTY_VAR_MAP.object());
        }
        else if (word == "tcommit")
        {
            mTransaction->commit();
        }
        else if (word == "trollback")
        {
            mTransaction->rollback();
        }
        else
        {
            mTransaction = nullptr;
            say("tdropped");
        }
    }

    void release()
    {
        if (mFacade != nullptr)
        {
            IDmsClientFacadeImpl* const f = mFacade;
            mFacade = nullptr;
            f->removeReference();
        }
    }

    std::vector<tProbeView> mViews;
    CProbeListener mA;
    CProbeListener mB;
    IDmsClientFacadeImpl* mFacade;
    TZyRefCountPointer<IDmsClientTransactionImpl> mTransaction;
};

} // namespace

namespace dmsofacade
{
CZyComponent* createProbe()
{
    return new fwtest::TScriptRoot<CProbe>(&say);
}
} // namespace dmsofacade
