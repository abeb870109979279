/*
 * Fixture for tests that drive the application and its clients by text lines: a test writes a
 * command to a process and waits for the answering line, then compares trace counts from the
 * world's log. A test calls root() first, since it fills in the party ids, then client() and
 * connect().
 */
#ifndef TRANSPORT_TESTS_MULTI_MULTITESTSUPPORT_HPP
#define TRANSPORT_TESTS_MULTI_MULTITESTSUPPORT_HPP

// A world with the name registry, the multi-process test application
// fw_multi_app (root and two children) and its outside clients.
#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace multi_test
{
using plat::test::Process;
using plat::test::World;

inline constexpr int kMultiWait = 30000;

class FwMultiWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // registry.
        ASSERT_NE(nullptr, registry);
    }

    // "rror" matches both "Error" and "error".
    void TearDown() override
    {
        // What the application traced, for the failure's report.
        if (HasFailure())
            for (plat::test::SlogRecord const& r : world.slog("local"))
                if (r.text.find("CZy") != std::string::npos || r.text.find("rror") != std::string::npos ||
                    r.text.find(" got ") != std::string::npos)
                    std::fprintf(stderr, "slog %d: %s\n", static_cast<int>(r.pid), r.text.c_str());
    }

    // The root, once it registered the application's interfaces; the
    // party ids of Child1.Echo and Child2.Echo are kept.
    std::unique_ptr<Process> root(std::vector<std::string> args = {}, std::vector<std::string> env = {})
    {
        // The program picks its role from argv[1] and parses options from argv[2] on, so "root"
        // must precede the caller's args.
        args.insert(args.begin(), {World::binary("fw_multi_app"), "root"});
        env.push_back("FWT_TRACE=1");
        std::unique_ptr<Process> p = world.spawn("local", args, env);
        std::string line;
        EXPECT_TRUE(p->expect("root ready", &line, kMultiWait));
        std::istringstream in(line);
        // "root ready 812 ids 5 6" gives rootPid 812 and ids {5, 6}; word swallows the fixed
        // words.
        std::string word;
        in >> word >> word >> rootPid >> word >> ids[0] >> ids[1];
        return p;
    }

    std::unique_ptr<Process> client(std::string const& role, std::vector<std::string> env = {})
    {
        std::unique_ptr<Process> p = world.spawn("local", {World::binary("fwt_client"), "--role", role}, env);
        EXPECT_TRUE(p->expect("ready", nullptr, kMultiWait));
        return p;
    }

    // A failed ASSERT leaves only this helper: the calling test runs on, and got stays unwritten.
    static void ask(Process& p, std::string const& line, std::string const& answer, std::string* got = nullptr)
    {
        ASSERT_TRUE(p.writeLine(line)) << line;
        std::string seen;
        ASSERT_TRUE(p.expect(answer, &seen, kMultiWait)) << line << " -> " << seen;
        if (got != nullptr)
            *got = seen;
    }

    static void connect(Process& c, std::string const& number)
    {
        ask(c, "new", "client " + number);
        ASSERT_TRUE(c.expect(number + " connected", nullptr, kMultiWait));
    }

    // Counts build up over the whole test, so take one before the action and compare the
    // difference.
    int slogCount(std::string const& text) { return fwtest::countSlog(world, text); }

    World world;
    // Declared after world, so it is destroyed before it.
    std::unique_ptr<Process> registry;
    int rootPid = 0;
    unsigned ids[2] = {0u, 0u};
};

} // namespace multi_test

#endif
