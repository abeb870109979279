// The DMB jobs and the update manager against the dmb module model: the
// loader's frames as the model logs them, the modules worked in parallel,
// the joined results and the faults of a loader or its flash.
#include "PeriphTestKit.hpp"

#include <swdlperiph/DMBUpdate.hpp>
#include <swdlperiph/ZyJobDMB.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace
{
using periph::Bytes;

// An image with its trailer: 7 bytes, the CRC-32 of the body as "0x%08x",
// one byte.
Bytes dmbImage(size_t total, unsigned seed = 5, bool goodCrc = true)
{
    Bytes b = periph::pattern(total - 18, seed);
    uint32_t const crc = devsim::crc32(b.data(), b.size()) ^ (goodCrc ? 0u : 1u);
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", crc);
    Bytes trailer(7, 'T');
    trailer.insert(trailer.end(), text, text + 10);
    trailer.push_back('E');
    periph::append(b, trailer);
    return b;
}

// Collects what the update manager reports to its job.
class CCollector : public CDMBUpdateListener
{
public:
    void OperationFinished(tZyUInt32 result) override
    {
        std::lock_guard<std::mutex> g(mMu);
        mResults.push_back((int)result);
        mCv.notify_all();
    }
    void SetOutProgress(tZyUInt32) override {}
    // The nth result (from 1), -1 when none came in time.
    int wait(size_t nth, int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> l(mMu);
        mCv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return mResults.size() >= nth; });
        return mResults.size() >= nth ? mResults[nth - 1] : -1;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mMu);
        return mResults.size();
    }

private:
    std::mutex mMu;
    std::condition_variable mCv;
    std::vector<int> mResults;
};

class DmbUpdate : public periph::PeriphTest
{
protected:
    std::string flashFile(int module) { return world().dir() + "/dmb" + std::to_string(module) + ".flash"; }
    void board(int modules = 1, std::string const& extra = "")
    {
        std::string text = "device dmb /dev/ser3 reset=VIC_DMB1Rst image=" + flashFile(1) + " " + extra + "\n";
        if (modules > 1)
            text += "device dmb /dev/ser4 reset=DAB2Rst image=" + flashFile(2) + " " + extra + "\n";
        ASSERT_NO_FATAL_FAILURE(startBoard(text));
    }
    int job(std::string const& tag, Bytes const& payload = {}, int timeoutMs = 60000)
    {
        return run(object(periph::asString(payload), {{"Tag", tag}}), tag, timeoutMs);
    }
    // The frames a port took, and the answers, in order.
    std::vector<std::string> frames(std::string const& port = "/dev/ser3")
    {
        std::vector<std::string> out;
        for (auto const& r : records("dmb-frame", port))
            out.push_back(*r.field("frame"));
        return out;
    }
    std::vector<std::string> answers(std::string const& port = "/dev/ser3")
    {
        std::vector<std::string> out;
        for (auto const& r : records("dmb-frame", port))
            out.push_back(*r.field("answer"));
        return out;
    }
    std::vector<std::string> programs(std::string const& port = "/dev/ser3")
    {
        std::vector<std::string> out;
        for (auto const& r : records("dmb-program", port))
            out.push_back(*r.field("addr") + "/" + *r.field("bytes"));
        return out;
    }
    static std::string hex(Bytes const& b) { return devsim::TransactionLog::bytes("x", b).substr(2); }
    // A command frame as the unit builds it.
    static std::string frame(uint8_t code, Bytes const& payload, uint16_t readCount = 0)
    {
        bool const read = code == 0x84;
        size_t const length = 8 + (read ? 0 : payload.size());
        uint16_t const n = read ? readCount : (uint16_t)payload.size();
        Bytes f = {0x7E, 0x00, (uint8_t)length, (uint8_t)(length >> 8), 0x63, code, (uint8_t)n, (uint8_t)(n >> 8)};
        if (!read)
            periph::append(f, payload);
        return hex(f);
    }
    std::string status(std::string const& port = "/dev/ser3")
    {
        std::string const all = devsim::test::controlAsk("radio", "status");
        size_t const at = all.find(port);
        return at == std::string::npos ? all : all.substr(at, all.find('\n', at) - at);
    }
    long position(std::vector<std::string> const& s, std::string const& f, size_t from = 0)
    {
        return std::find(s.begin() + (long)std::min(from, s.size()), s.end(), f) - s.begin();
    }
    // Runs fn with the update manager in the service thread.
    void withMgr(std::function<void(CUpdateMgr&)> fn)
    {
        runIn(mService, [&] { fn(CUpdateMgr::getInstance()); });
    }
    void registerModules(std::vector<tZyUInt32> const& modules, bool expect = true)
    {
        withMgr(
            [&](CUpdateMgr& m)
            {
                for (tZyUInt32 module : modules)
                    EXPECT_EQ(expect, m.addModule(module, &mCollector)) << module;
            });
    }
    int erase(int timeoutMs = 30000)
    {
        size_t const n = mCollector.count();
        withMgr([](CUpdateMgr& m) { m.startErase(); });
        return mCollector.wait(n + 1, timeoutMs);
    }
    // A piece written, then the final write that hands out what waits.
    int program(Bytes const& piece)
    {
        size_t const n = mCollector.count();
        withMgr([&](CUpdateMgr& m) { m.writeData(piece.data(), (tZyUInt32)piece.size(), false); });
        int const first = mCollector.wait(n + 1);
        withMgr([&](CUpdateMgr& m) { m.writeData(nullptr, 0, true); });
        int const second = mCollector.wait(n + 2);
        return first != 0 ? first : second;
    }
    int verify()
    {
        size_t const n = mCollector.count();
        withMgr([](CUpdateMgr& m) { m.startVerify(); });
        return mCollector.wait(n + 1);
    }
    void TearDown() override
    {
        withMgr([](CUpdateMgr& m) { m.cleanup(); });
        if (HasFailure() && mHost)
            for (auto const& r : records())
                if (r.kind.compare(0, 3, "dmb") == 0 || r.kind == "fault" || r.kind.compare(0, 4, "line") == 0)
                    std::fprintf(stderr, "%s %s %.200s\n", r.kind.c_str(), r.path.c_str(), r.rest.c_str());
        periph::PeriphTest::TearDown();
    }

