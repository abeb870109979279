// The pending-data store and its windows.
#include <swdl_container/SwdlOffsetBuffer.hpp>
#include <swdl_container/SwdlOptimizedBuffer.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Exercises the pending-byte store and the windows cut from it: append, consume, compact, copy,
// read and reset. Consuming moves a read offset and keeps the bytes stored, so sizes, reads and
// window offsets count from the first pending byte, while the used length still counts consumed
// ones. Windows refer to their owner's storage, so the buffer has to outlive them.
std::vector<tZyUInt8> pattern(std::size_t n)
{
    std::vector<tZyUInt8> v(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        // The factor alone repeats after 256 bytes. The shifted term makes byte 0 a 0 and byte 256
        // a 1, so data displaced by a multiple of 256 shows up too.
        v[i] = static_cast<tZyUInt8>(i * 131 + (i >> 8));
    }
    return v;
}

TEST(OptimizedBuffer, CopyToFrontMovesOnlyPastTheThreshold)
{
    std::vector<tZyUInt8> const bytes = pattern(0x300011 + 0x400000);
    // At 0x300010 consumed bytes nothing moves; one more and the 0x400000 pending bytes go to the
    // front, where source and target share 0xFFFEF bytes.
    for (tZyUInt32 consumed : {0x300010u, 0x300011u})
    {
        CSwdlOptimizedBuffer b;
        ASSERT_TRUE(b.appendData(bytes.data(), static_cast<tZyUInt32>(bytes.size())));
        b.setDataOffset(consumed);
        b.copyToFront();
        tZyUInt32 const rest = static_cast<tZyUInt32>(bytes.size()) - consumed;
        EXPECT_EQ(b.getSize(), rest);
        EXPECT_EQ(b.getReadOffset(), consumed == 0x300010u ? consumed : 0u);
        // The pending bytes overlap their new place; they arrive intact.
        EXPECT_EQ(0, std::memcmp(b.getBuffer(), bytes.data() + consumed, rest)) << std::hex << consumed;
    }
}

TEST(OptimizedBuffer, ConsumingEverythingThenAppendingWritesBehindTheOldEnd)
{
    CSwdlOptimizedBuffer b;
    ASSERT_TRUE(b.resize(64));
    ASSERT_TRUE(b.appendData("abcdef", 6));
    b.setDataOffset(6);
    EXPECT_EQ(b.getSize(), 0u);
    b.setDataOffset(5); // never below nothing
    EXPECT_EQ(b.getSize(), 0u);
    ASSERT_TRUE(b.appendData("gh", 2));
    // Six consumed bytes plus two new ones: consuming alone gives no storage back.
    EXPECT_EQ(b.getUsedLength(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(b.getBuffer()), 2), "gh");
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(b.getBufferOnOffset(0)), 8), "abcdefgh");
    EXPECT_EQ(b.getCapacity(), 64u);
}

TEST(OptimizedBuffer, ACopyHoldsOnlyThePendingBytes)
{
    CSwdlOptimizedBuffer b;
    ASSERT_TRUE(b.appendData("0123456789", 10));
    b.setDataOffset(4);
    CSwdlOptimizedBuffer copy(b);
    CSwdlOptimizedBuffer assigned;
    // The target starts with bytes of its own, which the assignment has to replace, not extend.
    assigned.appendData("zz", 2);
    assigned = b;
    for (CSwdlOptimizedBuffer const* c : {&copy, &assigned})
    {
        EXPECT_EQ(c->getReadOffset(), 0u);
        EXPECT_EQ(c->getSize(), 6u);
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(c->getBuffer()), 6), "456789");
    }
}

TEST(OptimizedBuffer, ReadsAndWindowsStayInsideThePendingBytes)
{
    CSwdlOptimizedBuffer b;
    ASSERT_TRUE(b.appendData("xxhello", 7));
    b.setDataOffset(2);
    char out[8] = {};
    EXPECT_EQ(b.copyFrom(out, 5, 0), 5u);
    // Two bytes from offset 4 need six, but five are pending; a read is all or nothing and returns
    // 0.
    EXPECT_EQ(b.copyFrom(out, 2, 4), 0u);
    // In 32 bits 0xFFFFFFFF + 1 wraps to 0, so a plain check of offset plus length would let this
    // through. The window request below wraps to 1 in the same way.
    EXPECT_EQ(b.copyFrom(out, 1, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(b.copyFrom(nullptr, 1, 0), 0u);
    EXPECT_EQ(b.createOffsetBuffer(1, 5), nullptr);
    EXPECT_EQ(b.createOffsetBuffer(0xFFFFFFFFu, 2), nullptr);

    std::unique_ptr<CSwdlOffsetBuffer> w(b.createOffsetBuffer(1, 3));
    ASSERT_NE(w, nullptr);
    // The start counts from the beginning of the storage: 2 consumed bytes plus offset 1.
    EXPECT_EQ(w->getStart(), 3u);
    EXPECT_EQ(w->getSize(), 3u);
    EXPECT_EQ(w->copyFrom(out, 3, 0), 3u);
    EXPECT_EQ(std::string(out, 3), "ell");
    EXPECT_EQ(w->copyFrom(out, 3, 1), 0u) << "one byte past the window";
    EXPECT_EQ(w->copyFrom(nullptr, 1, 0), 0u);
    // The window follows the owner's storage when it grows.
    std::vector<tZyUInt8> const more = pattern(1 << 20);
    ASSERT_TRUE(b.appendData(more.data(), static_cast<tZyUInt32>(more.size())));
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(w->getBuffer()), 3), "ell");

    b.reset();
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_EQ(b.getCapacity(), 0u);
    EXPECT_EQ(b.getReadOffset(), 0u);
}
} // namespace
