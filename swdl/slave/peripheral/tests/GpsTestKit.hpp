// What the GPS tests share: firmware images built field by field, the
// receiver model (swdl-sim board "gps") with its log, and UBX frames as the
// model logs them.
#pragma once

#include "PeriphTestKit.hpp"

#include <swdlperiph/GSwdlUbloxLowLovel.hpp>

#include <cstdlib>

namespace gpstest
{
using devsim::Bytes;

inline void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

inline uint32_t get32(Bytes const& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// An image: the header fields at their offsets, the version text at 48,
// the 32-bit Fletcher pair of offsets 4..L behind the checked area (the
// image's last 8 bytes).
struct SGpsImage
{
    size_t size = 1000;
    std::string magic = "UBX8";
    uint32_t start = 0x00800000;
    uint32_t romField = 0x7F;
    uint16_t romMask = 0;
    std::string version = "1.00 (test)";
    unsigned seed = 1;

    uint32_t end() const { return start + uint32_t(size) - 8; }
    Bytes bytes() const
    {
        Bytes b = periph::pattern(size, seed);
        std::memcpy(b.data(), magic.data(), 4);
        put32(b, 12, start);
        put32(b, 16, start + (size > 0x200 ? 0x100 : 0));
        put32(b, 20, end());
        put32(b, 24, start + 48);
        put32(b, 36, romField << 24);
        b[40] = uint8_t(romMask);
        b[41] = uint8_t(romMask >> 8);
        std::memcpy(b.data() + 48, version.c_str(), version.size() + 1);
        size_t const l = size - 8;
        uint32_t a = 0, c = 0;
        for (size_t i = 4; i + 4 <= l; i += 4)
        {
            a += get32(b, i);
            c += a;
        }
        put32(b, l, a);
        put32(b, l + 4, c);
        return b;
    }
    std::string text() const
    {
        Bytes const b = bytes();
        return std::string(b.begin(), b.end());
    }
};

// A frame as the tests write it out: sync, class, ID, length, payload, checksum.
inline Bytes frame(uint8_t cls, uint8_t id, Bytes const& payload)
{
    Bytes f;
    f.reserve(payload.size() + 8);
    for (uint8_t b : {uint8_t(0xB5), uint8_t(0x62), cls, id, uint8_t(payload.size()), uint8_t(payload.size() >> 8)})
        f.push_back(b);
    for (uint8_t b : payload)
        f.push_back(b);
    uint8_t a = 0, c = 0;
    for (size_t i = 2; i < f.size(); ++i)
    {
        a = uint8_t(a + f[i]);
        c = uint8_t(c + a);
    }
    f.push_back(a);
    f.push_back(c);
    return f;
}

inline std::string hex(Bytes const& b)
{
    return devsim::TransactionLog::bytes("data", b).substr(5);
}

class GpsTest : public swdljobtest::HuJobsTest
{
protected:
    void SetUp() override
    {
        swdljobtest::HuJobsTest::SetUp();
        registerSwdlPeripheralJobs();
        // The job starts slay by name, as on the unit.
        char const* bin = getenv("ZY_BIN_DIR");
        char const* path = getenv("PATH");
        setenv("PATH", (std::string(bin ? bin : ".") + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override
    {
        mHost.reset();
        swdljobtest::HuJobsTest::TearDown();
    }
    void startBoard(std::string const& keys = "")
    {
        std::string const file = world().dir() + "/gps.board";
        // Each board starts erased.
        std::filesystem::remove(world().dir() + "/gps.flash");
        std::filesystem::remove(world().dir() + "/gps.flash.state");
        std::ofstream(file) << "device gps /dev/ser3 image=" << world().dir() << "/gps.flash " << keys << "\n";
        mHost.reset(new devsim::test::HostProcess(
            world(), "local", {plat::test::World::binary("swdl-sim"), "--board", "gps", "--file", file}));
        ASSERT_TRUE(mHost->ready());
    }
    std::string logFile() { return devsim::test::logPath(world(), "local", "gps"); }
    std::vector<std::string> texts() { return devsim::test::logTexts(logFile()); }
    // The texts of the ubx-in frames, in order.
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        for (auto const& t : texts())
            if (t.rfind("ubx-in ", 0) == 0)
                out.push_back(t.substr(t.find("data=") + 5));
        return out;
    }
    size_t count(std::string const& prefix)
    {
        size_t n = 0;
        for (auto const& t : texts())
            n += t.rfind(prefix, 0) == 0;
        return n;
    }
    ::testing::AssertionResult inOrder(std::vector<std::string> const& want)
    {
        return devsim::test::logHasInOrder(logFile(), want);
    }
    static std::string in(Bytes const& f) { return "ubx-in /dev/ser3 data=" + hex(f); }
    static std::string out(Bytes const& f) { return "ubx-out /dev/ser3 data=" + hex(f); }
    std::string status() { return devsim::test::controlAsk("gps", "status"); }
    std::string command(std::string const& line) { return mHost->command(line); }
    // The model's flash from offset.
    Bytes flash(size_t offset, size_t n) { return periph::readBytes(world().dir() + "/gps.flash", offset, n); }
    // Runs the job the factory makes for a "GPS" object with the image.
    int runJob(SGpsImage const& img, swdljobtest::tParams params = {}, int timeoutMs = 120000)
    {
        params.insert(params.begin(), {"Tag", "GPS_FLASH"});
        return run(object(img.text(), params), "GPS_FLASH", timeoutMs);
    }

    std::unique_ptr<devsim::test::HostProcess> mHost;
};

// A layer of its own on the model's port, opened and started as the job does.
class GpsLayerTest : public GpsTest
{
protected:
    void TearDown() override
    {
        mUbx.reset();
        GpsTest::TearDown();
    }
    CGSwdlUbloxLowLovel& ubx()
    {
        if (!mUbx)
            mUbx.reset(new CGSwdlUbloxLowLovel("/dev/ser3", "/dev/ser3", nullptr));
        return *mUbx;
    }
    void openAndInit()
    {
        ASSERT_TRUE(ubx().OpenCom());
        ubx().init();
    }
    bool update(Bytes const& image, bool safeBoot = true, tZyUInt32 jedec = 0, tZyUInt32 attempt = 1)
    {
        return ubx().RunUpdateStateMachine(image.data(), nullptr, tZyUInt32(image.size()), true, safeBoot, true, true,
                                           false, false, jedec, attempt);
    }
    std::unique_ptr<CGSwdlUbloxLowLovel> mUbx;
};
} // namespace gpstest
