// ConsoleXfer against the multicore console model: the packets it writes,
// the console's back-pressure and loss of its logger, the files of a pass
// and the upload directory of the daemon.
#include "PacketReader.hpp"

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using consolesim::Packet;
using plat::test::Process;
using plat::test::World;

namespace
{
std::string const kContent = []
{
    std::string s;
    for (int i = 0; i < 500; ++i)
    {
        s += "0123456789";
    }
    return s;
}();
std::uint32_t const kContentCrc = 0xA39E1D9Du; // CRC-32 of kContent

void writeFile(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(std::string const& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class ConsoleXferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter("local");
        dir = world.nodeDir("local");
        base = dir + "/multicore";
    }

    // The console model serving base (or the default path without one).
    void startModel(std::string const& letters = "FG", bool defaultPath = false)
    {
        std::vector<std::string> argv = {World::binary("consolexfer-sim"), "--letters", letters};
        if (!defaultPath)
        {
            argv.insert(argv.end(), {"--path", base});
        }
        model = world.spawn("local", argv);
        ASSERT_TRUE(model->expect("ready"));
    }

    void control(std::string const& command)
    {
        ASSERT_TRUE(model->writeLine(command));
        std::string line;
        ASSERT_TRUE(model->readLine(line));
        ASSERT_EQ(line, "ok") << command;
    }

    // ConsoleXfer with its standard error on its output; its exit code.
    int run(std::vector<std::string> args, std::vector<std::string>* out = nullptr, bool withPath = true,
            std::vector<std::string> env = {})
    {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", World::binary("ConsoleXfer")};
        argv.insert(argv.end(), args.begin(), args.end());
        if (withPath)
        {
            env.push_back("MULTICORE_PATH=" + base);
        }
        auto p = world.spawn("local", argv, env);
        std::string line;
        while (p->readLine(line))
        {
            if (out != nullptr)
            {
                out->push_back(line);
            }
        }
        int const status = p->wait();
        lastPid = p->pid();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<Packet> packets(char letter = 'F', std::string const& at = "")
    {
        std::vector<Packet> out;
        for (std::string const& r : consolesim::readRecords((at.empty() ? base : at) + "/navi/" + letter))
        {
            Packet p;
            EXPECT_TRUE(consolesim::parsePacket(r, &p)) << r.size();
            raw.push_back(r);
            out.push_back(p);
        }
        return out;
    }

    int slogCount(std::string const& text)
    {
        int n = 0;
        for (auto const& r : world.slog("local"))
        {
            n += r.text.find(text) != std::string::npos;
        }
        return n;
    }

    World world;
    std::string dir;
    std::string base;
    std::unique_ptr<Process> model;
    std::vector<std::string> raw;
    pid_t lastPid = 0;
};
} // namespace

TEST_F(ConsoleXferTest, AFileBecomesItsPackets)
{
    startModel();
    std::string const file = dir + "/n.bin";
    writeFile(file, kContent);
    timespec const times[2] = {{1700000000, 123000000}, {1700000000, 123000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(run({file}), 0);
    std::vector<Packet> const p = packets();
    ASSERT_EQ(p.size(), 2u);
    ASSERT_EQ(raw[0].size(), 4096u);
    ASSERT_EQ(raw[1].size(), 24u + 950u);
    // The first packet's fixed bytes: tag, version, flags 2; checksum 0,
    // 4050 data bytes; then the file header: modification time 1700000000123
    // ms, reserved 0, name length 6, "n.bin".
    std::string const head0 = std::string("UPL\x01\x02\0\0\0", 8);
    std::string const mid0 = std::string("\0\0\0\0\xD2\x0F\0\0", 8);
    std::string const file0 = std::string("\x7B\x68\xE5\xCF\x8B\x01\0\0\0\0\0\0\x06\0\0\0n.bin\0", 22);
    EXPECT_EQ(raw[0].substr(0, 8), head0);
    EXPECT_EQ(raw[0].substr(16, 8), mid0);
    EXPECT_EQ(raw[0].substr(24, 22), file0);
    EXPECT_EQ(raw[0].substr(46), kContent.substr(0, 4050));
    // The last: flags 1, the CRC-32 of the whole content, 950 bytes.
    std::string const head1 = std::string("UPL\x01\x01\0\0\0", 8);
    std::string const mid1 = std::string("\x9D\x1D\x9E\xA3\xB6\x03\0\0", 8);
    EXPECT_EQ(raw[1].substr(0, 8), head1);
    EXPECT_EQ(raw[1].substr(16, 8), mid1);
    EXPECT_EQ(raw[1].substr(24), kContent.substr(4050));
    EXPECT_EQ(p[1].checksum, kContentCrc);
    // One transfer id and the tool's pid in both.
    EXPECT_EQ(p[0].transferId, p[1].transferId);
    EXPECT_EQ(p[0].pid, p[1].pid);
    EXPECT_EQ(p[0].pid, static_cast<std::uint32_t>(lastPid));
}

TEST_F(ConsoleXferTest, PacketSizesConsolesAndEmptyFiles)
{
    startModel();
    writeFile(dir + "/small", std::string(2000, 's'));
    writeFile(dir + "/empty", "");
    struct Case
    {
        std::vector<std::string> args;
        char letter;
        std::vector<std::size_t> sizes; // of the records
    } const cases[] = {
        {{"-p", "100", dir + "/small"}, 'F', {512, 512, 512, 512, 94}},
        {{"-p512", dir + "/small"}, 'F', {512, 512, 512, 512, 94}},
        {{dir + "/small"}, 'F', {24 + 16 + 6 + 2000}},
        {{dir + "/empty"}, 'F', {}},
        {{"-c", "G", dir + "/small"}, 'G', {24 + 16 + 6 + 2000}},
    };
    for (Case const& c : cases)
    {
        ASSERT_EQ(run(c.args), 0);
        raw.clear();
        packets(c.letter);
        std::vector<std::size_t> sizes;
        for (std::string const& r : raw)
        {
            sizes.push_back(r.size());
        }
        EXPECT_EQ(sizes, c.sizes) << c.args[0];
        // Nothing on the other console.
        EXPECT_TRUE(packets(c.letter == 'F' ? 'G' : 'F').empty());
    }
}

TEST_F(ConsoleXferTest, WithoutMulticorePathTheDefaultConsole)
{
    startModel("F", true);
    writeFile(dir + "/small", "abc");
    ASSERT_EQ(run({dir + "/small"}, nullptr, false), 0);
    std::vector<Packet> const p = packets('F', "/zysystem/multicore");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].flags, 3u);
    EXPECT_EQ(p[0].data, "abc");
}

TEST_F(ConsoleXferTest, TheConsolesRefusals)
{
    startModel();
    writeFile(dir + "/small", "abc");
    struct Case
    {
        std::string control; // the model's state
        std::string line;    // ConsoleXfer's output line
        std::string slog;    // its system-log line
        std::size_t records;
    } const cases[] = {
        {"set F logger off", "No logger connected to multicore", "", 0},
        {"set F failopen 13", "Error opening multicore console F", "File Upload: Error opening " + base + "/navi/F", 0},
        {"set F eagain 3", "", "File Upload: Error write  errno: EAGAINH will continue", 1},
        {"set F eagain 11", "Error uploading file " + dir + "/small",
         "File Upload: Error write errno: EAGAINH will stop", 0},
    };
    for (Case const& c : cases)
    {
        control(c.control);
        int const before = c.slog.empty() ? 0 : slogCount(c.slog);
        std::vector<std::string> out;
        ASSERT_EQ(run({dir + "/small"}, &out), 0) << c.control;
        EXPECT_EQ(out, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.control;
        if (!c.slog.empty())
        {
            EXPECT_EQ(slogCount(c.slog), before + 1) << c.control;
        }
        EXPECT_EQ(packets().size(), c.records) << c.control;
        control("set F logger on");
        control("set F failopen 0");
        control("set F eagain 0");
    }
}

TEST_F(ConsoleXferTest, FilesOfAPass)
{
    startModel();
    ASSERT_EQ(mkdir((dir + "/archive").c_str(), 0755), 0);
    writeFile(dir + "/one", "1");
    writeFile(dir + "/two", "22");
    writeFile(dir + "/three", "333");
    std::vector<std::string> out;
    // -r removes; an open error stops further opening.
    ASSERT_EQ(run({"-r", dir + "/one", dir + "/missing", dir + "/two"}, &out), 0);
    EXPECT_EQ(out, std::vector<std::string>{"Error opening file " + dir + "/missing: error=2"});
    std::vector<Packet> p = packets();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].name, "one");
    EXPECT_FALSE(exists(dir + "/one"));
    EXPECT_TRUE(exists(dir + "/two"));
    // -a moves into the archive.
    out.clear();
    ASSERT_EQ(run({"-v", "-a", dir + "/archive", dir + "/two", dir + "/three"}, &out), 0);
    EXPECT_EQ(packets().size(), 2u);
    EXPECT_FALSE(exists(dir + "/two"));
    EXPECT_TRUE(exists(dir + "/archive/two"));
    EXPECT_TRUE(exists(dir + "/archive/three"));
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out[0], "Uploading " + dir + "/two (packet size 4096, delay 0)");
    // A move that fails says so.
    writeFile(dir + "/four", "4");
    out.clear();
    ASSERT_EQ(run({"-a", dir + "/no-archive", dir + "/four"}, &out), 0);
    EXPECT_EQ(out, std::vector<std::string>{"Error moving file " + dir + "/four"});
    EXPECT_TRUE(exists(dir + "/four"));
}

