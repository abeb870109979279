// What the peripheral job tests share: the head-unit job fixture with the
// peripheral classes registered, a model host (swdl-sim) with a board
// given as text, its transaction log, and firmware files in the layouts
// the radio flash jobs read.
#pragma once

#include <swdljobs/testkit/HuJobsTest.hpp>

#include <swdlperiph/SwdlPeripheralJobs.hpp>

#include <devsim/Bytes.hpp>
#include <devsim/LogReader.hpp>
#include <devsim/TransactionLog.hpp>
#include <devsim/test/Host.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace periph
{
// While it lives, this process's protocol waits (sleeps, device read
// time-outs, framework timers) run `scale` times faster: a test of a
// time-out waits for the time-out, not for minutes of wall clock.
class TimeScale
{
public:
    explicit TimeScale(unsigned int scale) { ZyOperatingSystem::setTimeScale(scale); }
    ~TimeScale() { ZyOperatingSystem::setTimeScale(1); }
    TimeScale(TimeScale const&) = delete;
    TimeScale& operator=(TimeScale const&) = delete;
};

using devsim::Bytes;

inline void writeBytes(std::string const& path, Bytes const& b)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(b.data()), (std::streamsize)b.size());
}

inline Bytes readBytes(std::string const& path, size_t offset = 0, size_t n = SIZE_MAX)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string const all = s.str();
    if (offset >= all.size())
        return {};
    std::string const part = all.substr(offset, n);
    return Bytes(part.begin(), part.end());
}

// n bytes of a pattern that differs by seed.
inline Bytes pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (uint8_t)(i * 7 + seed * 31 + (i >> 8));
    return b;
}

inline void append(Bytes& to, Bytes const& b)
{
    to.insert(to.end(), b.begin(), b.end());
}

inline Bytes le(uint32_t v, int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b.push_back((uint8_t)(v >> (8 * i)));
    return b;
}

// The bytes as a payload string.
inline std::string asString(Bytes const& b)
{
    return std::string(b.begin(), b.end());
}

// The payload with its CRC-32 after it, least significant byte first.
inline Bytes withCrc(Bytes payload)
{
    append(payload, le(devsim::crc32(payload.data(), payload.size()), 4));
    return payload;
}

// The parts of a DAB or HD image, and the DAB file made of them.
struct SImage
{
    unsigned headerSize = 16;
    unsigned chunks = 2;
    uint8_t flags = 0x06;
    unsigned configSize = 1500;

    Bytes header() const
    {
        Bytes h = le(0x0102, 2);
        append(h, le(chunks * 16384, 4));
        h.push_back((uint8_t)chunks);
        h.push_back(flags);
        append(h, le(headerSize, 2));
        return h;
    }
    Bytes remaining() const { return pattern(headerSize > 10 ? headerSize - 10 : 0, 1); }
    Bytes chunk(unsigned i) const { return pattern(16384, 10 + i); }
    Bytes signature() const { return (flags & 0x06) ? pattern(8, 2) : Bytes(); }
    Bytes configHeader() const
    {
        Bytes c = le(0x11223344, 4);
        append(c, le(0x00010000, 4));
        append(c, le(configSize, 3));
        return c;
    }
    Bytes config() const { return pattern(configSize, 3); }
    Bytes image() const
    {
        Bytes b;
        for (unsigned i = 0; i < chunks; ++i)
            append(b, chunk(i));
        return b;
    }
    // Header to configuration header.
    Bytes body() const
    {
        Bytes b = header();
        append(b, remaining());
        append(b, image());
        append(b, signature());
        append(b, configHeader());
        return b;
    }
    Bytes dabFile() const
    {
        Bytes b = body();
        append(b, config());
        return b;
    }
    // A prefix ending in the marker, two skipped bytes, the body, and the
    // configuration data at (size rounded down to 64 KiB) - 64 KiB.
    Bytes hdFile(size_t fileSize = 3 * 65536 + 100, bool marker = true) const
    {
        Bytes b = {0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78};
        append(b, marker ? Bytes{0xDD, 0xCC, 0xBB, 0xAA} : Bytes{0xDD, 0xCC, 0xBB, 0xAB});
        append(b, {0x55, 0x66});
        append(b, body());
        size_t const c = fileSize / 65536 * 65536 - 65536;
        if (fileSize >= 65536 && b.size() <= c)
        {
            b.resize(c, 0);
            append(b, config());
        }
        b.resize(fileSize, 0);
        return b;
    }
};

