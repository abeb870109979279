// The SQL trace and profile writers, the process-wide trace control with
// its four commands run as the trace client runs them, and what reaches
// real connections: open ones, ones made later and ones of other threads.
#include "SqlTestSupport.hpp"

#include <sqlstored/SqlProfile.hpp>
#include <sqlstored/SqlTrace.hpp>
#include <sqlstored/SqlTraceRegistry.hpp>

#include <corekit/ZyByteStream.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace
{
CZyTraceCallbackDef* traceCommand(char const* name, int* index = nullptr)
{
    CZyTraceCallbackManager* const manager = CZyTraceCallbackManager::getInstance();
    for (unsigned i = 0; i < manager->getNumberOfCallbacks(); ++i)
    {
        if (std::strcmp(manager->getCallbackDef(i)->getName(), name) == 0)
        {
            if (index != nullptr)
            {
                *index = static_cast<int>(i);
            }
            return manager->getCallbackDef(i);
        }
    }
    return nullptr;
}

// The call's byte form: argument, then per value its parameter position,
// row 0 and the value (texts with their length and terminating zero).
struct STraceValue
{
    unsigned char position;
    bool text;
    int number;
    std::string value;
};

int runTraceCommand(char const* name, std::vector<STraceValue> const& values)
{
    int index = -1;
    EXPECT_NE(nullptr, traceCommand(name, &index)) << name;
    CZyByteStream data;
    int const argument = 0;
    data.write(&argument, 4);
    for (STraceValue const& v : values)
    {
        unsigned short const row = 0;
        data.write(&v.position, 1);
        data.write(&row, 2);
        if (v.text)
        {
            unsigned short const length = static_cast<unsigned short>(v.value.size() + 1);
            data.write(&length, 2);
            data.write(v.value.c_str(), length);
        }
        else
        {
            data.write(&v.number, 4);
        }
    }
    return CZyTraceCallbackManager::getInstance()->executeCallback(1, static_cast<unsigned short>(index), data);
}

void startTracingCommand(std::string const& letter)
{
    EXPECT_EQ(0, runTraceCommand("startTracing", {{0, true, 0, letter}}));
}

void startProfilingCommand(std::string const& letter, int threshold)
{
    // Parameter 0 is the letter, 1 the threshold.
    EXPECT_EQ(0, runTraceCommand("startProfiling", {{0, true, 0, letter}, {1, false, threshold, ""}}));
}

// What the writers print on standard output during fn.
template <class F> std::string printed(F fn)
{
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

void sleepFunction(sqlite3_context* context, int, sqlite3_value** values)
{
    usleep(static_cast<useconds_t>(sqlite3_value_int(values[0])) * 1000u);
    sqlite3_result_int(context, 1);
}

class SqlTraceTest : public SqlDbFixture
{
protected:
    void TearDown() override
    {
        CSqlTraceRegistry::instance().stopTracing();
        CSqlTraceRegistry::instance().stopProfiling();
        SqlDbFixture::TearDown();
    }
};
} // namespace

TEST(SqlTraceWriters, LinesByOutputThresholdAndText)
{
    struct
    {
        char const* what;
        int setting;
        unsigned threshold;
        char const* sql;
        unsigned long long ns;
        char const* expected;
    } const cases[] = {
        {"trace to stdout", 0, 0, "select 1", 0, "SqlTrace:  select 1\n"},
        {"profile over the threshold", 0, 100, "select 2", 150250000ull, "P select 2 duration in msec: 150.25"},
        {"profile at the threshold", 0, 100, "select 3", 100000000ull, "P select 3 duration in msec: 100"},
        {"profile a nanosecond short", 0, 100, "select 4", 99999999ull, ""},
        {"profile without text", 0, 0, nullptr, 5000000ull, ""},
        {"trace to the trace channel", 1, 0, "select 5", 0, ""},
        {"profile to an unknown output", 7, 0, "select 6", 5000000ull, ""},
    };
    for (auto const& c : cases)
    {
        std::string const out = printed(
            [&]
            {
                if (c.ns == 0)
                {
                    CSqlTrace(c.setting, CZyString("SqlTrace: ")).trace(c.sql);
                }
                else
                {
                    CSqlProfile(c.setting, CZyString("P"), c.threshold).profile(c.sql, c.ns);
                }
            });
        if (*c.expected == '\0')
        {
            EXPECT_EQ("", out) << c.what;
        }
        else
        {
            EXPECT_EQ(0u, out.find(c.expected)) << c.what << ": " << out;
            EXPECT_EQ('\n', out.back()) << c.what;
        }
    }
}

TEST(SqlTraceWriters, LettersPickTheOutput)
{
    struct
    {
        char const* letter;
        int expected;
    } const cases[] = {{"p", 0}, {"P", 0}, {"d", 1}, {"D", 1}, {"s", 2}, {"S", 2}, {"x", 5}, {"", 5}};
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.expected, CSqlTraceRegistry::settingOfLetter(CZyString(c.letter), 5)) << c.letter;
    }
}

