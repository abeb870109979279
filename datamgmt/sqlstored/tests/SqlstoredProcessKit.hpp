// Real processes for the sqlstored tests: a fresh world with the name
// registry, sqlstored loading the stand-in configuration library with an
// INI file of the test, and dms-probe clients whose answer lines the test
// reads.
#pragma once

#include "../base/tests/SqlTestSupport.hpp"

#include <plat/test/World.hpp>
#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace sqlproc
{
int const kBound = 30000;

// One answer line of the probe (tab-separated key=value fields) and, for
// results, the rows after it.
struct SAnswer
{
    std::string kind;
    std::map<std::string, std::string> fields;
    std::vector<std::string> rows;
    bool ok = false;

    int code() const { return ok && fields.count("code") ? std::atoi(fields.at("code").c_str()) : -1000; }
    std::string get(std::string const& key) const { return fields.count(key) ? fields.at(key) : std::string(); }
    int number(std::string const& key) const { return std::atoi(get(key).c_str()); }
};

inline std::vector<std::string> splitTabs(std::string const& line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string item;
    while (std::getline(in, item, '\t'))
    {
        out.push_back(item);
    }
    return out;
}

class CProbe
{
public:
    CProbe(plat::test::World& world, std::string const& role = "Dms")
    {
        std::vector<std::string> args{plat::test::World::binary("dms-probe")};
        if (role != "Dms")
        {
            args.push_back("--mapDms.DSYSDmsSql=" + role + ".DSYSDmsSql");
            args.push_back("--mapDms.DSYSDmsAdministration=" + role + ".DSYSDmsAdministration");
            args.push_back("--mapDms.DSYSOnOff=" + role + ".DSYSOnOff");
        }
        mProcess = world.spawn("local", args);
        mReady = mProcess->expect("ready", nullptr, kBound);
    }
    ~CProbe()
    {
        if (mProcess->running())
        {
            mProcess->writeLine("quit");
            if (mProcess->wait(kBound) == -1)
            {
                mProcess->kill(SIGKILL);
            }
        }
    }
    bool connected() { return mReady && mProcess->expect("connected", nullptr, kBound); }

    // Lines of a script, separated by '\n'.
    void send(std::string const& script)
    {
        std::stringstream in(script);
        std::string line;
        while (std::getline(in, line))
        {
            mProcess->writeLine(line);
        }
    }

    // The next line that begins with prefix; earlier other lines are kept.
    bool take(std::string const& prefix, std::string& line)
    {
        for (auto it = mKept.begin(); it != mKept.end(); ++it)
        {
            if (it->compare(0, prefix.size(), prefix) == 0)
            {
                line = *it;
                mKept.erase(it);
                return true;
            }
        }
        while (mProcess->readLine(line, kBound))
        {
            if (line.compare(0, prefix.size(), prefix) == 0)
            {
                return true;
            }
            mKept.push_back(line);
        }
        return false;
    }

    // The next line that begins with prefix or equals whole.
    bool takeEither(std::string const& prefix, std::string const& whole, std::string& line)
    {
        for (auto it = mKept.begin(); it != mKept.end(); ++it)
        {
            if (it->compare(0, prefix.size(), prefix) == 0 || *it == whole)
            {
                line = *it;
                mKept.erase(it);
                return true;
            }
        }
        while (mProcess->readLine(line, kBound))
        {
            if (line.compare(0, prefix.size(), prefix) == 0 || line == whole)
            {
                return true;
            }
            mKept.push_back(line);
        }
        return false;
    }

    bool sent(std::string const& tag)
    {
        std::string line;
        return take("sent\t" + tag, line);
    }

    SAnswer answer(std::string const& tag)
    {
        SAnswer a;
        std::string line;
        if (!take("answer\t" + tag + "\t", line))
        {
            return a;
        }
        std::vector<std::string> const parts = splitTabs(line);
        a.kind = parts.size() > 2 ? parts[2] : "";
        for (std::size_t i = 3; i < parts.size(); ++i)
        {
            std::size_t const eq = parts[i].find('=');
            if (eq != std::string::npos)
            {
                a.fields[parts[i].substr(0, eq)] = parts[i].substr(eq + 1);
            }
        }
        a.ok = true;
        if (a.kind == "select" || a.kind == "userproc")
        {
            std::string const rowPrefix = "row\t" + tag + "\t";
            std::string const endLine = "end\t" + tag;
            std::string r;
            while (takeEither(rowPrefix, endLine, r) && r != endLine)
            {
                a.rows.push_back(r.substr(rowPrefix.size()));
            }
            a.ok = r == endLine;
        }
        return a;
    }

    // A line beginning with prefix among those read but not taken.
    bool kept(std::string const& prefix) const
    {
        for (std::string const& l : mKept)
        {
            if (l.compare(0, prefix.size(), prefix) == 0)
            {
                return true;
            }
        }
        return false;
    }

    // Answered at once by the service: every request sent before it on the
    // same interface has been handled.
    bool barrier(std::string const& tag)
    {
        send("q \nselect " + tag);
        return answer(tag).code() == 77;
    }

    plat::test::Process& process() { return *mProcess; }

private:
    std::unique_ptr<plat::test::Process> mProcess;
    std::vector<std::string> mKept;
    bool mReady = false;
};

class SqlstoredProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
        dataDir = world.dir() + "/data";
        sqltest::run("mkdir -p '" + dataDir + "'");
        dbPath = dataDir + "/role.db";
    }

    void TearDown() override
    {
        if (HasFailure() && service)
        {
            for (plat::test::SlogRecord const& r : world.slog("local"))
            {
                if (r.pid == service->pid())
                {
                    std::printf("sqlstored: %s\n", r.text.c_str());
                }
            }
        }
        if (service && service->running())
        {
            service->kill(SIGTERM);
            if (service->wait(kBound) == -1)
            {
                service->kill(SIGKILL);
                service->wait();
            }
        }
    }

    // sqlstored with the stand-in configuration of this INI text (env: more
    // of its environment).
    void startService(std::string const& ini, std::vector<std::string> args = {}, std::vector<std::string> env = {})
    {
        std::string const iniPath = world.dir() + "/sqlstoreconfig.ini";
        std::ofstream(iniPath) << ini;
        char const* const libDir = std::getenv("ZY_LIB_DIR");
        ASSERT_NE(nullptr, libDir);
        args.insert(args.begin(), std::string("--confdir=") + libDir);
        args.insert(args.begin(), plat::test::World::binary("sqlstored"));
        env.push_back("SQLSTORECONFIG_FILE=" + iniPath);
        service = world.spawn("local", args, env);
    }

    std::unique_ptr<CProbe> probe(std::string const& role = "Dms")
    {
        std::unique_ptr<CProbe> p(new CProbe(world, role));
        EXPECT_TRUE(p->connected()) << "the probe of role " << role << " did not connect";
        return p;
    }

    std::string createDatabase() const { return "q create database main as " + dbPath; }

    std::string sqlite(std::string const& sql) const
    {
        return sqltest::run("sqlite3 '" + dbPath + "' '" + sql + "' 2>&1");
    }

    plat::test::World world;
    std::unique_ptr<plat::test::Process> registry;
    std::unique_ptr<plat::test::Process> service;
    std::string dataDir;
    std::string dbPath;
};
} // namespace sqlproc