    CCollector mCollector;
};

std::string const kStatusWrite = "7E00090063000100"
                                 "05";
std::string const kStatusRead = "7E00080063840100";

TEST(DmbModules, TagNamesModules)
{
    EXPECT_EQ((std::vector<tZyUInt32>{1, 2}), parseDmbModules("DMB12_FLASH"));
    EXPECT_EQ((std::vector<tZyUInt32>{2}), parseDmbModules("DMB2_VERIFY"));
    EXPECT_EQ((std::vector<tZyUInt32>{3, 1}), parseDmbModules("DMB3x1_ERASE2"));
    EXPECT_TRUE(parseDmbModules("DMB_VERIFY").empty());
}

TEST_F(DmbUpdate, EraseSendsTheLoaderSequence)
{
    ASSERT_NO_FATAL_FAILURE(board());
    EXPECT_EQ(0, job("DMB1_ERASE"));
    Bytes loop;
    for (int i = 1; i <= 32; ++i)
        loop.push_back((uint8_t)i);
    std::vector<std::string> const f = frames();
    std::vector<std::string> const want = {frame(0x40, loop),
                                           frame(0x30, {0, 0, 0, 0}),
                                           frame(0x20, {0, 1, 0, 0, 2, 0, 1, 0, 3, 0, 1, 0, 0, 0, 1, 0}),
                                           frame(0x10, {0, 0, 0, 0}),
                                           kStatusWrite,
                                           kStatusRead,
                                           frame(0x04, {0x06}),
                                           frame(0x04, {0xC7})};
    ASSERT_GT(f.size(), want.size());
    EXPECT_EQ(want, std::vector<std::string>(f.begin(), f.begin() + (long)want.size()));
    EXPECT_EQ(kStatusWrite, "7E00090063000100" + hex({0x05}));
    EXPECT_EQ(kStatusRead, frame(0x84, {}, 1));
    // The status poll's answers: 8 bytes, then 9 with the status at byte 8.
    std::vector<std::string> const a = answers();
    EXPECT_EQ("7E00080000000000", a[4]);
    EXPECT_EQ("7E00090084000100"
              "00",
              a[5]);
    EXPECT_EQ(frame(0x40, loop).substr(0, 8) + "4000" + "2000" + hex(loop), a[0]);
    // After the erase: its busy polls, the status, the read from 0.
    EXPECT_EQ((std::vector<std::string>{kStatusWrite, kStatusRead, frame(0x00, {0x03, 0, 0, 0}), frame(0x84, {}, 256)}),
              std::vector<std::string>(f.end() - 4, f.end()));
    EXPECT_EQ(1u, records("dmb-erase", "/dev/ser3").size());
    EXPECT_TRUE(records("dmb-error").empty());
    EXPECT_NE(std::string::npos, status().find("flash erased")) << status();
}

