#include <corekit/ZyBuffer.hpp>

#include <corekit/ZyByteStream.hpp>

#include "ZyStreamTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace ZyStreamTest;

namespace
{
std::uint32_t refCountOf(CZyRCMemoryBuffer const& b)
{
    // The count is the first field of the block whose data starts at offset 16.
    std::uint32_t v;
    std::memcpy(&v, b.getData() - 16, sizeof v);
    return v;
}

CZyBuffer bufferOf(Bytes const& b)
{
    CZyBuffer buf;
    buf.copyTo(b.data(), static_cast<unsigned int>(b.size()), 0u);
    return buf;
}

Bytes bytesOfBuffer(CZyBuffer const& b)
{
    return Bytes(b.getData(), b.getData() + b.getSize());
}
} // namespace

TEST(ZyRCMemoryBuffer, BlocksAreSharedAndCounted)
{
    CZyRCMemoryBuffer a(10u);
    EXPECT_EQ(a.getSize(), 10u);
    EXPECT_EQ(refCountOf(a), 1u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.getData()) % 8u, 0u);
    {
        CZyRCMemoryBuffer b(a);
        EXPECT_EQ(refCountOf(a), 2u);
        EXPECT_TRUE(a.isShared());
        CAssertCapture capture;
        EXPECT_EQ(b.getBuffer(), a.getData()); // still handed out, but reported
        std::vector<SAssertion> const got = capture.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], (SAssertion{"CZyRCMemoryBuffer", 264u, ""}));
    }
    EXPECT_EQ(refCountOf(a), 1u);
    a.removeRef();
    EXPECT_EQ(a.getSize(), 0u);
    EXPECT_EQ(a.getData(), nullptr);

    CZyRCMemoryBuffer const zero(0u);
    CZyRCMemoryBuffer const none;
    EXPECT_TRUE(zero == none);
    EXPECT_EQ(zero.getSize(), 0u);
    EXPECT_EQ(CZyRCMemoryBuffer::sNullBuffer.refCount, 1u);
}

TEST(ZyBuffer, EqualityComparesBytes)
{
    CZyBuffer const a = bufferOf({1, 2, 3});
    CZyBuffer const b = bufferOf({1, 2, 3});
    CZyBuffer const c = bufferOf({1, 2, 4});
    CZyBuffer const d = bufferOf({1, 2});
    EXPECT_NE(a.getData(), b.getData());
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(a != d);
    EXPECT_TRUE(a != CZyBuffer()); // one side without data
    EXPECT_TRUE(CZyBuffer(0u) == CZyBuffer());
}

TEST(ZyBuffer, CopyToCopiesASharedBlockFirst)
{
    CZyBuffer const first = bufferOf({1, 2, 3, 4});
    CZyBuffer copy(first);
    EXPECT_EQ(copy.getData(), first.getData());
    unsigned char const four[] = {9, 8, 7, 6};
    EXPECT_EQ(copy.copyTo(four, 4u, 2u), 4u);
    EXPECT_EQ(copy.getSize(), 6u);
    EXPECT_NE(copy.getData(), first.getData());
    EXPECT_EQ(bytesOfBuffer(copy), (Bytes{1, 2, 9, 8, 7, 6}));
    EXPECT_EQ(bytesOfBuffer(first), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(refCountOf(first), 1u);

    EXPECT_EQ(copy.copyTo(nullptr, 4u, 0u), 0u);
    EXPECT_EQ(copy.getSize(), 6u);

    // A gap between the end and the offset is zeroed, not left undefined.
    CZyBuffer gap = bufferOf({5});
    gap.copyTo(four, 1u, 3u);
    EXPECT_EQ(bytesOfBuffer(gap), (Bytes{5, 0, 0, 9}));

    // Bytes from the buffer itself survive its reallocation.
    CZyBuffer self = bufferOf({1, 2, 3});
    self.copyTo(self.getData(), 3u, 3u);
    EXPECT_EQ(bytesOfBuffer(self), (Bytes{1, 2, 3, 1, 2, 3}));
}

TEST(ZyBuffer, CopyFromResizeTruncate)
{
    Bytes ten(10);
    for (unsigned int i = 0; i < 10u; ++i)
    {
        ten[i] = static_cast<unsigned char>(i);
    }
    CZyBuffer b = bufferOf(ten);
    unsigned char out[5] = {};
    EXPECT_EQ(b.copyFrom(out, 5u, 8u), 2u);
    EXPECT_EQ(out[0], 8u);
    EXPECT_EQ(out[1], 9u);
    EXPECT_EQ(b.copyFrom(out, 5u, 10u), 0u);
    EXPECT_EQ(b.copyFrom(nullptr, 5u, 0u), 0u);

    tZyUInt8 const* const block = b.getData();
    b.truncate(3u);
    EXPECT_EQ(b.getSize(), 3u);
    EXPECT_EQ(b.getData(), block);
    b.truncate(20u);
    EXPECT_EQ(b.getSize(), 20u);
    EXPECT_NE(b.getData(), block);
    EXPECT_EQ(Bytes(b.getData(), b.getData() + 3), (Bytes{0, 1, 2}));

    b.resize(2u);
    EXPECT_EQ(bytesOfBuffer(b), (Bytes{0, 1}));
    b.resize(0u);
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_EQ(b.getData(), nullptr);

    CZyBuffer r = bufferOf({1, 2, 3, 4});
    tZyUInt8 const* const rb = r.getData();
    r.reserve(2u);
    EXPECT_EQ(r.getData(), rb);
    r.reserve(8u);
    EXPECT_EQ(r.getSize(), 8u);
    EXPECT_EQ(Bytes(r.getData(), r.getData() + 4), (Bytes{1, 2, 3, 4}));

    // Truncating a shared buffer leaves the other holder's block alone.
    CZyBuffer s1 = bufferOf({1, 2, 3, 4});
    CZyBuffer s2(s1);
    CAssertCapture capture;
    s2.truncate(2u);
    std::vector<SAssertion> const got = capture.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (SAssertion{"CZyBuffer", 79u, ""}));
    EXPECT_EQ(s1.getSize(), 4u);
    EXPECT_EQ(bytesOfBuffer(s2), (Bytes{1, 2}));
}