// A DMB file: 9-byte header, remaining header to 9 + 8n rounded up to 16, chunks of 64 KiB.
struct SDmbImage
{
    unsigned chunks = 2;
    uint8_t flags = 0x00;
    unsigned headerEnd() const { return (9 + 8 * chunks + 15) / 16 * 16; }
    Bytes header() const
    {
        Bytes h = le(0x0203, 2);
        append(h, le(chunks * 65536, 4));
        h.push_back((uint8_t)chunks);
        h.push_back(flags);
        h.push_back(0x5A);
        return h;
    }
    Bytes remaining() const { return pattern(headerEnd() - 9, 4); }
    Bytes chunk(unsigned i) const { return pattern(65536, 20 + i); }
    Bytes image() const
    {
        Bytes b;
        for (unsigned i = 0; i < chunks; ++i)
            append(b, chunk(i));
        return b;
    }
    Bytes file() const
    {
        Bytes b = header();
        append(b, remaining());
        append(b, image());
        return b;
    }
};

// The baseband model's record of a stored image.
inline std::string storedRecord(Bytes const& image)
{
    char crc[9];
    snprintf(crc, sizeof crc, "%08X", devsim::crc32(image.data(), image.size()));
    return "bb-stored /dev/spi20 bytes=" + std::to_string(image.size()) + " crc=" + crc;
}

class PeriphTest : public swdljobtest::HuJobsTest
{
protected:
    void SetUp() override
    {
        swdljobtest::HuJobsTest::SetUp();
        registerSwdlPeripheralJobs();
    }
    void TearDown() override
    {
        mHost.reset();
        swdljobtest::HuJobsTest::TearDown();
    }
    // Serves the board text with swdl-sim (board "radio") on node local.
    void startBoard(std::string const& text)
    {
        std::string const file = world().dir() + "/radio.board";
        std::ofstream(file) << text;
        ASSERT_TRUE(std::ifstream(file).good()) << file;
        mHost.reset(new devsim::test::HostProcess(
            world(), "local", {plat::test::World::binary("swdl-sim"), "--board", "radio", "--file", file}));
        ASSERT_TRUE(mHost->ready());
    }
    std::string command(std::string const& line) { return mHost->command(line); }
    std::string logFile() { return devsim::test::logPath(world(), "local", "radio"); }
    std::vector<devsim::LogRecord> records() { return devsim::LogReader(logFile()).readAll(); }
    // Records of a kind (and path, when given).
    std::vector<devsim::LogRecord> records(std::string const& kind, std::string const& path = "")
    {
        std::vector<devsim::LogRecord> out;
        for (auto const& r : records())
            if (r.kind == kind && (path.empty() || r.path == path))
                out.push_back(r);
        return out;
    }
    ::testing::AssertionResult inOrder(std::vector<std::string> const& want)
    {
        return devsim::test::logHasInOrder(logFile(), want);
    }
    // "spi PATH mode=0 mosi=... miso=FF...": one transfer as the SPI node logs it.
    static std::string spi(Bytes const& mosi, std::string const& path = "/dev/spi20")
    {
        return "spi " + path + " mode=0 " + devsim::TransactionLog::bytes("mosi", mosi) + " " +
               devsim::TransactionLog::bytes("miso", Bytes(mosi.size(), 0xFF));
    }
    // The SPI lines of bytes written in pieces of at most piece bytes.
    static std::vector<std::string> spiPieces(Bytes const& b, size_t piece, std::string const& path = "/dev/spi20")
    {
        std::vector<std::string> out;
        for (size_t at = 0; at < b.size(); at += piece)
            out.push_back(spi(Bytes(b.begin() + (long)at, b.begin() + (long)std::min(b.size(), at + piece)), path));
        return out;
    }
    static std::string lineW(std::string const& name, int v)
    {
        return "line-w /dev/sysregs/" + name + " value=0" + std::to_string(v);
    }
    static std::string stored(Bytes const& image) { return storedRecord(image); }
    std::string firmwarePath() { return fsRoot() + "/tmp/Saturn_FW.bin"; }
    void writeFirmware(Bytes const& b) { writeBytes(firmwarePath(), b); }
    // The status line of the baseband.
    std::string basebandStatus()
    {
        std::string const all = devsim::test::controlAsk("radio", "status");
        size_t const at = all.find("/dev/spi20");
        return at == std::string::npos ? all : all.substr(at, all.find('\n', at) - at);
    }

    std::unique_ptr<devsim::test::HostProcess> mHost;
};
} // namespace periph
