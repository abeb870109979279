// The H.264 decoder on a generated stream: the frame numbers read back from
// its NV12 output, damage, a late start and the buffer pool.
#include "NetcamFixture.hpp"

#include <netcam/VideoDecoder_H264.hpp>

namespace
{
using netcam::test::Bytes;
using netcam::test::MemoryBuffers;
using netcam::test::NetcamTest;

// Feeds a numbered test stream to the decoder, one unit per call, and reads each picture's number
// back from the output, so a lost, repeated or misordered picture shows up as a wrong number. The
// stream is encoded once and shared by the suite, while each test gets its own memory, pool and
// freshly opened decoder. With kGop at 10 the stream can be entered at pictures 0 and 10, and the
// damage and late-start tests rely on 10 as the point of recovery.
const int kW = 320, kH = 240, kFrames = 20, kGop = 10;

class H264DecoderTest : public NetcamTest
{
protected:
    // Runs once before the suite's first test. The tests all read the same vector, so one that
    // alters a unit must work on a copy.
    static void SetUpTestSuite() { units() = netcam::test::encodeNumberedStream(kW, kH, kFrames, kGop); }
    static std::vector<Bytes>& units()
    {
        static std::vector<Bytes> u;
        return u;
    }
    void SetUp() override
    {
        // The skip also keeps the test body from running. It comes before the size check so that a
        // missing encoder counts as a skip and not as a stream of the wrong length.
        if (!netcam::test::haveEncoder())
            GTEST_SKIP() << "libavcodec has no libx264 encoder";
        ASSERT_EQ(units().size(), size_t(kFrames));
        ASSERT_EQ(decoder.open("ivahd_vidsvr", "h264", 4000000, 25, kW, kH), 0);
    }

    // The number the output shows, -1 when none or unreadable.
    static int number(const SDecodedOutput& out)
    {
        // Dereferences out.node, so this may only be called once a decode has delivered a picture.
        const SDisplayBuffer& r = *out.node->record;
        return netcam::test::readNumber(out.node->pointer, r.stride, out.width, out.height);
    }
    int decode(const Bytes& u, SDecodedOutput& out, bool& has)
    {
        return decoder.decodeFrame(u.data(), int(u.size()), &out, &has);
    }

