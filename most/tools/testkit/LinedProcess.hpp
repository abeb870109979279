// What the tests of the MOST processes share: a process whose lines are
// kept, so that a test waits for one and later looks at all.
#pragma once

#include "RingWorld.hpp"

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace mosttools
{
int const kWait = 20000;

class CLined
{
public:
    explicit CLined(std::unique_ptr<plat::test::Process> process) : mProcess(std::move(process)) {}

    // The next line from the cursor on that begins with prefix (tabs
    // between the fields); "" when none came in time.
    std::string next(std::string const& prefix, int timeoutMs = kWait)
    {
        for (;;)
        {
            while (mCursor < mLines.size())
            {
                std::string const& l = mLines[mCursor++];
                if (l.compare(0, prefix.size(), prefix) == 0)
                    return l;
            }
            std::string line;
            if (!mProcess->readLine(line, timeoutMs))
            {
                ADD_FAILURE() << "no line " << prefix << " after:\n" << text();
                return "";
            }
            mLines.push_back(line);
        }
    }
    bool waitFor(std::string const& prefix, int timeoutMs = kWait) { return !next(prefix, timeoutMs).empty(); }
    // Waits for a line that begins with prefix and has every part, read
    // already or still to come (after the cursor's lines); "" when none came.
    std::string withParts(std::string const& prefix, std::vector<std::string> const& parts, int timeoutMs = kWait)
    {
        auto const has = [&](std::string const& l)
        {
            if (l.compare(0, prefix.size(), prefix) != 0)
                return false;
            for (std::string const& p : parts)
                if (l.find(p) == std::string::npos)
                    return false;
            return true;
        };
        for (std::string const& l : mLines)
            if (has(l))
                return l;
        for (;;)
        {
            std::string line;
            if (!mProcess->readLine(line, timeoutMs))
            {
                ADD_FAILURE() << "no line " << prefix << " with the parts after:\n" << text();
                return "";
            }
            mLines.push_back(line);
            if (has(line))
                return line;
        }
    }
    // A line with the prefix read already or still to come.
    bool sawOrWaitFor(std::string const& prefix, int timeoutMs = kWait)
    {
        return !with(prefix).empty() || waitFor(prefix, timeoutMs);
    }
    // Every line read so far that begins with prefix.
    std::vector<std::string> with(std::string const& prefix) const
    {
        std::vector<std::string> out;
        for (std::string const& l : mLines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        return out;
    }
    std::string text() const
    {
        std::string all;
        for (std::string const& l : mLines)
            all += l + "\n";
        return all;
    }
    bool say(std::string const& line) { return mProcess->writeLine(line); }
    plat::test::Process& process() { return *mProcess; }

private:
    std::unique_ptr<plat::test::Process> mProcess;
    std::vector<std::string> mLines;
    std::size_t mCursor = 0;
};

// Whether the one-opener device at path opens within the wait: an ended
// process's descriptor reaches the device's server as a close after the
// exit, and until then the device answers EBUSY. err: the last errno.
inline bool opensAgain(std::string const& path, int& err)
{
    return fwtest::waitUntil(
        [&]
        {
            int const fd = plat_open(path.c_str(), O_RDWR);
            err = fd < 0 ? errno : 0;
            if (fd >= 0)
                plat_close(fd);
            return fd >= 0;
        },
        kWait);
}

// Turns a most-probe's automatic Status on and waits until it took it: its
// script lines and the server's messages reach its thread apart, so a
// message sent at once could come first and get no Status.
inline bool autoStatusOn(CLined& probe)
{
    return probe.say("autostatus on") && !probe.withParts("autostatus", {"\ton"}).empty();
}

// The option that makes the MOST server's traces system-log lines of a
// host (a text trace persistence in the world's folder); more scopes are
// further lines of the file ("<scope prefix> 62 04\n").
inline std::string traceOption(plat::test::World& world, std::string const& moreScopes = "")
{
    std::string const path = world.dir() + "/most-traces.tp";
    FILE* const f = std::fopen(path.c_str(), "w");
    EXPECT_NE(nullptr, f);
    if (f != nullptr)
    {
        std::fputs(("ZyTracePersistence 1.1.0\nsys_most_mss_ 62 04\n" + moreScopes).c_str(), f);
        std::fclose(f);
    }
    return "--tp=" + path;
}

// Every system-log text of one process of node local, a line each (for
// the message of a failed check).
inline std::string processLog(plat::test::World const& world, pid_t pid)
{
    std::string all;
    for (std::string const& text : fwtest::slogTexts(world, pid))
        all += text + "\n";
    return all;
}

// True once a served path opens, within the wait.
inline bool pathServed(std::string const& path)
{
    return fwtest::waitUntil(
        [&]
        {
            int const fd = plat_open(path.c_str(), O_RDONLY);
            if (fd >= 0)
                plat_close(fd);
            return fd >= 0;
        },
        kWait);
}

// "a\tb\tc" from fields.
inline std::string tabs(std::vector<std::string> const& fields)
{
    std::string line;
    for (std::string const& f : fields)
        line += (line.empty() ? "" : "\t") + f;
    return line;
}
} // namespace mosttools
