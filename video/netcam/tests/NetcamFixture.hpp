// The camera stream tests' world: a fresh world with its system log, files
// in its folder, avtp-send runs and the driver's messages.
#pragma once

#include <drvlog/Log.hpp>
#include <netcam/test/Stream.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

namespace netcam
{
namespace test
{

class NetcamTest : public ::testing::Test
{
protected:
    NetcamTest()
    {
        world.enableSlog("local");
        world.enter();
        g_drvVerbosity = 0;
        g_drvSlogSeverity = 5;
        g_drvProgName = "dev-netcam";
        // The error runs on a clock of the test's own, a new run each test.
        g_drvClockNs = [] { return s_clockNs.load(); };
        nextSecond();
    }
    ~NetcamTest() override { g_drvClockNs = s_realClock; }

    // Moves the error runs' clock on by a second and a bit: the next error of
    // each place is written again.
    static void nextSecond() { s_clockNs += 1100000000ull; }

    static inline std::atomic<uint64_t> s_clockNs{0};
    static inline uint64_t (*const s_realClock)() = g_drvClockNs.load();

    std::string path(const std::string& name) const { return world.dir() + "/" + name; }

    void writeBytes(const std::string& file, const Bytes& b) const
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }

    // The pictures as one Annex B file.
    std::string writeStream(const std::string& name, const std::vector<Picture>& pictures) const
    {
        Bytes all;
        for (const Picture& p : pictures)
        {
            Bytes one = annexB(p);
            all.insert(all.end(), one.begin(), one.end());
        }
        std::string f = path(name);
        writeBytes(f, all);
        return f;
    }

    // avtp-send's wait status.
    int avtpSend(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{plat::test::World::binary("avtp-send")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto p = world.spawn("local", argv);
        return p->wait(plat::test::scaledTimeout(30000));
    }

    // The packets avtp-send makes of pictures, read back from its pcap file.
    std::vector<Bytes> packets(const std::vector<Picture>& pictures, const std::vector<std::string>& options = {})
    {
        std::string stream = writeStream("stream.264", pictures);
        std::string pcap = path("stream.pcap");
        std::vector<std::string> args{"--pcap", pcap};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--");
        args.push_back(stream);
        int st = avtpSend(args);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        return readPcap(pcap);
    }

    // The driver's messages so far.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto& r : world.slog("local"))
            out.push_back(r.text);
        return out;
    }
    // Whether a message from the from-th on holds part.
    bool logged(const std::string& part, size_t from = 0) const
    {
        std::vector<std::string> all = messages();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].find(part) != std::string::npos)
                return true;
        return false;
    }

    plat::test::World world;
};

// A NAL unit of type byte t0, second byte t1 and n bytes in all.
inline Bytes unit(uint8_t t0, uint8_t t1, size_t n)
{
    Bytes u(n);
    u[0] = t0;
    if (n > 1)
        u[1] = t1;
    for (size_t i = 2; i < n; ++i)
        u[i] = uint8_t(i * 7 + 3) | 1; // never two zero bytes in a row
    return u;
}

} // namespace test
} // namespace netcam
