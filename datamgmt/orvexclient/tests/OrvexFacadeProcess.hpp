#ifndef SQLSTORE_ORVEXCLIENT_TESTS_ORVEXFACADEPROCESS_HPP
#define SQLSTORE_ORVEXCLIENT_TESTS_ORVEXFACADEPROCESS_HPP

// A fresh world with the name registry and dms-ofacade-probe; sqlstored on
// demand. The probe is driven line by line.
#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ofacadetest
{
int const kOfacadeWait = 15000;

class OrvexFacadeProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.reset(new plat::test::World);
        mWorld->enableSlog("local");
        mWorld->enter();
        mRegistry = fwtest::startNameregistry(*mWorld);
        ASSERT_NE(nullptr, mRegistry);
        std::vector<std::string> const args{plat::test::World::binary("dms-ofacade-probe")};
        mProbe = mWorld->spawn("local", args, {});
        ASSERT_TRUE(mProbe->expect("ready", nullptr, kOfacadeWait));
    }

    void TearDown() override
    {
        if (mProbe)
        {
            mProbe->writeLine("quit");
            EXPECT_EQ(0, mProbe->wait(kOfacadeWait));
        }
        mService.reset();
        mRegistry.reset();
    }

    // ini: what follows the service's "[general]" line.
    void startService(std::string const& ini = std::string())
    {
        std::string const path = mWorld->dir() + "/sqlstore.ini";
        std::ofstream(path) << "[general]\n" << ini;
        char const* const libDir = std::getenv("ZY_LIB_DIR");
        ASSERT_NE(nullptr, libDir);
        std::vector<std::string> const args{plat::test::World::binary("sqlstored"), std::string("--confdir=") + libDir};
        mService = mWorld->spawn("local", args, {"SQLSTORECONFIG_FILE=" + path});
    }

    // Sends a command; the lines up to the one that starts with prefix, the
    // last being that one (empty when it never came).
    std::vector<std::string> run(std::string const& command, std::string const& prefix)
    {
        EXPECT_TRUE(mProbe->writeLine(command));
        return until(prefix);
    }

    // A command without an answer line, done once a marker after it is back.
    void act(std::string const& command)
    {
        std::string const mark = "mark" + std::to_string(++mMarks);
        EXPECT_TRUE(mProbe->writeLine(command));
        run("echo " + mark, mark);
    }

    std::vector<std::string> until(std::string const& prefix)
    {
        std::vector<std::string> lines;
        std::string line;
        while (mProbe->readLine(line, kOfacadeWait))
        {
            lines.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0)
            {
                return lines;
            }
        }
        std::string seen;
        for (std::string const& l : lines)
        {
            seen += "\n  " + l;
        }
        ADD_FAILURE() << "no line " << prefix << " after:" << seen;
        // One empty line, so that back() is always there.
        return std::vector<std::string>(1);
    }

    static std::string value(std::string const& line, std::string const& key)
    {
        std::size_t const at = line.find(key + "=");
        if (at == std::string::npos)
        {
            return std::string();
        }
        std::size_t const from = at + key.size() + 1;
        return line.substr(from, line.find(' ', from) - from);
    }

    int slogCount(std::string const& needle) const { return fwtest::countSlog(*mWorld, needle); }

    std::unique_ptr<plat::test::World> mWorld;
    std::unique_ptr<plat::test::Process> mRegistry;
    std::unique_ptr<plat::test::Process> mService;
    std::unique_ptr<plat::test::Process> mProbe;
    int mMarks = 0;
};
} // namespace ofacadetest

#endif