TEST(SqlTraceWriters, CommandsAreRegisteredWithTheirParameters)
{
    struct
    {
        char const* name;
        char const* description;
        std::vector<std::pair<char const*, unsigned char>> params;
    } const commands[] = {
        {"startTracing", "Start tracing (p,d,s)", {{"strParam", 2}}},
        {"startProfiling", "Start profiling (p,d,s)", {{"strParam", 2}, {"nParam", 1}}},
        {"stopTracing", "Stop tracing", {}},
        {"stopProfiling", "Stop profiling", {}},
    };
    for (auto const& c : commands)
    {
        CZyTraceCallbackDef const* const def = traceCommand(c.name);
        ASSERT_NE(nullptr, def) << c.name;
        EXPECT_STREQ(c.description, def->getDescription());
        ASSERT_EQ(c.params.size(), def->getParamCount()) << c.name;
        for (unsigned i = 0; i < def->getParamCount(); ++i)
        {
            EXPECT_STREQ(c.params[i].first, def->getParam(i)->getName());
            EXPECT_EQ(c.params[i].second, def->getParam(i)->getType());
        }
    }
}

TEST_F(SqlTraceTest, CommandsReachOpenAndLaterConnectionsOfEveryThread)
{
    // The connection lives and runs in a thread of its own, as the role's
    // worker does; the commands run in this thread.
    CSqlDatabase& db = openDb();
    ASSERT_TRUE(db.execute("create table t(a)"));
    auto inOtherThread = [](std::function<void()> fn)
    {
        std::thread worker(fn);
        worker.join();
    };

    startTracingCommand("p");
    std::string out = printed([&] { inOtherThread([&] { db.execute("insert into t values(1)"); }); });
    EXPECT_EQ("SqlTrace:  insert into t values(1)\n", out);

    // A role's stop request (no force) leaves a command's trace on; the
    // command's stop ends it.
    db.stopSqlTrace(false);
    out = printed([&] { db.execute("insert into t values(2)"); });
    EXPECT_EQ("SqlTrace:  insert into t values(2)\n", out);
    // A role's start does not take over the command's writer either.
    EXPECT_TRUE(db.startSqlTrace(0, CZyString("Role"), false));
    out = printed([&] { db.execute("insert into t values(3)"); });
    EXPECT_EQ("SqlTrace:  insert into t values(3)\n", out);
    CSqlTraceRegistry::instance().stopTracing();
    out = printed([&] { db.execute("insert into t values(4)"); });
    EXPECT_EQ("", out);

    // A connection made in another thread after the command is traced once open.
    startTracingCommand("x"); // unknown letter: the output stays standard output
    EXPECT_TRUE(CSqlTraceRegistry::instance().isTraceCommandActive());
    std::string const otherPath = mDir + "/other.db";
    inOtherThread(
        [&]
        {
            CSqlDatabase later(nullptr, CZyString("Later"), SSqlDatabaseSettings(), nullptr, nullptr, true, CZyString(),
                               CZyString(), false);
            SDmsDatabaseLocation location;
            location.path = CZyString(otherPath.c_str());
            location.name = CZyString("main");
            later.configure(location);
            ASSERT_EQ(0, later.open().getCode());
            out = printed([&] { later.execute("create table u(b)"); });
        });
    EXPECT_EQ("SqlTrace:  create table u(b)\n", out);
    // Connections leave the control when they go.
    EXPECT_EQ(1u, CSqlTraceRegistry::instance().getConnectionCount());
}

