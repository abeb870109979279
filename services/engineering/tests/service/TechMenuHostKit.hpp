// The engineering menu service between real processes: a fresh world with
// the name registry, TechMenuHost (its configuration file under the world's
// file root, its menu traces to the system log) and techmenu-probe clients.
#pragma once

#include <testkit/FrameworkTest.hpp>
#include <testkit/TraceTool.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tmhtest
{
using plat::test::Process;
using plat::test::World;

int const kBound = 30000;

class TechMenuHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
        traceFile = world.dir() + "/techmenu.tp";
        std::ofstream(traceFile) << "ZyTracePersistence 1.1.0\n"
                                    "sys_data_engineering ff 04\n";
    }

    void TearDown() override
    {
        if (HasFailure() && host)
        {
            for (std::string const& t : fwtest::slogTexts(world, host->pid()))
            {
                std::printf("TechMenuHost: %s\n", t.c_str());
            }
        }
    }

    // The configuration file the service reads.
    void writeConfig(std::string const& text)
    {
        std::string const path = world.fsRoot("local") + "/opt/sys/etc/engineering.cfg";
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }

    void startHost(std::vector<std::string> const& extra = {})
    {
        std::vector<std::string> argv = {World::binary("TechMenuHost"), "--tp=" + traceFile};
        argv.insert(argv.end(), extra.begin(), extra.end());
        host = world.spawn("local", argv);
    }

    // A probe, attached ("connected" read).
    std::unique_ptr<Process> probe(std::vector<std::string> const& args)
    {
        std::vector<std::string> argv = {World::binary("techmenu-probe")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::unique_ptr<Process> p = world.spawn("local", argv);
        EXPECT_TRUE(p->expect("ready", nullptr, kBound));
        EXPECT_TRUE(p->expect("connected", nullptr, kBound)) << args[0] << " did not connect";
        return p;
    }
    std::unique_ptr<Process> hmi() { return probe({"--hmi"}); }

    // The service's system-log texts containing needle.
    int hostLines(std::string const& needle) { return fwtest::countSlog(world, host->pid(), needle); }
    bool waitHost(std::string const& needle, int count = 1)
    {
        return fwtest::waitUntil([&] { return hostLines(needle) >= count; }, plat::test::scaledTimeout(kBound));
    }
    // The texts from the first containing from on, up to the first after it
    // containing to.
    std::vector<std::string> hostSpan(std::string const& from, std::string const& to)
    {
        std::vector<std::string> out;
        bool in = false;
        for (std::string const& t : fwtest::slogTexts(world, host->pid()))
        {
            if (!in && t.find(from) != std::string::npos)
            {
                in = true;
            }
            if (in)
            {
                out.push_back(t);
                if (out.size() > 1 && t.find(to) != std::string::npos)
                {
                    break;
                }
            }
        }
        return out;
    }

    // The next line of p that starts with prefix, or "none".
    static std::string next(Process& p, std::string const& prefix)
    {
        std::string line;
        return p.expect(prefix, &line, kBound) ? line : "none";
    }
    // The three attribute values as p prints them next ("debugMode\ttrue",
    // "currentView\tinvalid", ...), in any order, joined by blanks in the
    // order debugMode, currentView, rootMenu.
    static std::string attributes(Process& p)
    {
        std::string values[3];
        char const* const names[3] = {"debugMode\t", "currentView\t", "rootMenu\t"};
        int seen = 0;
        std::string line;
        while (seen < 3 && p.readLine(line, kBound))
        {
            for (int i = 0; i < 3; ++i)
            {
                if (values[i].empty() && line.rfind(names[i], 0) == 0)
                {
                    values[i] = line;
                    ++seen;
                }
            }
        }
        return values[0] + " " + values[1] + " " + values[2];
    }
    // Every line of p up to the first that starts with prefix (included);
    // ends with "none" when it did not come.
    static std::vector<std::string> until(Process& p, std::string const& prefix)
    {
        std::vector<std::string> lines;
        std::string line;
        while (p.readLine(line, kBound))
        {
            lines.push_back(line);
            if (line.rfind(prefix, 0) == 0)
            {
                return lines;
            }
        }
        lines.push_back("none");
        return lines;
    }
    // The next line of p that contains needle, or "none".
    static std::string nextWith(Process& p, std::string const& needle)
    {
        std::string line;
        while (p.readLine(line, kBound))
        {
            if (line.find(needle) != std::string::npos)
            {
                return line;
            }
        }
        return "none";
    }
    static bool hasPrefix(std::vector<std::string> const& lines, std::string const& prefix)
    {
        for (std::string const& l : lines)
        {
            if (l.rfind(prefix, 0) == 0)
            {
                return true;
            }
        }
        return false;
    }
    // A view line and its entry lines (up to "end"); the same for an update
    // with prefix "update\t".
    static std::vector<std::string> view(Process& p, std::string const& prefix = "view\t")
    {
        std::vector<std::string> lines;
        std::string line;
        if (!p.expect(prefix, &line, kBound))
        {
            return {"no " + prefix};
        }
        lines.push_back(line);
        while (p.readLine(line, kBound) && line != "end")
        {
            lines.push_back(line);
        }
        return lines;
    }

    World world;
    std::unique_ptr<Process> registry;
    std::unique_ptr<Process> host;
    std::string traceFile;
};
} // namespace tmhtest
