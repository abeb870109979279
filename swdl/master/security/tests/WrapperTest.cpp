// The wrapper: the security levels, the worker's pending checks, the
// digest over whole downloads, resets and the buffer recycler.
#include "SecurityTestSupport.hpp"

#include <swdl_security/SecBuffer.hpp>
#include <swdl_security/SecurityWrapper.hpp>

#include <condition_variable>
#include <mutex>

using fwtest::waitUntil;
using sectest::SecurityTest;

namespace
{
class CRecordingWrapper : public CSecurityWrapper
{
public:
    ~CRecordingWrapper() override
    {
        release();
        stopSecurityWorker();
    }
    // With hold set, a delivery waits in SecurityCalcResult until release.
    void SecurityCalcResult(tZyInt32 result, tZyUInt32 generation) override
    {
        std::unique_lock<std::mutex> guard(mLock);
        mResults.push_back(result);
        mGenerations.push_back(generation);
        mGate.wait(guard, [this] { return !mHold; });
    }
    void hold()
    {
        std::lock_guard<std::mutex> const guard(mLock);
        mHold = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> const guard(mLock);
            mHold = false;
        }
        mGate.notify_all();
    }
    std::vector<tZyInt32> results()
    {
        std::lock_guard<std::mutex> const guard(mLock);
        return mResults;
    }
    std::vector<tZyUInt32> generations()
    {
        std::lock_guard<std::mutex> const guard(mLock);
        return mGenerations;
    }

private:
    std::mutex mLock;
    std::condition_variable mGate;
    bool mHold = false;
    std::vector<tZyInt32> mResults;
    std::vector<tZyUInt32> mGenerations;
};

std::vector<tZyUInt8> pattern(std::size_t n, unsigned seed = 7)
{
    std::vector<tZyUInt8> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        bytes[i] = static_cast<tZyUInt8>(i * 31 + seed + (i >> 8));
    }
    return bytes;
}

// One download in blocks of the given sizes (their sum is bytes.size()),
// the last with finalize.
void download(CSecurityWrapper& w, std::vector<tZyUInt8> const& bytes, std::vector<std::size_t> const& blocks)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        w.addBlockToSecurityCalc(bytes.data() + at, static_cast<tZyUInt32>(blocks[i]), i + 1 == blocks.size());
        at += blocks[i];
    }
}

struct SInfo
{
    std::vector<tZyUInt8> record;
    SZySecurityInfo info;
    explicit SInfo(std::vector<tZyUInt8> r) : record(std::move(r))
    {
        info = {0, static_cast<tZyUInt32>(record.size()), record.data()};
    }
};
} // namespace

// One level of SWDL_PROBE_LEVEL against a good signature, a wrong one and
// no security information.
TEST_F(SecurityTest, DISABLED_LevelProbe)
{
    int const level = std::atoi(sectest::envOr("SWDL_PROBE_LEVEL", "3"));
    std::vector<tZyUInt8> const data = pattern(3000);
    SInfo const good(sectest::signBytes(data));
    SInfo const wrong(sectest::signBytes(pattern(3000, 8)));
    CRecordingWrapper w;
    tZyInt32 const expected[4][3] = {{0, 0, 0}, {0, 0, -1}, {0, 1, -1}, {0, -2, -1}};
    SZySecurityInfo const* const infos[3] = {&good.info, &wrong.info, nullptr};
    for (int c = 0; c < 3; ++c)
    {
        w.ResetSecurityCalc();
        w.initSecurityCalc();
        download(w, data, {1000, 1000, 1000});
        if (level != 0)
        {
            ASSERT_TRUE(waitUntil([&] { return w.isFinal(); })) << c;
        }
        EXPECT_EQ(expected[level][c], w.checkSecurity(infos[c])) << "level " << level << " case " << c;
    }
    EXPECT_TRUE(w.results().empty());
    if (level == 0)
    {
        EXPECT_EQ(3, slog("No signature check has been performed. reason: CGSwdlDevCtrlConfig::LEVEL_NONE"));
        EXPECT_EQ(0u, w.getQueuedCount()); // blocks are dropped
        EXPECT_EQ(0, slog("addBlockToSecurityCalc 1000 bytes"));
        EXPECT_EQ(0, slog("Initialising PXR Security"));
        return;
    }
    EXPECT_EQ(1, slog("securityInfo == 0 aborting..."));
    EXPECT_EQ(3, slog("addBlockToSecurityCalc 1000 bytes finalize=true (total : 3000 Bytes)"));
    EXPECT_EQ(1, slog("PXR Security check OK"));
    EXPECT_EQ(1, slog("PXR Signature Check has failed"));
    EXPECT_EQ(2, slog("real result of security check: "));
    EXPECT_EQ(1, slog("real result of security check: -2"));
    if (level == 1)
    {
        EXPECT_EQ(2, slog("Signature check has been performed result will always be SEC_OK for above layers. "
                          "reason: CGSwdlDevCtrlConfig::LEVEL_MIDDLE"));
    }
    if (level == 2)
    {
        EXPECT_EQ(2, slog("Signature check has been performed with CGSwdlDevCtrlConfig::LEVEL_NEARLY_HIGH"));
        EXPECT_EQ(1, slog("Signature is NOK but accepted because of useing security level LEVEL_NEARLY_HIGH"));
    }
    if (level == 3)
    {
        EXPECT_EQ(2, slog("Signature check has been performed CGSwdlDevCtrlConfig::LEVEL_HIGH"));
    }
}

