// What the facade tests share: the dispatching wait, a listener that records
// every callback as a line, and a world with the name registry in which the
// services run (one per test process: the per-role proxies live as long as
// the process, so each test uses a role of its own).
#pragma once

#include <sqlstore_client/DmsClientFacade.hpp>
#include <sqlstore_client/DmsClientView.hpp>
#include <sqlstore_client/DmsDispatcher.hpp>
#include <sqlstore_client/DmsListeners.hpp>

#include <plat/test/World.hpp>
#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dmstest
{
int const kWait = 30000;

// Runs the dispatcher until predicate holds, 1 ms between rounds, at most
// timeoutMs; the predicate's last value.
template <class P> bool dispatchUntil(P predicate, int timeoutMs = kWait)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        NDmsFacadeDSI::CDmsDispatcher::getInstance()->dispatch();
        if (predicate())
        {
            return true;
        }
        if (std::chrono::steady_clock::now() > end)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

inline std::string text(CZyString const& s)
{
    return s.getBuffer() != nullptr ? std::string(s.getBuffer()) : std::string();
}

// Every callback as one line, in its own list and in a shared one (with the
// recorder's name in front) where given.
class CRecorder : public NDmsFacadeDSI::IDmsConnectionListener,
                  public NDmsFacadeDSI::IDmsExecuteListener,
                  public NDmsFacadeDSI::IDmsUserProcListener,
                  public NDmsFacadeDSI::IDmsAdministrationListener,
                  public NDmsFacadeDSI::IDmsOnOffListener
{
public:
    explicit CRecorder(std::string name = "r", std::vector<std::string>* shared = nullptr)
        : mName(std::move(name)), mShared(shared)
    {
    }

    std::vector<std::string> lines;
    std::function<void()> whenConnected;

    int count(std::string const& prefix) const
    {
        int n = 0;
        for (std::string const& l : lines)
        {
            n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }
    bool has(std::string const& prefix) const { return count(prefix) > 0; }
    std::string first(std::string const& prefix) const
    {
        for (std::string const& l : lines)
        {
            if (l.compare(0, prefix.size(), prefix) == 0)
            {
                return l;
            }
        }
        return std::string();
    }

    void componentConnected() override
    {
        add("connected");
        if (whenConnected)
        {
            whenConnected();
        }
    }
    void componentDisconnected() override { add("disconnected"); }
    void onExecuteResult(int cookie, CDmsResult const& r, CDmsVarRow const& row) override
    {
        add("execute " + std::to_string(cookie) + " " + std::to_string(r.getCode()) + " " + text(r.getText()) + " " +
            std::to_string(row->size() > 0 ? row->get(0).getInt32() : -1));
    }
    void onUserProcResult(int cookie, CDmsResult const& r, CDmsVarTable const& out) override
    {
        add("userproc " + std::to_string(cookie) + " " + std::to_string(r.getCode()) + " " + text(r.getText()) + " " +
            std::to_string(out->size()));
    }
    void onDatabaseState(Dms::DatabaseState state) override { add("db " + std::to_string(state)); }
    void onCorruptionHandling(bool on) override { add(std::string("corruption ") + (on ? "1" : "0")); }
    void onAdministrationResult(int cookie, Dms::AdministrationRequest kind, CDmsResult const& r) override
    {
        add("admin " + std::to_string(cookie) + " " + std::to_string(kind) + " " + std::to_string(r.getCode()) + " " +
            text(r.getText()));
    }
    void onSqlStatementResult(int cookie, Dms::AdministrationRequest kind, CDmsResult const& r,
                              TZyVector<CZyString> const& statements,
                              TZyVector<DSYSDmsAdministration::SDmsSkippedParamInfo> const& skipped) override
    {
        add("statement " + std::to_string(cookie) + " " + std::to_string(kind) + " " + std::to_string(r.getCode()) +
            " " + text(r.getText()) + " " + std::to_string(statements.size()) + " " + std::to_string(skipped.size()));
    }
    void onReleaseMemoryResult(int cookie, int bytes) override
    {
        add("release " + std::to_string(cookie) + " " + std::to_string(bytes));
    }
    void onMemoryHighWater(int cookie, tZyInt64 v) override
    {
        add("highwater " + std::to_string(cookie) + " " + std::to_string(v));
    }
    void onMemoryUsed(int cookie, tZyInt64 v) override
    {
        add("used " + std::to_string(cookie) + " " + std::to_string(v));
    }
    void onTriggerNewStateResult(int cookie, bool ok) override
    {
        add("trigger " + std::to_string(cookie) + " " + (ok ? "1" : "0"));
    }
    void onOperatingState(CZyString const& state) override { add("state " + text(state)); }
    void onManifestMajorVersion(tZyUInt32 v) override { add("major " + std::to_string(v)); }
    void onManifestMinorVersion(tZyUInt32 v) override { add("minor " + std::to_string(v)); }

private:
    void add(std::string const& line)
    {
        lines.push_back(line);
        if (mShared != nullptr)
        {
            mShared->push_back(mName + " " + line);
        }
    }

    std::string mName;
    std::vector<std::string>* mShared;
};

// A select and a transaction listener: one line per callback,
// "select <cookie> <code> <rows> <user change>", "changed",
// "transaction <type> <code> <first value of the row or -1>".
class CViewRecorder : public NDmsFacadeDSI::IDmsSelectListener, public NDmsFacadeDSI::IDmsTransactionListener
{
public:
    std::vector<std::string> lines;
    std::vector<int> cookies;
    // The transaction's execute index as each answer arrives.
    std::vector<int> indexes;

    int count(std::string const& prefix) const
    {
        int n = 0;
        for (std::string const& l : lines)
        {
            n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }

    void onSelectResult(int cookie, TZyRefCountPointer<NDmsFacadeDSI::IDmsClientViewImpl> const& view,
                        CDmsResult const& r) override
    {
        cookies.push_back(cookie);
        lines.push_back("select " + std::to_string(cookie) + " " + std::to_string(r.getCode()) + " " +
                        std::to_string(view->size()) + " " + (view->isUserChange() ? "user" : "refresh"));
    }
    void onViewChanged(TZyRefCountPointer<NDmsFacadeDSI::IDmsClientViewImpl> const& view) override
    {
        lines.push_back("changed " + std::to_string(view->getState()));
    }
    void onTransactionResult(TZyRefCountPointer<NDmsFacadeDSI::IDmsClientTransactionImpl> const& t, CDmsResult const& r,
                             CDmsVarRow const& row, int type) override
    {
        indexes.push_back(t->getExecuteIndex());
        lines.push_back("transaction " + std::to_string(type) + " " + std::to_string(r.getCode()) + " " +
                        std::to_string(row->size() > 0 ? row->get(0).getInt32() : -1));
    }
};

// The view of the test binding: it counts its destructions.
class CCountedView : public NDmsFacadeDSI::CDmsClientView
{
public:
    CCountedView(std::atomic<int>& destroyed, NDmsFacadeDSI::IDmsSelectListener* listener,
                 NDmsFacadeDSI::IDmsClientFacadeImpl* facade,
                 TZyRefCountPointer<NDmsFacadeDSI::CDmsClientTableImpl> const& tracker, CDmsQuery const& query,
                 std::string const& role)
        : CDmsClientView(listener, facade, tracker, query, CZyString(role.c_str()), EMPTY_TYPES, EMPTY_VAR_MAP),
          mDestroyed(destroyed)
    {
    }
    ~CCountedView() override { ++mDestroyed; }

private:
    std::atomic<int>& mDestroyed;
};

inline TZyVector<CZyString> names(std::vector<std::string> const& list)
{
    TZyVector<CZyString> out;
    for (std::string const& n : list)
    {
        out.push_back(CZyString(n.c_str()));
    }
    return out;
}

// A query of a command, without parameters, with the flags, window and
// notify tables given.
inline CDmsQuery viewQuery(std::string const& command, int flags, int start, int size,
                           std::vector<std::string> const& tables = {})
{
    CDmsQuery q(CDmsQueryImpl::create(CZyString(command.c_str()), EMPTY_VAR_ROW.object(), flags));
    q->setViewStartPosition(start);
    q->setViewSize(size);
    q->setViewSelectId(-1);
    q->setNotifyTables(names(tables));
    return q;
}

// The test process's world with its name registry, made on first use.
struct SWorld
{
    SWorld()
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
    }
    plat::test::World world;
    std::unique_ptr<plat::test::Process> registry;
};

inline SWorld& world()
{
    static SWorld w;
    return w;
}

// A role of this test alone, and of this run of it: a repeated test would
// find the proxy of its earlier run still there.
inline std::string testRole(char const* prefix)
{
    static std::atomic<unsigned> runs(0);
    ::testing::TestInfo const* const info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(prefix) + (info != nullptr ? info->name() : "x") + std::to_string(++runs);
}

// sqlstored serving role, with the stand-in configuration's INI text.
inline std::unique_ptr<plat::test::Process> startSqlstored(std::string const& role, std::string const& ini)
{
    std::string const path = world().world.dir() + "/" + role + ".ini";
    std::ofstream(path) << "[general]\n" << ini;
    char const* const libDir = std::getenv("ZY_LIB_DIR");
    EXPECT_NE(nullptr, libDir);
    std::vector<std::string> args{plat::test::World::binary("sqlstored"),
                                  std::string("--confdir=") + (libDir != nullptr ? libDir : "")};
    for (char const* name : {"DSYSDmsSql", "DSYSDmsAdministration", "DSYSOnOff"})
    {
        args.push_back(std::string("--mapDms.") + name + "=" + role + "." + name);
    }
    return world().world.spawn("local", args, {"SQLSTORECONFIG_FILE=" + path});
}

// Starts a program of the build in the world; ready when it says so.
inline std::unique_ptr<plat::test::Process> startProgram(std::vector<std::string> args, std::string const& ready,
                                                         std::vector<std::string> const& env = {})
{
    args[0] = plat::test::World::binary(args[0]);
    std::unique_ptr<plat::test::Process> p = world().world.spawn("local", args, env);
    EXPECT_TRUE(p->expect(ready, nullptr, kWait)) << args[0];
    return p;
}

// Ends a started service with sig (SIGKILL when it outlives kWait).
inline void stopProcess(std::unique_ptr<plat::test::Process>& p, int sig)
{
    if (p && p->running())
    {
        p->kill(sig);
        if (p->wait(kWait) == -1)
        {
            p->kill(SIGKILL);
            p->wait();
        }
    }
    p.reset();
}

// A test against dms-fake-service serving a role of the test's own.
class CFakeServiceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world();
        role = testRole("Fake");
        fake = startProgram({"dms-fake-service", "--role", role}, "ready");
    }
    void TearDown() override
    {
        if (fake && fake->running())
        {
            fake->writeLine("quit");
            if (fake->wait(kWait) == -1)
            {
                fake->kill(SIGKILL);
            }
        }
    }

    // A script command, confirmed once the service ran it.
    void script(std::string const& command)
    {
        fake->writeLine(command);
        EXPECT_TRUE(fake->expect("done " + command, nullptr, kWait)) << command;
    }

    // Reads the service's lines into printed up to one that starts with
    // prefix (the script commands' confirmations included).
    bool waitFor(std::string const& prefix, plat::test::Process* p = nullptr)
    {
        plat::test::Process& from = p != nullptr ? *p : *fake;
        std::string line;
        while (from.readLine(line, kWait))
        {
            printed.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0)
            {
                return true;
            }
        }
        ADD_FAILURE() << "no line " << prefix;
        return false;
    }
    // A script command through waitFor, so that printed keeps every line.
    void command(std::string const& text)
    {
        fake->writeLine(text);
        waitFor("done " + text);
    }
    int printedCount(std::string const& prefix) const
    {
        int n = 0;
        for (std::string const& l : printed)
        {
            n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }

    TZyRefCountPointer<NDmsFacadeDSI::IDmsClientFacadeImpl> connectedFacade(CRecorder& listener)
    {
        TZyRefCountPointer<NDmsFacadeDSI::IDmsClientFacadeImpl> facade =
            NDmsFacadeDSI::IDmsClientFacadeImpl::getFacade(CZyString(role.c_str()), &listener, nullptr);
        EXPECT_TRUE(dispatchUntil([&] { return listener.has("connected"); }));
        return facade;
    }

    std::string role;
    std::unique_ptr<plat::test::Process> fake;
    std::vector<std::string> printed;
};
} // namespace dmstest
