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
//   echo TEXT         prints TEXT (a marker in the output)
//   quit              ends the program
#include <sqlstore_orvexclient/DmsClientFacade.hpp>
#include <sqlstore_orvexclient/DmsProxyMux.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <runtime/ZyThread.hpp>
#include <runtime/ZyTypedEvent.hpp>

#include <sqlstore_values/DmsVarTable.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace
{
std::mutex sOfacadeOut;

void say(std::string const& line)
{
    std::lock_guard<std::mutex> g(sOfacadeOut);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string after(std::string const& line, std::string const& word)
{
    return line.size() > word.size() + 1 ? line.substr(word.size() + 1) : std::string();
}

class CProbeListener : public IDmsConnectionListener,
                       public IDmsOnOffListener,
                       public IDmsExecuteListener,
                       public IDmsAdministrationListener
{
public:
    explicit CProbeListener(char const* name) : mName(name) {}

    void componentConnected() override { say("connected " + mName); }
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
};

class CProbe
{
public:
    CProbe() : mA("A"), mB("B"), mFacade(nullptr) {}
    ~CProbe() { release(); }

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
    void release()
    {
        if (mFacade != nullptr)
        {
            IDmsClientFacadeImpl* const f = mFacade;
            mFacade = nullptr;
            f->removeReference();
        }
    }

    CProbeListener mA;
    CProbeListener mB;
    IDmsClientFacadeImpl* mFacade;
};

class COfacadeLineEvent : public TZyTypedEvent<COfacadeLineEvent>
{
public:
    explicit COfacadeLineEvent(std::string const& text) : line(text) {}
    static CZyClassID const sClassID;
    std::string line;
};
CZyClassID const COfacadeLineEvent::sClassID("COfacadeLineEvent");

class COfacadeRoot : public CZyComponent,
                     public ZyApplication::CZyRootServiceStub,
                     public IZyTypedEventConsumer<COfacadeLineEvent>
{
public:
    ~COfacadeRoot() override
    {
        COfacadeLineEvent::removeListener(*this);
        if (mInput.joinable())
        {
            mInput.detach();
        }
    }

    void bootApplication(CZyBootParameter const&) override
    {
        COfacadeLineEvent::addListener(*this);
        mProbe.reset(new CProbe);
        say("ready");
        unsigned short const probeThread = CZyThread::currentContextID();
        mInput = std::thread(
            [probeThread]
            {
                std::string line;
                while (std::getline(std::cin, line) && line != "quit")
                {
                    if (!line.empty() && line[0] != '#')
                    {
                        (new COfacadeLineEvent(line))->send(probeThread);
                    }
                }
                (new COfacadeLineEvent(std::string()))->send(probeThread);
            });
    }

    void processEvent(COfacadeLineEvent const& event) override
    {
        if (event.line.empty())
        {
            mProbe.reset();
            ZyApplication::shutdown(0);
            return;
        }
        if (mProbe)
        {
            mProbe->command(event.line);
        }
    }

private:
    std::unique_ptr<CProbe> mProbe;
    std::thread mInput;
};
} // namespace

namespace dmsofacade
{
CZyComponent* createProbe()
{
    return new COfacadeRoot;
}
} // namespace dmsofacade
