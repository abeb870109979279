// The master's zlib helpers and memory query.
#include "ContainerTestSupport.hpp"

#include <swdl_common/GSwdlToolbox.hpp>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace swdlct;

class ZlibHelpersTest : public ContainerTest
{
protected:
    void SetUp() override
    {
        ContainerTest::SetUp();
        traceAll();
        ASSERT_EQ(CGSwdlToolbox::zlibInflateStreamInit(&mStream), 0u);
    }
    void TearDown() override
    {
        CGSwdlToolbox::zlibInflateStreamEnd(&mStream);
        EXPECT_EQ(mStream, nullptr);
        ContainerTest::TearDown();
    }
    tZyUInt32 inflate(std::string const& in, tZyUInt32 offset, std::string& out, tZyUInt32& unconsumed,
                      tZyUInt32 limit = 0xFFFFFFFFu)
    {
        CZyBuffer output;
        tZyUInt32 produced = 99;
        tZyUInt32 const rc =
            CGSwdlToolbox::zlibInflateStream(output, produced, unconsumed, buffer(in), mStream, &offset, limit);
        out.assign(reinterpret_cast<char const*>(output.getData()), produced);
        EXPECT_EQ(output.getSize(), produced);
        return rc;
    }
    z_stream_s* mStream = nullptr;
};

TEST_F(ZlibHelpersTest, InflatesFromTheOffsetAndReportsBytesBehindTheStream)
{
    std::string const z = unhex(kV2Hex).substr(14);
    std::string out;
    tZyUInt32 rest = 7;
    EXPECT_EQ(inflate("xy" + z + "tail", 2, out, rest), 0u);
    EXPECT_EQ(out, unhex(kV2InnerHex));
    EXPECT_EQ(rest, 4u);
}

TEST_F(ZlibHelpersTest, AnOffsetAtTheEndGivesNothing)
{
    std::string out;
    tZyUInt32 rest = 7;
    EXPECT_EQ(inflate("abc", 3, out, rest), 0u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(rest, 0u);
    EXPECT_EQ(inflate("abc", 4, out, rest), 0x120Au);
    EXPECT_EQ(logged("offset (4h) too bigg for data length (3h), mapping to SWDL errorcode 120Ah"), 1);
}

TEST_F(ZlibHelpersTest, CorruptDataAndPresetDictionariesAreInflateErrors)
{
    std::string out;
    tZyUInt32 rest = 0;
    EXPECT_EQ(inflate(unhex(kV1Hex), 0, out, rest), 0x120Au);
    EXPECT_EQ(logged("zlibInflate: error=-3, mapping to SWDL errorcode 120Ah"), 1);

    CGSwdlToolbox::zlibInflateStreamEnd(&mStream);
    ASSERT_EQ(CGSwdlToolbox::zlibInflateStreamInit(&mStream), 0u);
    // "Name=boot;CPU=Intel;" deflated with the dictionary "Name=boot;CPU=".
    EXPECT_EQ(inflate(unhex("78f925c904d3f343e179e695a4e65803004aa9070a"), 0, out, rest), 0x120Au);
    EXPECT_EQ(logged("zlibInflate: error=2, changing to -3"), 1);
    EXPECT_EQ(logged("zlibInflate: error=-3, mapping to SWDL errorcode 120Ah"), 2);
}

TEST_F(ZlibHelpersTest, OutputBeyondTheLimitStops)
{
    std::string const z = unhex(kV2Hex).substr(14);
    std::string out;
    tZyUInt32 rest = 0;
    EXPECT_EQ(inflate(z, 0, out, rest, 10), 0x3029u);
    EXPECT_LE(out.size(), 10u);
}

TEST_F(ZlibHelpersTest, NullHandlesAreRefused)
{
    EXPECT_EQ(CGSwdlToolbox::zlibInflateStreamInit(nullptr), 0x1200u);
    CGSwdlToolbox::zlibInflateStreamEnd(nullptr);
    z_stream_s* none = nullptr;
    CGSwdlToolbox::zlibInflateStreamEnd(&none);
    EXPECT_EQ(logged("zlibInflateEnd: no ZLIB structure to delete"), 1);
    CZyBuffer out;
    tZyUInt32 produced = 0;
    tZyUInt32 rest = 0;
    tZyUInt32 offset = 0;
    EXPECT_EQ(CGSwdlToolbox::zlibInflateStream(out, produced, rest, buffer("x"), nullptr, &offset), 0x1203u);
    // A second init releases the stream before.
    EXPECT_EQ(CGSwdlToolbox::zlibInflateStreamInit(&mStream), 0u);
    EXPECT_EQ(logged("zlibInflate initialization: delete old data!"), 1);
}

TEST_F(ZlibHelpersTest, MemoryInfoGivesTheNodesFreeMemory)
{
    world().writeFile("local", "free-memory", "123456789");
    tZyUInt64 arena = 0;
    tZyUInt64 allocated = 0;
    EXPECT_EQ(CGSwdlToolbox::getMemoryInfo(&arena, &allocated), 123456789u);
    EXPECT_EQ(CGSwdlToolbox::getMemoryInfo(nullptr, nullptr), 123456789u);

    // The heap figures follow a block the process holds, a large one (mapped
    // apart) and many small ones (from the arena).
    std::size_t const large = 8u << 20;
    std::vector<std::unique_ptr<char[]>> held;
    held.emplace_back(new char[large]);
    for (int i = 0; i < 1024; ++i)
    {
        held.emplace_back(new char[1024]);
    }
    for (auto& block : held)
    {
        // Written, so the allocation is not left out.
        block[0] = 1;
    }
    tZyUInt64 arenaHeld = 0;
    tZyUInt64 allocatedHeld = 0;
    CGSwdlToolbox::getMemoryInfo(&arenaHeld, &allocatedHeld);
    EXPECT_GE(allocatedHeld, allocated + large + 1024u * 1024u);
    EXPECT_GE(arenaHeld, allocatedHeld);
}
} // namespace
