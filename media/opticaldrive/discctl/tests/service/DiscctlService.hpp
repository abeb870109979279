// discctl between real processes in a fresh world: the name registry, a
// drive handler (zydrv-standin, or discmechd over odd-model), discctl itself
// and optdrive-probe, whose lines the tests read.
#pragma once

#include <testkit/FrameworkTest.hpp>

#include <devsim/Bytes.hpp>
#include <devsim/test/Host.hpp>

#include <zydrv/ZyDrv.h>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace discctltest
{
int const kBound = 30000;

// A process's output lines, read as far as a test waits for them.
class CLines
{
public:
    explicit CLines(std::unique_ptr<plat::test::Process> process) : mProcess(std::move(process)) {}

    // The first line from the cursor on that starts with prefix; the cursor
    // moves behind it.
    bool waitFor(std::string const& prefix, std::string* out = nullptr, int timeoutMs = kBound)
    {
        auto const deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(timeoutMs));
        for (;;)
        {
            for (; mCursor < mLines.size(); ++mCursor)
            {
                if (mLines[mCursor].compare(0, prefix.size(), prefix) == 0)
                {
                    if (out != nullptr)
                    {
                        *out = mLines[mCursor];
                    }
                    ++mCursor;
                    return true;
                }
            }
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            // The read scales its bound again: it gets the rest unscaled.
            int const factor = plat::test::timeFactor();
            std::string line;
            if (left <= 0 || !mProcess->readLine(line, static_cast<int>((left + factor - 1) / factor)))
            {
                return false;
            }
            mLines.push_back(line);
        }
    }
    // The lines that start with prefix since mark, read so far.
    std::vector<std::string> since(std::size_t mark, std::string const& prefix) const
    {
        std::vector<std::string> out;
        for (std::size_t i = mark; i < mLines.size(); ++i)
        {
            if (mLines[i].compare(0, prefix.size(), prefix) == 0)
            {
                out.push_back(mLines[i]);
            }
        }
        return out;
    }
    std::size_t mark() const { return mCursor; }
    void dump(char const* who) const
    {
        for (std::string const& l : mLines)
        {
            std::printf("%s: %s\n", who, l.c_str());
        }
    }
    plat::test::Process& process() { return *mProcess; }
    bool send(std::string const& line) { return mProcess->writeLine(line); }

private:
    std::unique_ptr<plat::test::Process> mProcess;
    std::vector<std::string> mLines;
    std::size_t mCursor = 0;
};