TEST_F(DmbUpdate, ImageOf600BytesIsProgrammedAndVerified)
{
    ASSERT_NO_FATAL_FAILURE(board());
    Bytes const image = dmbImage(600);
    EXPECT_EQ(0, job("DMB1_ERASE"));
    EXPECT_EQ(0, job("DMB1_FLASH", image));
    // Two packets handed out; the last 88 bytes wait for the verify job.
    EXPECT_EQ((std::vector<std::string>{"0x000000/256", "0x000100/256"}), programs());
    EXPECT_EQ(0, job("DMB1_VERIFY"));
    EXPECT_EQ((std::vector<std::string>{"0x000000/256", "0x000100/256", "0x000200/88"}), programs());
    std::vector<std::string> const f = frames();
    // Page programs with a 24-bit address, most significant byte first.
    EXPECT_LT(position(f, frame(0x00, {0x02, 0x00, 0x02, 0x00})), (long)f.size());
    // The read-back: 256, 256 and 88 bytes from 0, 0x100 and 0x200.
    long const r0 = position(f, frame(0x00, {0x03, 0x00, 0x00, 0x00}), position(f, frame(0x00, {0x02, 0, 2, 0})));
    ASSERT_LT(r0 + 1, (long)f.size());
    EXPECT_EQ(frame(0x84, {}, 256), f[r0 + 1]);
    long const r2 = position(f, frame(0x00, {0x03, 0x00, 0x02, 0x00}));
    ASSERT_LT(r2 + 1, (long)f.size());
    EXPECT_EQ(frame(0x84, {}, 88), f[r2 + 1]);
    EXPECT_EQ(image, periph::readBytes(flashFile(1), 0, image.size()));
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", devsim::crc32(image.data(), image.size()));
    EXPECT_NE(std::string::npos, status().find(std::string("flash verified, 600 bytes, crc ") + crc)) << status();
    EXPECT_TRUE(records("dmb-error").empty());
}

TEST_F(DmbUpdate, TwoModulesAreErasedInParallel)
{
    ASSERT_NO_FATAL_FAILURE(board(2));
    EXPECT_EQ(0, job("DMB12_ERASE"));
    auto const one = records("dmb-frame", "/dev/ser3");
    auto const two = records("dmb-frame", "/dev/ser4");
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    // Each module's sequence runs while the other's does.
    EXPECT_LT(two.front().seq, one.back().seq);
    EXPECT_LT(one.front().seq, two.back().seq);
    EXPECT_EQ(1u, records("dmb-erase", "/dev/ser3").size());
    EXPECT_EQ(1u, records("dmb-erase", "/dev/ser4").size());
}

