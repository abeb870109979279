// diskwardd between real processes in a fresh world: the name registry,
// hdd-model with ext4 images, envperiphery-standin on the model's pin,
// errmem-standin as the error memory, and hddmgr-probe and
// versioninfo-probe as clients.
#pragma once

#include <hddmgr_testkit/Wait.hpp>

#include <devsim/test/Host.hpp>

#include <plat/test/Images.hpp>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>
#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace program_test
{

using plat::test::Process;
using plat::test::World;
// In milliseconds, and the default for the helpers' ms parameters. Several of them stretch it with
// scaledTimeout().
const int kWait = 30000;
const uint32_t kSectors = 8192;

// An aggregate, so SModel{false} turns the pin off and keeps the other defaults.
struct SModel
{
    bool pinOn = true;
    int temperature = 35;
    bool partitions = true;
};

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter("local");
        registry = fwtest::startNameregistry(world, kWait);
        ASSERT_NE(registry, nullptr);
    }

    // hdd-model with the four ext4 partitions of the configuration.
    void startModel(const SModel& m = SModel())
    {
        std::string desc = "model TEST DISK\nserial S1\nfirmware F1\ncapacity 65536\n"
                           "attribute 194 0x0022 35 30 35\nspin-up 0\n";
        if (m.partitions)
            for (const char* t : {"t177", "t178", "t179", "t180"})
            {
                // The image's name, such as hd0t177, and the partition line below carry the same
                // suffix, so both have to change together. The images exist before the model
                // starts.
                ASSERT_TRUE(plat::test::makeExt4(world.fsRoot("local") + "/dev/hd0" + t, kSectors / 2));
                desc += std::string("partition ") + t + " " + std::to_string(kSectors) + "\n";
            }
        const std::string file = world.dir() + "/test.disk";
        // The temporary stream is closed at the end of this statement, so the description is
        // completely written before the model opens it.
        std::ofstream(file) << desc;
        hdd.reset(new devsim::test::HostProcess(world, "local", {"hdd-model", "--disk", file}));
        ASSERT_TRUE(hdd->ready());
        world.enter("local");
        // Set by command once the model is ready. With pinOn false the pin goes off here, before a
        // periphery started afterwards can look at it.
        cmd("temperature " + std::to_string(m.temperature));
        if (!m.pinOn)
            cmd("pin off");
    }
    std::string cmd(const std::string& line) { return hdd->command(line); }

    void startPeriphery()
    {
        // Works on the model's device, so startModel() has to come first.
        periphery = world.spawn("local", {World::binary("envperiphery-standin"), "--hdd-model=/dev/devsim/hdd-model"});
        ASSERT_TRUE(periphery->expect("boot", nullptr, kWait));
    }
    void startErrorMemory()
    {
        errmem = world.spawn("local", {World::binary("errmem-standin"), "--asker=HDDMgr"});
        ASSERT_TRUE(errmem->expect("ready", nullptr, kWait));
    }
    // The settings server's stand-in and the page it mirrors.
    void startSettings()
    {
        settings = world.spawn("local", {World::binary("sysetsrv-standin")});
        ASSERT_TRUE(settings->expect("boot", nullptr, kWait));
        mirror = world.spawn("local", {World::binary("PageMirror")});
        // Waits on the settings process, not on the mirror: its "register" line is the sign that
        // the mirror has reached it.
        ASSERT_TRUE(settings->expect("register", nullptr, kWait));
    }
    // The usual world: model, periphery, settings and error memory.
    void startWorld(const SModel& m = SModel())
    {
        startModel(m);
        startPeriphery();
        startSettings();
        startErrorMemory();
    }

    // Returns without waiting, for tests that expect the process to end early or want to watch its
    // start.
    std::unique_ptr<Process> diskwardd(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), World::binary("diskwardd"));
        return world.spawn("local", args);
    }
    void startManager(std::vector<std::string> args = {"-v", "2"})
    {
        // Assigned before the wait, because logged() counts only records with this process's pid.
        // Lines of an earlier manager therefore cannot satisfy it.
        manager = diskwardd(args);
        ASSERT_TRUE(waitLogged("start DSI..."));
    }

    // A probe of the manager's interfaces.
    Process& probe(const std::vector<std::string>& want = {"connected DSYSHDDMgr", "connected DSYSOnOff"})
    {
        probes.push_back(world.spawn("local", {World::binary("hddmgr-probe")}));
        Process& p = *probes.back();
        EXPECT_TRUE(p.expect("ready", nullptr, kWait));
        // The lines may come in any order: each one read is struck off this list until it is
        // empty. Other lines read meanwhile are dropped and do not reach the history.
        std::vector<std::string> left = want;
        std::string line;
        while (!left.empty() && p.readLine(line, kWait))
            left.erase(std::remove(left.begin(), left.end(), line), left.end());
        // The message is built only on failure, when the list has a first element.
        EXPECT_TRUE(left.empty()) << left.front();
        // The vector owns pointers, so this reference stays valid when later probes make it grow.
        return p;
    }
    // A line of p that starts with prefix, among those read so far or the
    // next ones; each line matches once.
    bool see(Process& p, const std::string& prefix, std::string* out = nullptr, int ms = kWait)
    {
        // Lines skipped in one call are kept for the next. If "A" arrives while "B" is awaited, a
        // later see() for "A" finds it here, whereas expect() and readLine() do not look here.
        std::vector<std::string>& h = history[p.pid()];
        for (auto it = h.begin(); it != h.end(); ++it)
            if (it->rfind(prefix, 0) == 0)
            {
                if (out)
                    *out = *it;
                h.erase(it);
                return true;
            }
        std::string line;
        // The timeout applies to each read, so a process that keeps printing other lines can hold
        // the loop longer than ms.
        while (p.readLine(line, plat::test::scaledTimeout(ms)))
        {
            if (line.rfind(prefix, 0) == 0)
            {
                if (out)
                    *out = line;
                return true;
            }
            h.push_back(line);
        }
        return false;
    }
    // The first line after the command that starts with prefix.
    std::string answer(Process& p, const std::string& command, const std::string& prefix)
    {
        p.writeLine(command);
        std::string line;
        EXPECT_TRUE(p.expect(prefix, &line, kWait)) << command;
        return line;
    }

    // The system-log lines of diskwardd that contain part.
    int logged(const std::string& part) const
    {
        // Counts through the whole log on each call, and gives 0 before a manager has been
        // started.
        int n = 0;
        for (const plat::test::SlogRecord& r : world.slog("local"))
            if (manager && r.pid == manager->pid() && r.text.find(part) != std::string::npos)
                ++n;
        return n;
    }
    // Satisfied by n or more matches since the manager started. To wait for a repeated event, ask
    // for one more than logged() returned before it.
    bool waitLogged(const std::string& part, int n = 1, int ms = kWait)
    {
        return plat::test::waitUntil([&] { return logged(part) >= n; }, plat::test::scaledTimeout(ms));
    }
    // Exit code of the manager, -1 when it did not end in time.
    int exitCode(int ms = kWait)
    {
        const int status = manager->wait(plat::test::scaledTimeout(ms));
        if (status == -1)
            return -1;
        // A death by signal becomes 128 plus its number, as in a shell: SIGTERM, 15, gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // versioninfo-probe ask HDDMgr: its lines up to the result.
    std::vector<std::string> versions()
    {
        std::unique_ptr<Process> v = world.spawn("local", {World::binary("versioninfo-probe"), "ask", "HDDMgr"});
        std::vector<std::string> out;
        std::string line;
        while (v->readLine(line, plat::test::scaledTimeout(kWait)))
        {
            if (line == "ready")
                continue;
            // The result line is kept as the last element, so a list of three entries has size 4.
            // On a timeout or an early end the vector has no result line.
            out.push_back(line);
            if (line.rfind("result", 0) == 0)
                break;
        }
        v->wait();
        return out;
    }
    std::string mounts()
    {
        std::string out;
        plat::test::runProgram({World::binary("plat-mount"), "list"}, &out);
        return out;
    }
    std::vector<std::string> modelLog(const std::string& part)
    {
        std::vector<std::string> out;
        for (const std::string& t : devsim::test::logTexts(devsim::test::logPath(world, "local", "hdd-model")))
            if (t.find(part) != std::string::npos)
                out.push_back(t);
        return out;
    }
    // The ATA command bytes of the model's pass-throughs, in order.
    std::vector<std::string> ataCommands()
    {
        std::vector<std::string> out;
        for (const std::string& t : modelLog("pt "))
        {
            // "cdb=" takes 4 characters and each byte two hex digits, so offset 28 is byte 14, the
            // command byte of a 16-byte ATA pass-through. The size check asks for 30 digits,
            // enough for both of that byte. modelLog() matches "pt " anywhere in a line, so the
            // start is tested again.
            const size_t at = t.find("cdb=");
            if (t.rfind("pt ", 0) == 0 && at != std::string::npos && t.size() >= at + 4 + 30)
                out.push_back(t.substr(at + 4 + 28, 2));
        }
        return out;
    }
    void TearDown() override
    {
        // A failure shows the manager's last lines.
        if (HasFailure())
        {
            const auto records = world.slog("local");
            // The last 80 records: with 200 the dump starts at index 120. The comparison keeps the
            // unsigned subtraction from wrapping when there are fewer.
            const size_t from = records.size() > 80 ? records.size() - 80 : 0;
            for (size_t i = from; i < records.size(); ++i)
                fprintf(stderr, "slog %d: %s\n", int(records[i].pid), records[i].text.c_str());
            // What is left here was read by see() but matched none of its calls, which often shows
            // what came in place of the expected line.
            for (const auto& h : history)
                for (const std::string& l : h.second)
                    fprintf(stderr, "read %d: %s\n", int(h.first), l.c_str());
        }
        // The clients leave before their server is stopped.
        for (auto& p : probes)
            p->writeLine("quit");
        probes.clear();
        // Skipped when the test has already ended the manager. Otherwise SIGTERM has to end it
        // within the timeout, so each test also checks that it can be stopped.
        if (manager && manager->running())
        {
            manager->kill(SIGTERM);
            EXPECT_NE(manager->wait(plat::test::scaledTimeout(kWait)), -1);
        }
    }

    // First, so that it is destroyed last, after the process objects below that were started in
    // it.
    World world;
    std::unique_ptr<Process> registry;
    std::unique_ptr<devsim::test::HostProcess> hdd;
    std::unique_ptr<Process> periphery;
    std::unique_ptr<Process> errmem;
    std::unique_ptr<Process> settings;
    std::unique_ptr<Process> mirror;
    std::unique_ptr<Process> manager;
    std::vector<std::unique_ptr<Process>> probes;
    std::map<pid_t, std::vector<std::string>> history;
};

} // namespace program_test