TEST(ZyBuffer, FromByteStreamHoldsExactlyTheWrittenBytes)
{
    CZyByteStream s;
    s.write("abcde", 5u);
    CZyBuffer b(s);
    EXPECT_EQ(b.getSize(), 5u);
    EXPECT_NE(b.getData(), s.getData());
    EXPECT_EQ(std::memcmp(b.getData(), "abcde", 5), 0);
    EXPECT_EQ(refCountOf(b), 1u);
    s.write("f", 1u);
    EXPECT_EQ(b.getSize(), 5u);

    CZyBuffer assigned = bufferOf({1});
    assigned = s;
    EXPECT_EQ(assigned.getSize(), 6u);
    CZyBuffer fromEmpty(CZyByteStream{});
    EXPECT_EQ(fromEmpty.getSize(), 0u);
}

TEST(ZyBuffer, StreamForms)
{
    CZyBuffer const three = bufferOf({0xA, 0xB, 0xC});
    CZyByteStream out;
    out << three;
    EXPECT_EQ(bytesOf(out), (Bytes{0x03, 0, 0, 0, 0xA, 0xB, 0xC}));
    CZyByteStream dsi;
    three.toDSIStream(dsi);
    EXPECT_EQ(bytesOf(dsi), (Bytes{0x03, 0, 0, 0, 0xA, 0xB, 0xC}));

    CZyBuffer back;
    out >> back;
    EXPECT_TRUE(back == three);
    CZyBuffer dsiBack;
    dsiBack.fromDSIStream(dsi);
    EXPECT_TRUE(dsiBack == three);

    CZyByteStream zero = streamOf({0, 0, 0, 0});
    CZyBuffer emptied = bufferOf({1, 2});
    zero >> emptied;
    EXPECT_EQ(emptied.getSize(), 0u);

    CZyByteStream huge = streamOf({0xFF, 0xFF, 0xFF, 0xFF, 1});
    CZyBuffer refused = bufferOf({1, 2});
    huge >> refused;
    EXPECT_EQ(refused.getSize(), 0u);
    EXPECT_TRUE(huge.isReadFailed());

    CUnsizedStream unsized({0x00, 0x00, 0x00, 0x01, 4, 5});
    CZyBuffer partial;
    unsized >> partial;
    EXPECT_EQ(bytesOfBuffer(partial), (Bytes{4, 5}));
    EXPECT_TRUE(unsized.failed);
    EXPECT_LE(unsized.largestRead, 65536u);

    // A stream that takes fewer bytes than the size is reported.
    class CShortStream : public IZyOStream
    {
    public:
        void flush() override {}
        bool waitToWrite(int) override { return true; }
        unsigned int doWrite(void const*, unsigned int count) override { return count > 1u ? 1u : count; }
    } shortStream;
    CAssertCapture capture;
    shortStream << three;
    std::vector<SAssertion> const got = capture.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (SAssertion{"CZyRCMemoryBuffer", 210u, ""}));
}

namespace
{
int sCustomAllocations = 0;
void* customAlloc(unsigned int bytes)
{
    ++sCustomAllocations;
    return std::malloc(bytes);
}
void* failingAlloc(unsigned int)
{
    return nullptr;
}
} // namespace

TEST(ZyRawMemoryBuffer, CapacityHeaderAndAllocators)
{
    EXPECT_EQ(CZyRawMemoryBuffer::adjustCapacity(3u), 8u);
    EXPECT_EQ(CZyRawMemoryBuffer::adjustCapacity(100u), 100u);
    CZyRawMemoryBuffer own(3u);
    EXPECT_EQ(own.getCapacity(), 8u);
    std::uint32_t header;
    std::memcpy(&header, own.getData() - 8, sizeof header);
    EXPECT_EQ(header, 8u);
    {
        sCustomAllocations = 0;
        CZyRawMemoryBuffer custom(20u, customAlloc, std::free);
        EXPECT_EQ(sCustomAllocations, 1);
        EXPECT_EQ(custom.getCapacity(), 20u);
        std::memset(custom.getData(), 0x5A, 20u);
    }
    CZyRawMemoryBuffer failed(20u, failingAlloc);
    EXPECT_FALSE(failed.isValid());
    EXPECT_EQ(failed.getData(), nullptr);
    EXPECT_EQ(failed.getCapacity(), 0u);
}