TEST_F(DmbUpdate, JobResults)
{
    ASSERT_NO_FATAL_FAILURE(board());
    // No port for module 3, no module at all.
    EXPECT_EQ(0xA011, job("DMB3_FLASH", dmbImage(100)));
    EXPECT_EQ(0xA011, job("DMB_VERIFY"));
    EXPECT_TRUE(records("dmb-frame").empty());
    // A verify without a flash in its sequence has no check value.
    EXPECT_EQ(0xA302, job("DMB1_VERIFY"));
    // A file object whose file is missing flashes nothing.
    swdljobtest::CRecordingFile* const missing =
        keep(new swdljobtest::CRecordingFile("DMB1_FLASH", "/src/", "missing.bin", ""));
    missing->setParams({{"Tag", "DMB1_FLASH"}});
    post(missing, "DMB1_FLASH");
    EXPECT_EQ(0x1203, result(missing, 60000));
    EXPECT_TRUE(programs().empty());
    // A CRC that does not match the trailer's.
    EXPECT_EQ(0, job("DMB1_ERASE"));
    EXPECT_EQ(0, job("DMB1_FLASH", dmbImage(300, 7, false)));
    EXPECT_EQ(0xA302, job("DMB1_VERIFY"));
    // The loader's loopback comes back changed: the erase fails before a flash command.
    size_t const before = frames().size();
    ASSERT_EQ("ok", command("fault corrupt /dev/ser3 req=dmb-frame match=7E0028006340 k=20"));
    EXPECT_EQ(0xA201, job("DMB1_ERASE"));
    std::vector<std::string> const f = frames();
    EXPECT_EQ(before + 1, f.size());
}

TEST_F(DmbUpdate, ManagerJoinsAndBuffers)
{
    ASSERT_NO_FATAL_FAILURE(board(2));
    registerModules({3}, false);
    registerModules({1, 2, 2});
    withMgr([](CUpdateMgr& m) { EXPECT_EQ(2u, m.updateCount()); });
    runIn(mService, [] { EXPECT_EQ(2u, CDMBThreadMgr::getInstance().threadCount()); });
    // An empty final write answers at once.
    withMgr([](CUpdateMgr& m) { m.writeData(nullptr, 0, true); });
    EXPECT_EQ(1u, mCollector.count());
    EXPECT_TRUE(records("dmb-frame").empty());
    // Module 2's loopback comes back changed: one join, with its 3, after
    // both reported.
    ASSERT_EQ("ok", command("fault corrupt /dev/ser4 req=dmb-frame match=7E0028006340 k=20"));
    EXPECT_EQ(3, erase());
    EXPECT_EQ(1u, records("dmb-erase", "/dev/ser3").size());
    EXPECT_EQ(2u, mCollector.count());
    ASSERT_EQ("ok", command("clear"));
    EXPECT_EQ(0, erase());
    // Pieces of 100: the first two ask for more at once, the third fills the packet.
    Bytes const a = periph::pattern(100, 1), b = periph::pattern(100, 2), c = periph::pattern(100, 3);
    withMgr(
        [&](CUpdateMgr& m)
        {
            m.writeData(a.data(), 100, false);
            m.writeData(b.data(), 100, false);
        });
    EXPECT_EQ(5u, mCollector.count());
    EXPECT_TRUE(programs().empty());
    size_t const n = mCollector.count();
    withMgr([&](CUpdateMgr& m) { m.writeData(c.data(), 100, false); });
    EXPECT_EQ(0, mCollector.wait(n + 1));
    EXPECT_EQ((std::vector<std::string>{"0x000000/256"}), programs("/dev/ser3"));
    EXPECT_EQ((std::vector<std::string>{"0x000000/256"}), programs("/dev/ser4"));
    withMgr([&](CUpdateMgr& m) { m.writeData(nullptr, 0, true); });
    EXPECT_EQ(0, mCollector.wait(n + 2));
    EXPECT_EQ((std::vector<std::string>{"0x000000/256", "0x000100/44"}), programs("/dev/ser4"));
    Bytes all = a;
    periph::append(all, b);
    periph::append(all, c);
    EXPECT_EQ(all, periph::readBytes(flashFile(2), 0, 300));
}

TEST_F(DmbUpdate, PiecesAcrossAPageAreSplit)
{
    ASSERT_NO_FATAL_FAILURE(board());
    registerModules({1});
    EXPECT_EQ(0, erase());
    Bytes all;
    for (unsigned i = 0; i < 3; ++i)
    {
        Bytes const piece = periph::pattern(100, 10 + i);
        EXPECT_EQ(0, program(piece));
        periph::append(all, piece);
    }
    EXPECT_EQ((std::vector<std::string>{"0x000000/100", "0x000064/100", "0x0000C8/56", "0x000100/44"}), programs());
    EXPECT_EQ(all, periph::readBytes(flashFile(1), 0, all.size()));
}