    // The declaration order matters: the pool is built on memory and the decoder on the pool, and
    // destruction runs in reverse, so the decoder goes while both still exist.
    MemoryBuffers memory;
    CDisplayBufferPool pool{memory};
    CVideoDecoder_H264 decoder{pool};
};

TEST_F(H264DecoderTest, DecodesInOrderIntoNv12)
{
    EXPECT_EQ(decoder.paddedWidth(), 384); // (320 + 191) & 0xFF80
    EXPECT_EQ(decoder.paddedHeight(), 336);
    ASSERT_EQ(pool.count(), 3);
    EXPECT_EQ(pool.records()[0].width, 384);
    for (int i = 0; i < kFrames; ++i)
    {
        SDecodedOutput out;
        bool has = false;
        ASSERT_EQ(decode(units()[size_t(i)], out, has), 0) << i;
        ASSERT_TRUE(has) << i;
        EXPECT_EQ(out.x + out.y, 0);
        EXPECT_EQ(out.width, kW);
        EXPECT_EQ(out.height, kH);
        EXPECT_EQ(number(out), i);
        // The chroma plane interleaved behind the luma: the picture is grey.
        const uint8_t* uv = out.node->chroma() + size_t(kH / 4) * out.node->record->stride;
        // Row 60 of the 120 chroma rows is halfway down. In NV12 the even byte 160 is Cb and byte
        // 161 the Cr of the same pixel pair; both sit near 128 when there is no colour.
        EXPECT_NEAR(uv[kW / 2], 128, 3);
        EXPECT_NEAR(uv[kW / 2 + 1], 128, 3);
        // Only the newest picture stays lent.
        EXPECT_EQ(decoder.lent().size(), 1u);
        EXPECT_EQ(pool.freeCount(), 2);
    }
}

TEST_F(H264DecoderTest, DamagedPictureThenCleanIdr)
{
    for (int i = 0; i < kFrames; ++i)
    {
        // A copy, because the garbling below must not reach the stream the other tests share.
        Bytes u = units()[size_t(i)];
        if (i == 3)
            for (size_t k = u.size() / 3; k < u.size(); ++k)
                u[k] = uint8_t(k * 31 + 7); // the slice data, garbled
        SDecodedOutput out;
        bool has = false;
        int rc = decode(u, out, has);
        // Picture 3 may come out flagged with EIO or not at all; passing it off as good with rc 0
        // is the failure. Pictures 4 to 9 can depend on it, so only their return code is checked,
        // and from the IDR at 10 the numbers must be exact again.
        if (i == 3)
            EXPECT_TRUE((rc == EIO && has) || !has) << rc;
        else if (i < 3 || i >= kGop)
        {
            EXPECT_EQ(rc, 0) << i;
            ASSERT_TRUE(has) << i;
            EXPECT_EQ(number(out), i);
        }
        else
            EXPECT_TRUE(rc == 0 || rc == EIO) << i << " " << rc;
    }
}

TEST_F(H264DecoderTest, StartAfterTheIdrWaitsForTheNext)
{
    for (int i = 1; i < kFrames; ++i)
    {
        SDecodedOutput out;
        bool has = false;
        int rc = decode(units()[size_t(i)], out, has);
        if (i < kGop)
        {
            // Pictures 1 to 9 have no IDR to build on, so none may be output. The return code is
            // left open except for ENODEV.
            EXPECT_FALSE(has) << i;
            EXPECT_NE(rc, ENODEV) << i;
            continue;
        }
        EXPECT_EQ(rc, 0) << i;
        ASSERT_TRUE(has) << i;
        EXPECT_EQ(number(out), i);
    }
}

TEST_F(H264DecoderTest, AllBuffersLentTakesTheOldestBack)
{
    // The screen and the black picture hold two; the decoder has the third.
    SDisplayBufferNode* held[2] = {pool.pop(), pool.pop()};
    ASSERT_TRUE(held[0] && held[1]);
    SDisplayBufferNode* first = nullptr;
    for (int i = 0; i < 4; ++i)
    {
        SDecodedOutput out;
        bool has = false;
        ASSERT_EQ(decode(units()[size_t(i)], out, has), 0) << i;
        ASSERT_TRUE(has);
        EXPECT_EQ(number(out), i);
        if (!first)
            first = out.node;
        // With two buffers held outside, one is left for four pictures, so the same node must come
        // back on each call and the free list stays empty.
        EXPECT_EQ(out.node, first); // the one it has, taken back each time
        EXPECT_TRUE(pool.empty());
    }
    // The held ones come back and the next picture lends the one the decoder had back.
    pool.push(held[0]);
    pool.push(held[1]);
    SDecodedOutput out;
    bool has = false;
    // Unit 4 follows on from units 0 to 3 decoded above, so its references are intact. Of three
    // buffers one is lent afterwards, which leaves two free.
    ASSERT_EQ(decode(units()[4], out, has), 0);
    EXPECT_EQ(number(out), 4);
    EXPECT_EQ(pool.freeCount(), 2);
    EXPECT_EQ(decoder.lent().size(), 1u);
}

TEST_F(H264DecoderTest, CloseReturnsEveryBuffer)
{
    SDecodedOutput out;
    bool has = false;
    ASSERT_EQ(decode(units()[0], out, has), 0);
    EXPECT_EQ(memory.outstanding(), 3);
    decoder.close();
    EXPECT_EQ(memory.outstanding(), 0);
    EXPECT_EQ(pool.count(), 0);
    EXPECT_EQ(decode(units()[1], out, has), EINVAL);
    // And opens again.
    ASSERT_EQ(decoder.open("ivahd_vidsvr", "h264", 4000000, 25, kW, kH), 0);
    EXPECT_EQ(memory.outstanding(), 3);
    // The reopened decoder starts without references, so it is given unit 0, an IDR, again.
    EXPECT_EQ(decode(units()[0], out, has), 0);
    EXPECT_EQ(number(out), 0);
}

TEST_F(H264DecoderTest, OpenAndCallErrors)
{
    decoder.close();
    EXPECT_EQ(decoder.open("", "h264", 0, 0, kW, kH), ENODEV);
    EXPECT_TRUE(logged("Engine_open() failed("));
    EXPECT_EQ(decoder.open("ivahd_vidsvr", "mpeg2", 0, 0, kW, kH), EINVAL);
    EXPECT_TRUE(logged("VIDDEC3_create() failed!"));
    EXPECT_EQ(memory.outstanding(), 0);
    // Makes one allocation fail: the open after it succeeds without this being reset.
    memory.failNext = ENOMEM;
    EXPECT_EQ(decoder.open("ivahd_vidsvr", "h264", 0, 0, kW, kH), ENOMEM);
    EXPECT_TRUE(logged("mBuffers.allocate(384 336 3) failed!"));
    ASSERT_EQ(decoder.open("ivahd_vidsvr", "h264", 0, 0, kW, kH), 0);
    SDecodedOutput out;
    // Starts as true so that the check below proves the call clears it even when it rejects its
    // input.
    bool has = true;
    EXPECT_EQ(decoder.decodeFrame(units()[0].data(), 0, &out, &has), EINVAL);
    EXPECT_FALSE(has);
    EXPECT_EQ(decoder.decodeFrame(nullptr, 10, &out, &has), EINVAL);
    // A picture larger than the buffers the decoder was opened for.
    decoder.close();
    ASSERT_EQ(decoder.open("ivahd_vidsvr", "h264", 0, 0, 64, 48), 0);
    // The stream is 320x240 and the decoder was opened for 64x48, so the call must fail, deliver
    // nothing and keep no buffer lent.
    EXPECT_EQ(decode(units()[0], out, has), ENODEV);
    EXPECT_FALSE(has);
    EXPECT_TRUE(decoder.lent().empty());
}

} // namespace