TEST_F(ConsoleXferTest, BadUsage)
{
    startModel();
    struct Case
    {
        std::vector<std::string> args;
        int code;
    } const cases[] = {
        {{"-x"}, 255},      {{"-p"}, 255},         {{"-p", "-r"}, 255}, {{"-p", "2000000"}, 255},
        {{"-c", "%"}, 255}, {{"-p", "12ab"}, 255}, {{"-h"}, 0},         {{"--help"}, 0},
    };
    for (Case const& c : cases)
    {
        std::vector<std::string> out;
        EXPECT_EQ(run(c.args, &out), c.code) << c.args[0];
        if (c.code == 255)
        {
            EXPECT_EQ(out, std::vector<std::string>{"Bad Usage."}) << c.args[0];
        }
    }
}

// The daemon: every upload is observed on the console; its own pid comes
// from its system-log lines and it is ended by it.
class ConsoleXferDaemon : public ConsoleXferTest
{
protected:
    void startDaemon(std::vector<std::string> extra)
    {
        upload = dir + "/upload";
        ASSERT_EQ(mkdir(upload.c_str(), 0755), 0);
        std::vector<std::string> args = {"-v", "-D", upload, "-i", "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The detached process starts the platform's threads afresh, which the
        // thread sanitizer refuses after a fork unless told.
        ASSERT_EQ(run(args, nullptr, true, {"TSAN_OPTIONS=die_after_fork=0"}), 0); // the parent ends once detached
        for (int i = 0; i < 1000 && daemonPid == 0; ++i)
        {
            for (auto const& r : world.slog("local"))
            {
                int pid = 0;
                if (r.text.find(": watching ") != std::string::npos && sscanf(r.text.c_str(), "pid %d:", &pid) == 1)
                {
                    daemonPid = pid;
                }
            }
            usleep(10 * 1000);
        }
        ASSERT_NE(daemonPid, 0);
    }

    void TearDown() override
    {
        if (daemonPid != 0)
        {
            kill(daemonPid, SIGKILL);
        }
    }

    // The packets of the console until one of the file name comes whole.
    std::vector<Packet> until(std::string const& name)
    {
        std::vector<Packet> all;
        for (int i = 0; i < 1000; ++i)
        {
            std::vector<Packet> p = packets();
            all.insert(all.end(), p.begin(), p.end());
            for (Packet const& k : all)
            {
                if (k.name == name && (k.flags & 1u) != 0)
                {
                    return all;
                }
            }
            usleep(10 * 1000);
        }
        ADD_FAILURE() << "no upload of " << name;
        return all;
    }

    std::string upload;
    pid_t daemonPid = 0;
};

TEST_F(ConsoleXferDaemon, FilesAreUploadedOnceTheirSizeStays)
{
    startModel();
    // The marker's upload pauses after its first packet (-d): the growing
    // file then grows, in the scan that uploads the marker.
    startDaemon({"-p", "512", "-d", "2000"});
    ASSERT_EQ(symlink((dir + "/secret").c_str(), (upload + "/0-link").c_str()), 0);
    writeFile(dir + "/secret", "secret");
    writeFile(upload + "/a-mark", std::string(500, 'm')); // two packets
    writeFile(upload + "/b-grow", "grow");
    bool grown = false;
    std::vector<Packet> seen;
    for (int i = 0; i < 1000 && !grown; ++i)
    {
        std::vector<Packet> p = packets();
        seen.insert(seen.end(), p.begin(), p.end());
        for (Packet const& k : seen)
        {
            if (k.name == "a-mark")
            {
                std::ofstream(upload + "/b-grow", std::ios::app) << "n";
                grown = true;
            }
        }
        if (!grown)
        {
            usleep(10 * 1000);
        }
    }
    ASSERT_TRUE(grown);
    std::vector<Packet> const p = until("b-grow");
    seen.insert(seen.end(), p.begin(), p.end());
    // Once each, the growing one with the size it kept; never the link.
    writeFile(upload + "/c-after", "c");
    std::vector<Packet> const later = until("c-after");
    seen.insert(seen.end(), later.begin(), later.end());
    std::vector<std::string> names;
    for (Packet const& k : seen)
    {
        if ((k.flags & 2u) != 0)
        {
            names.push_back(k.name);
            if (k.name == "b-grow")
            {
                EXPECT_EQ(k.data, "grown");
            }
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a-mark", "b-grow", "c-after"}));
    EXPECT_TRUE(exists(upload + "/a-mark")); // neither removed nor moved
    EXPECT_TRUE(exists(upload + "/0-link"));
}

TEST_F(ConsoleXferDaemon, RemovedAfterUpload)
{
    startModel();
    startDaemon({"-r"});
    writeFile(upload + "/x", "x");
    until("x");
    for (int i = 0; i < 1000 && exists(upload + "/x"); ++i)
    {
        usleep(10 * 1000);
    }
    EXPECT_FALSE(exists(upload + "/x"));
}