TEST_F(SqlTraceTest, ProfilingPrintsOnlyStatementsOverTheThreshold)
{
    CSqlDatabase& db = openDb();
    ASSERT_EQ(SQLITE_OK, sqlite3_create_function(db.getHandle(), "sleepms", 1, SQLITE_UTF8, nullptr, &sleepFunction,
                                                 nullptr, nullptr));
    startProfilingCommand("p", 100);
    EXPECT_EQ(100, CSqlTraceRegistry::instance().getProfileThreshold());
    std::string const out = printed(
        [&]
        {
            db.execute("select sleepms(0)");
            db.execute("select sleepms(120)");
        });
    EXPECT_EQ(0u, out.find("SqlProfile:  select sleepms(120) duration in msec: 1")) << out;
    EXPECT_EQ(std::string::npos, out.find("sleepms(0)")) << out;
    // SQLite measures whole milliseconds here: the text has a fraction only
    // when the time has one (the writers' table shows it).
    EXPECT_GE(std::atof(out.c_str() + out.find("msec: ") + 6), 120.0) << out;

    // A role's profile request with its own threshold does not override the command's.
    EXPECT_TRUE(db.startSqlProfile(0, CZyString("Role"), 0, false));
    EXPECT_EQ("", printed([&] { db.execute("select sleepms(0)"); }));
    CSqlTraceRegistry::instance().stopProfiling();
    EXPECT_EQ(0, CSqlTraceRegistry::instance().getProfileThreshold());
    EXPECT_EQ("", printed([&] { db.execute("select sleepms(120)"); }));

    // Without a command the role's own start and stop act.
    EXPECT_TRUE(db.startSqlProfile(0, CZyString("Role"), 0, false));
    EXPECT_EQ(0u, printed([&] { db.execute("select sleepms(0)"); }).find("Role select sleepms(0) duration in msec: "));
    db.stopSqlProfile(false);
    EXPECT_EQ("", printed([&] { db.execute("select sleepms(0)"); }));
}

TEST_F(SqlTraceTest, ClosedConnectionsKeepTheirWriterUntilOpen)
{
    CSqlDatabase& db = makeDb();
    EXPECT_FALSE(db.startSqlTrace(0, CZyString("Early"), false));
    ASSERT_EQ(0, db.open().getCode());
    // The writer was made while closed; it is not hooked until started open.
    EXPECT_EQ("", printed([&] { db.execute("create table t(a)"); }));
    EXPECT_TRUE(db.startSqlTrace(0, CZyString("Early"), false));
    EXPECT_EQ("Early create table u(a)\n", printed([&] { db.execute("create table u(a)"); }));
}

// Writers switched from another thread, as trace commands come, while the
// connection runs statements in its own: neither thread waits for the other
// for good, and a writer switched off traces nothing more.
TEST_F(SqlTraceTest, WritersSwitchedFromAnotherThreadWhileStatementsRun)
{
    class CCounting : public ISqlTraceWriter
    {
    public:
        explicit CCounting(std::atomic<int>& count) : mCount(count) {}
        void trace(char const*) override { ++mCount; }

    private:
        std::atomic<int>& mCount;
    };
    CSqlDatabase& db = openDb();
    ASSERT_TRUE(db.execute("create table t(a)"));
    std::atomic<int> traced{0};
    std::atomic<bool> done{false};
    std::thread switcher(
        [&]
        {
            while (!done)
            {
                db.setSqlTraceWriter(new CCounting(traced));
                db.setSqlTraceWriter(nullptr);
            }
        });
    // One transaction: the statements, not the disk, set the pace.
    ASSERT_TRUE(db.execute("begin"));
    for (int i = 0; i < 3000; ++i)
    {
        ASSERT_TRUE(db.execute("insert into t values(%d)", i));
    }
    ASSERT_TRUE(db.execute("commit"));
    done = true;
    switcher.join();
    int const seen = traced.load();
    ASSERT_TRUE(db.execute("insert into t values(-1)"));
    EXPECT_EQ(seen, traced.load());
    db.setSqlTraceWriter(new CCounting(traced));
    ASSERT_TRUE(db.execute("insert into t values(-2)"));
    EXPECT_EQ(seen + 1, traced.load());
    db.setSqlTraceWriter(nullptr);
}