class DiscctlService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
    }

    void TearDown() override
    {
        if (HasFailure())
        {
            if (probe)
            {
                probe->dump("probe");
            }
            if (service)
            {
                for (std::string const& t : fwtest::slogTexts(world, service->pid()))
                {
                    std::printf("discctl: %s\n", t.c_str());
                }
            }
        }
        probe.reset();
        daemon.reset();
        host.reset();
        if (service)
        {
            service->kill(SIGTERM);
            service->wait(kBound);
        }
    }

    // zydrv-standin with a drive of slots (class 3, laser-on time supported).
    void startStandin(unsigned slots = 1, unsigned driveClass = 3)
    {
        host.reset(new devsim::test::HostProcess(world, "local", {"zydrv-standin"}));
        ASSERT_TRUE(host->ready());
        ASSERT_EQ("ok", host->command("drive " + driveHex(slots, driveClass)));
        ASSERT_EQ("ok", host->command("laser supported=1 dvd=11 cd=22 bdhp=33 bdlp=44"));
    }

    // odd-model of profile (1 single slot, 2 a changer) with a DVD, and
    // discmechd on the tree's library.
    void startDrive(std::string const& profile = "1")
    {
        host.reset(new devsim::test::HostProcess(world, "local", {"odd-model", "--profile=" + profile}));
        ASSERT_TRUE(host->ready());
        ASSERT_EQ("ok", host->command("timing load=1500 eject=1500"));
        ASSERT_EQ("ok", host->command(std::string("insert ") + DISCS_DIR + "/dvd-video.disc"));
        startDaemon();
    }
    void startDaemon()
    {
        daemon = world.spawn("local", {plat::test::World::binary("discmechd"), "-l", DISCMECH_LIB, "-t", "100"});
    }

    void startService(std::vector<std::string> const& extra = {})
    {
        std::vector<std::string> argv = {plat::test::World::binary(serviceProgram)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        service = world.spawn("local", argv);
    }

    void startProbe()
    {
        probe.reset(new CLines(world.spawn("local", {plat::test::World::binary("optdrive-probe")})));
        ASSERT_TRUE(probe->waitFor("ready"));
    }

    // The loader of a drive of slots, idle with a DVD loaded from slot 1.
    static std::string idleLoader(unsigned slots)
    {
        std::string line = "loader mech=5 disc=4 door=2 medium=1 mask=0x80 current=1 slots=" + std::to_string(slots);
        for (unsigned i = 1; i <= slots; ++i)
            line += " slot" + std::to_string(i) + "=" + (i == 1 ? "1" : "2");
        return line;
    }

    // discctl on the stand-in reached "FullyOperable", as the probe sees it.
    void startAll(unsigned slots = 1, unsigned driveClass = 3)
    {
        startStandin(slots, driveClass);
        startProbe();
        startService();
        ASSERT_TRUE(probe->waitFor("attr state Connected"));
        tell(idleLoader(slots));
        ASSERT_TRUE(probe->waitFor("attr state FullyOperable"));
        ASSERT_TRUE(probe->waitFor("attr loader 0 LOADERSTATUS_IDLE"));
        commands();
    }

    // The answer of one probe command.
    std::string ask(std::string const& command, std::string const& answer)
    {
        std::string line;
        if (!probe->send(command) || !probe->waitFor("resp " + answer + " ", &line))
        {
            return "no answer";
        }
        return line.substr(answer.size() + 6);
    }

    static std::string driveHex(unsigned slots, unsigned driveClass)
    {
        ZyDrvDriveInfoExtended d;
        std::memset(static_cast<void*>(&d), 0, sizeof d);
        std::memcpy(d.vendorId, "ZYLAB", 5);
        d.driveId = slots > 1 ? 2 : 1;
        d.numberOfSlots = static_cast<uint8_t>(slots);
        d.driveClass = driveClass;
        return devsim::toHex(reinterpret_cast<uint8_t const*>(&d), sizeof d);
    }

    // The stand-in's drive commands since the last call, "NAME" or "NAME:HEX".
    std::vector<std::string> commands()
    {
        std::vector<std::string> found;
        std::ifstream in(devsim::test::logPath(world, "local", "zydrv-standin"));
        std::string line;
        std::size_t n = 0;
        while (std::getline(in, line))
        {
            std::size_t const at = line.find("devctl /srv/zydrv0 DCMD_ZYDRV_");
            if (at == std::string::npos || n++ < mSeen)
                continue;
            std::string cmd = line.substr(at + 30);
            cmd = cmd.substr(0, cmd.find(" size="));
            if (cmd.compare(0, 9, "GETLOADER") == 0 || cmd == "GETDRIVEACCESS")
                continue;
            std::size_t const data = line.find("data=");
            if (data != std::string::npos && data + 5 < line.size())
                cmd += ":" + line.substr(data + 5);
            found.push_back(cmd);
        }
        mSeen = n;
        return found;
    }
    void tell(std::string const& line) { ASSERT_EQ("ok", host->command(line)) << line; }

    // Whether the stand-in has received n reads of a notification queue.
    bool waitForQueuedReads(std::size_t n)
    {
        return fwtest::waitUntil(
            [&]
            {
                std::ifstream in(devsim::test::logPath(world, "local", "zydrv-standin"));
                std::size_t count = 0;
                for (std::string line; std::getline(in, line);)
                    count += line.find("DCMD_ZYDRV_GETLOADERINFO_QUEUED") != std::string::npos ? 1 : 0;
                return count >= n;
            },
            plat::test::scaledTimeout(kBound));
    }

    // SIGTERM to discctl: its wait status, and ms the milliseconds until it ended.
    int terminate(long& ms)
    {
        auto const sent = std::chrono::steady_clock::now();
        if (!service->kill(SIGTERM))
            return -1;
        int const status = service->wait(kBound);
        ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count());
        return status;
    }

    // SIGTERM ends discctl cleanly and well within the 10 s time-out of the
    // worker's queue read, which the end must not wait for.
    void expectSigtermEndsItSoon()
    {
        long ms = 0;
        int const status = terminate(ms);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(0, WEXITSTATUS(status));
        EXPECT_LT(ms, 5000);
        service.reset();
    }

    plat::test::World world;
    std::unique_ptr<plat::test::Process> registry;
    std::unique_ptr<devsim::test::HostProcess> host;
    std::unique_ptr<plat::test::Process> daemon;
    std::unique_ptr<plat::test::Process> service;
    // The program that runs the drive control component.
    std::string serviceProgram = "discctl";
    std::unique_ptr<CLines> probe;
    std::size_t mSeen = 0;
};
} // namespace discctltest