TEST_F(SecurityTest, TheLevelsAgainstGoodWrongAndMissingSignatures)
{
    for (int level = 0; level <= 3; ++level)
    {
        sectest::runProbe(world(), "SecurityTest.DISABLED_LevelProbe", {"SWDL_PROBE_LEVEL=" + std::to_string(level)});
    }
}

TEST_F(SecurityTest, PendingAndDirectChecks)
{
    CRecordingWrapper w;
    std::vector<tZyUInt8> const data = pattern(5000);
    SInfo const good(sectest::signBytes(data));

    // Idle, no final block: pending, and nothing follows.
    w.ResetSecurityCalc();
    EXPECT_EQ(SEC_PENDING, w.checkSecurity(&good.info));
    EXPECT_EQ(tZyUInt32(CSecurityWrapper::STATE_IDLE), w.getThreadState());

    // Before the final block: pending; the result comes through the
    // callback, then the state goes back to idle.
    w.initSecurityCalc();
    w.addBlockToSecurityCalc(data.data(), 4000, false);
    EXPECT_EQ(SEC_PENDING, w.checkSecurity(&good.info));
    EXPECT_EQ(tZyUInt32(CSecurityWrapper::STATE_CHECK_PENDING), w.getThreadState());
    w.ResetSecurityCalc(); // only logged while the check waits
    EXPECT_EQ(1, slog("Security calculation will reset when thread opreation finishes "));
    w.addBlockToSecurityCalc(data.data() + 4000, 1000, true);
    ASSERT_TRUE(waitUntil([&] { return !w.results().empty(); }));
    EXPECT_EQ(std::vector<tZyInt32>{SEC_OK}, w.results());
    ASSERT_TRUE(waitUntil([&] { return w.getThreadState() == CSecurityWrapper::STATE_IDLE; }));

    // After the final block: the result at once, no callback.
    w.initSecurityCalc();
    download(w, data, {2500, 2500});
    ASSERT_TRUE(waitUntil([&] { return w.isFinal(); }));
    EXPECT_EQ(SEC_OK, w.checkSecurity(&good.info));
    EXPECT_EQ(1u, w.results().size());
    EXPECT_EQ(tZyUInt32(CSecurityWrapper::STATE_CALCULATING), w.getThreadState());
}

TEST_F(SecurityTest, TheDigestCoversEveryByteOfTheDownload)
{
    struct
    {
        std::size_t size;
        std::vector<std::size_t> blocks;
    } const cases[] = {
        {100, {100}},
        {100, {60, 40}},
        {512, {512}},
        {513, {513}},
        {513, {300, 213}},
        {513, {1, 512}},
        {5000, {1000, 700, 2000, 1300}},
    };
    CRecordingWrapper w;
    for (auto const& c : cases)
    {
        std::vector<tZyUInt8> const data = pattern(c.size);
        SInfo const good(sectest::signBytes(data));
        // What a digest without the last 512 bytes would have accepted.
        SInfo const head(sectest::signBytes(
            std::vector<tZyUInt8>(data.begin(), data.end() - static_cast<long>(std::min<std::size_t>(512, c.size)))));
        for (SInfo const* info : {&good, &head})
        {
            w.ResetSecurityCalc();
            w.initSecurityCalc();
            download(w, data, c.blocks);
            ASSERT_TRUE(waitUntil([&] { return w.isFinal(); }));
            EXPECT_EQ(info == &good ? SEC_OK : SEC_NOK_SIGNATURE, w.checkSecurity(&info->info))
                << c.size << " in " << c.blocks.size() << (info == &good ? " whole" : " without the tail");
        }
    }
}