TEST_F(DmbUpdate, VerifyReadsTheProgrammedLength)
{
    ASSERT_NO_FATAL_FAILURE(board());
    registerModules({1});
    EXPECT_EQ(0, erase());
    Bytes const image = dmbImage(265);
    EXPECT_EQ(0, program(Bytes(image.begin(), image.begin() + 256)));
    EXPECT_EQ(0, program(Bytes(image.begin() + 256, image.end())));
    EXPECT_EQ(0, verify());
    std::vector<std::string> const f = frames();
    long const r1 = position(f, frame(0x00, {0x03, 0x00, 0x01, 0x00}));
    ASSERT_LT(r1 + 1, (long)f.size());
    EXPECT_EQ(frame(0x84, {}, 9), f[r1 + 1]);
    // Fewer than a trailer: nothing to check against.
    EXPECT_EQ(0, erase());
    EXPECT_EQ(0, program(Bytes(17, 0x11)));
    EXPECT_EQ(5, verify());
}

TEST_F(DmbUpdate, LoaderAndFlashFaults)
{
    ASSERT_NO_FATAL_FAILURE(board());
    registerModules({1});
    // A wrong command code, a wrong data length.
    ASSERT_EQ("ok", command("fault corrupt /dev/ser3 req=dmb-frame match=7E000C006330 k=4 xor=01"));
    EXPECT_EQ(2, erase());
    ASSERT_EQ("ok", command("fault corrupt /dev/ser3 req=dmb-frame match=7E000C006330 k=6 xor=01"));
    EXPECT_EQ(2, erase());
    // One erase check with a byte not erased, then a clean one.
    std::string const read256 = "7E00080063840001";
    ASSERT_EQ("ok", command("fault corrupt /dev/ser3 req=dmb-frame match=" + read256 + " k=20"));
    EXPECT_EQ(0, erase());
    // Three in a row.
    ASSERT_EQ("ok", command("fault corrupt /dev/ser3 req=dmb-frame match=" + read256 + " k=20 count=3"));
    EXPECT_EQ(3, erase());
    ASSERT_EQ("ok", command("clear"));
    // A byte that does not erase.
    ASSERT_EQ("ok", command("fault stuck /dev/ser3 req=dmb-erase k=5"));
    EXPECT_EQ(3, erase());
}

TEST_F(DmbUpdate, FlashBusyForEveryPoll)
{
    ASSERT_NO_FATAL_FAILURE(board());
    registerModules({1});
    ASSERT_EQ("ok", command("fault busy /dev/ser3 req=dmb-busy count=always"));
    // Two exchanges a poll, 65535 polls, and the four before them: 131074
    // exchanges with the model, which answers at once (0.07 ms an exchange in
    // the release tree, 0.8 ms under the thread sanitizer). The job's own poll
    // count ends it; how long that takes follows the machine's load, so the
    // wait is bounded by the exchanges' progress: every slice of the wait
    // brings new frames to the model's log, else the job hangs. (The log
    // file grows a MiB at a time, some 10000 frames: its size is no
    // measure of progress.)
    size_t const before = mCollector.count();
    withMgr([](CUpdateMgr& m) { m.startErase(); });
    devsim::LogReader log(logFile());
    size_t frames = 0;
    auto framesSince = [&]
    {
        size_t n = 0;
        for (auto const& r : log.readNew())
            n += r.kind == "dmb-frame" && r.path == "/dev/ser3";
        frames += n;
        return n;
    };
    int result = -1;
    while ((result = mCollector.wait(before + 1, 10000)) == -1)
        ASSERT_GT(framesSince(), 0u) << "no exchange with the model for 10 s";
    framesSince();
    EXPECT_EQ(4, result);
    // The loopback, three configuration writes, then only status polls.
    EXPECT_EQ(4u + 2 * 65535, frames);
}

TEST_F(DmbUpdate, SilentLoader)
{
    ASSERT_NO_FATAL_FAILURE(board());
    registerModules({1});
    ASSERT_EQ("ok", command("fault drop /dev/ser3 req=dmb-frame match=7E0028006340"));
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, erase());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9900));
}
} // namespace