TEST_F(SecurityTest, BlocksOfAnAbortedDownloadAreNotHashed)
{
    CRecordingWrapper w;
    std::vector<tZyUInt8> const first = pattern(3000, 1);
    SInfo const firstInfo(sectest::signBytes(first));
    // The worker is held in the delivery of a pending check while blocks of
    // an aborted download are queued and the next download starts.
    w.hold();
    w.initSecurityCalc();
    w.addBlockToSecurityCalc(first.data(), 1000, false);
    EXPECT_EQ(SEC_PENDING, w.checkSecurity(&firstInfo.info));
    w.addBlockToSecurityCalc(first.data() + 1000, 2000, true);
    ASSERT_TRUE(waitUntil([&] { return !w.results().empty(); }));

    std::vector<tZyUInt8> const aborted = pattern(4000, 3);
    w.addBlockToSecurityCalc(aborted.data(), 2000, false);
    w.addBlockToSecurityCalc(aborted.data() + 2000, 2000, false);
    w.ResetSecurityCalc(); // queued blocks: only logged
    std::vector<tZyUInt8> const data = pattern(20000);
    SInfo const good(sectest::signBytes(data));
    w.initSecurityCalc();
    download(w, data, {5000, 5000, 10000});
    w.release();

    ASSERT_TRUE(waitUntil([&] { return w.isFinal(); }));
    EXPECT_EQ(SEC_OK, w.checkSecurity(&good.info));
    EXPECT_EQ(std::vector<tZyInt32>{SEC_OK}, w.results());
    // The first download's result, delivered while the next one runs, says
    // it is not the current download's.
    ASSERT_EQ(1u, w.generations().size());
    EXPECT_FALSE(w.isCurrentDownload(w.generations()[0]));
    EXPECT_EQ(1, slog("2 blocks of an earlier download dropped"));
    EXPECT_EQ(0, slog("Could not add data to hash"));
}

TEST_F(SecurityTest, ACheckLeftPendingByAnAbortedDownloadIsNotTheNextOnes)
{
    CRecordingWrapper w;
    std::vector<tZyUInt8> const first = pattern(3000, 1);
    SInfo const firstInfo(sectest::signBytes(first));
    std::vector<tZyUInt8> const second = pattern(6000, 2);
    SInfo const secondInfo(sectest::signBytes(second));
    struct
    {
        char const* what;
        SInfo const* info;
        tZyInt32 result;
    } const cases[] = {
        {"its own record", &secondInfo, SEC_OK},
        {"the aborted download's record", &firstInfo, SEC_NOK_SIGNATURE},
    };
    for (auto const& c : cases)
    {
        // Aborted while its check waits for the last block.
        w.ResetSecurityCalc();
        w.initSecurityCalc();
        w.addBlockToSecurityCalc(first.data(), 1000, false);
        ASSERT_EQ(SEC_PENDING, w.checkSecurity(&firstInfo.info)) << c.what;
        w.ResetSecurityCalc();

        w.ResetSecurityCalc();
        w.initSecurityCalc();
        download(w, second, {2000, 4000});
        ASSERT_TRUE(waitUntil([&] { return w.isFinal(); })) << c.what;
        EXPECT_EQ(c.result, w.checkSecurity(&c.info->info)) << c.what;
        EXPECT_TRUE(w.results().empty()) << c.what;
    }
}

TEST_F(SecurityTest, TheRecyclerAllocatesOnlyForALargerBlock)
{
    CRecordingWrapper w;
    std::vector<tZyUInt8> const data = pattern(70000);
    w.initSecurityCalc();
    tZyUInt32 const before = CSecBuffer::getAllocationCount();
    tZyUInt32 largest = 0;
    tZyUInt32 expected = 0;
    for (tZyUInt32 i = 0; i < 1000; ++i)
    {
        tZyUInt32 const size = (i * 7919u) % 4096u + (i / 100u) * 6000u + 1u;
        if (size > largest)
        {
            largest = size;
            ++expected;
        }
        w.addBlockToSecurityCalc(data.data(), size, false);
        ASSERT_TRUE(waitUntil([&] { return w.getQueuedCount() == 0 && w.getRecycledCount() == 1; })) << i;
    }
    EXPECT_EQ(expected, CSecBuffer::getAllocationCount() - before);
    EXPECT_LT(expected, 100u);
}
