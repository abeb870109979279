// The reader on fixed streams: every cut of the vectors, the edge cases of
// the stream form, and crafted input against the caps.
#include "ContainerTestSupport.hpp"

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_pack/SwdlPackWriter.hpp>

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using namespace swdlct;

// Feeds byte strings to the container handler and compares the containers it cuts, the session's
// error and the bytes left pending. Streams come from the fixed vectors or are built here by
// v1Container, deflated and zeroBomb. A handler keeps its state per session between blocks, so
// feeding the same one again continues the stream, and a corrupt session has to be reset before it
// cuts again. Tests that read the log or set free memory use the fixture; the others run without a
// world.
class StreamTest : public ContainerTest
{
};

// The protocol header comes first, with module and block count 0 and the version as its one
// payload byte. The error applies to the last container only, because the bad vector spoils just
// the CRC of the stream data.
std::vector<SCut> expectedCuts(int version, std::uint32_t lastError)
{
    std::string const v(1, static_cast<char>(version));
    return {{1, 0, 0, version, v, 0}, {2, 1, 1, version, kModuleText, 0}, {4, 1, 1, version, streamData(), lastError}};
}

// Each vector fed whole, as two blocks at every split and byte by byte
// gives the same containers and errors.
TEST(ContainerStream, EveryCutOfTheVectorsGivesTheSameContainers)
{
    struct
    {
        char const* name;
        std::string const& hex;
        int version;
        std::uint32_t lastError;
    } const rows[] = {{"v1", kV1Hex, 1, 0}, {"v2", kV2Hex, 2, 0}, {"v2 bad CRC", kV2BadCrcHex, 2, 0x1208}};
    for (auto const& r : rows)
    {
        std::string const s = unhex(r.hex);
        std::vector<SCut> const want = expectedCuts(r.version, r.lastError);
        SFeed const whole = feedAll({s});
        EXPECT_EQ(whole.cuts, want) << r.name;
        // A CRC error belongs to its container; the session itself stays free of errors, in the
        // bad vector too.
        EXPECT_EQ(whole.error, 0u) << r.name;
        EXPECT_EQ(whole.pending, 0u) << r.name;
        // Starting at 1 keeps both blocks non-empty. The splits fall inside headers, payloads and,
        // for version 2, the zlib stream, so each of these has to survive a block boundary.
        for (std::size_t k = 1; k < s.size(); ++k)
        {
            SFeed const two = feedAll({s.substr(0, k), s.substr(k)});
            EXPECT_EQ(two.cuts, want) << r.name << " split at " << k;
            EXPECT_EQ(two.error, 0u) << r.name << " split at " << k;
            EXPECT_EQ(two.pending, 0u) << r.name << " split at " << k;
        }
        std::vector<std::string> bytes;
        for (char c : s)
        {
            bytes.push_back(std::string(1, c));
        }
        SFeed const single = feedAll(bytes);
        EXPECT_EQ(single.cuts, want) << r.name << " byte by byte";
        EXPECT_EQ(single.pending, 0u) << r.name << " byte by byte";
    }
}

// Inputs made by the test itself: the vectors above hold fixed values.
std::string v1Container(int type, int module, int blocks, std::string const& payload, bool crc)
{
    // With crc set this gives the version 2 form, with the CRC behind the payload, whatever the
    // function's name says.
    return swdlpack::container(type, static_cast<unsigned>(module), static_cast<unsigned>(blocks), payload.data(),
                               payload.size(), crc);
}

std::string deflated(std::string const& in)
{
    // compressBound is the worst case for this input, so compress2 has enough room; it then sets n
    // to the length really used.
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<Bytef const*>(in.data()),
              static_cast<uLong>(in.size()), 9);
    out.resize(n);
    return out;
}

// Fed first, this switches a session to version 2, so what follows is expected to be deflated.
std::string const kV2Header = unhex("01000001000000000002d0693144");

TEST(ContainerStream, NineBytesOfAnEmptyContainerAreWholeEightNever)
{
    std::string const empty = v1Container(3, 7, 1, "", false);
    // The header is 1 byte of type, 2 of module, 4 of length and 2 of block count, low bytes
    // first; an empty payload adds nothing.
    ASSERT_EQ(empty.size(), 9u);
    CSwdlDataContainerHandler handler;
    SDataHandler* h = handler.init(1, buffer(empty.substr(0, 8)), 0);
    EXPECT_FALSE(handler.haveEnoughData(h));
    // A size of 0 means that the header is not complete yet, here for want of its last byte.
    EXPECT_EQ(handler.calcContainerSize(h), 0u);
    // A second init for the same session appends to what is pending instead of starting over.
    h = handler.init(1, buffer(empty.substr(8)), 0);
    ASSERT_TRUE(handler.haveEnoughData(h));
    CSwdlDataContainer* c = handler.createContainer(h);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getSize(), 0u);
    EXPECT_EQ(c->getModuleId(), 7);
    handler.destroyContainer(c);
    EXPECT_EQ(handler.getSizeOfPendingData(h), 0u);
}

// What a session that says version 2 and sends something else makes of it.
TEST(ContainerStream, UncompressedDataBehindAVersion2Header)
{
    std::string const hdr = v1Container(2, 1, 1, kModuleText, false);
    std::string const data = v1Container(4, 1, 1, streamData(), false);
    std::string const hdr2 = v1Container(2, 1, 1, kModuleText, true);
    std::string const data2 = v1Container(4, 1, 1, streamData(), true);
    // The 20 bytes of text make a version 1 container of 29 bytes or a version 2 container of 33.
    // In the first row exactly 29 are pending. In the second, the four bytes read as a CRC are 04
    // 01 00 10, the start of the next container, and cannot match.
    struct
    {
        char const* name;
        std::vector<std::string> blocks;
        int version; // of the data containers
        int rawData; // at the end
    } const rows[] = {
        // One v1 container exactly: its v1 length decides.
        {"exact v1 length", {kV2Header, hdr}, 1, 0},
        // Two v1 containers: the first one's CRC does not match.
        {"CRC mismatch", {kV2Header + hdr + data}, 1, 0},
        // v2 containers with correct CRCs stay in version 2, raw.
        {"raw v2", {kV2Header + hdr2 + data2}, 2, 1},
    };
    for (auto const& r : rows)
    {
        CSwdlDataContainerHandler handler;
        SFeed out;
        for (std::string const& b : r.blocks)
        {
            feedBlock(handler, 1, b, 0, out);
        }
        SDataHandler* h = handler.getDataHandler(1);
        ASSERT_GE(out.cuts.size(), 2u) << r.name;
        EXPECT_EQ(out.cuts[0].type, 1) << r.name;
        EXPECT_EQ(out.cuts[1], (SCut{2, 1, 1, r.version, kModuleText, 0})) << r.name;
        // The first row sends no stream data, so it ends after two cuts.
        if (out.cuts.size() > 2)
        {
            EXPECT_EQ(out.cuts[2], (SCut{4, 1, 1, r.version, streamData(), 0})) << r.name;
        }
        // Falling back changes the session's version for good, not just that of the container that
        // caused it.
        EXPECT_EQ(h->protocolVersion, r.version) << r.name;
        EXPECT_EQ(h->rawData, r.rawData) << r.name;
        EXPECT_EQ(out.error, 0u) << r.name;
        EXPECT_EQ(out.pending, 0u) << r.name;
    }
}

// The zlib stream ends inside the first 16 KiB chunk of a block; what
// follows it, in that chunk and in later ones, comes behind the inflated
// bytes unchanged.
TEST(ContainerStream, TrailingRawBytesBehindTheZlibStreamAreKept)
{
    std::string const hdr2 = v1Container(2, 1, 1, kModuleText, true);
    std::string big(20000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
    {
        big[i] = static_cast<char>(i * 7);
    }
    std::string const data2 = v1Container(4, 1, 1, big, true);
    std::string const block = kV2Header + deflated(hdr2) + data2;
    // Behind the 14-byte protocol header more than one 16 KiB chunk has to remain; otherwise the
    // raw bytes would end in the first chunk and the later ones would go untested.
    ASSERT_GT(block.size(), 16384u + 14u);
    SFeed const out = feedAll({block});
    ASSERT_EQ(out.cuts.size(), 3u);
    EXPECT_EQ(out.cuts[1], (SCut{2, 1, 1, 2, kModuleText, 0}));
    EXPECT_EQ(out.cuts[2], (SCut{4, 1, 1, 2, big, 0}));
    EXPECT_EQ(out.error, 0u);
    EXPECT_EQ(out.pending, 0u);
}

TEST(ContainerStream, TypeId5Or0AtTheFrontIsCorruptUntilReset)
{
    for (int type : {5, 0, 6})
    {
        CSwdlDataContainerHandler handler;
        SFeed out;
        feedBlock(handler, 1, unhex(kV1Hex) + v1Container(type, 1, 1, "xy", false), 0, out);
        EXPECT_EQ(out.cuts.size(), 3u) << type;
        EXPECT_EQ(out.error, 0x120Fu) << type;
        SDataHandler* h = handler.getDataHandler(1);
        // The corrupt container is not consumed: its 9 header bytes and 2 payload bytes stay
        // pending until the reset.
        EXPECT_EQ(handler.getSizeOfPendingData(h), 11u) << type;
        feedBlock(handler, 1, unhex(kV1Hex), 0, out);
        EXPECT_EQ(out.cuts.size(), 3u) << "no container while in error: " << type;
        handler.resetPendingData(h);
        EXPECT_EQ(handler.getError(h), 0u);
        EXPECT_EQ(handler.getSizeOfPendingData(h), 0u);
        // After the reset the session takes a complete stream again, which adds three cuts to the
        // three from before the error.
        feedBlock(handler, 1, unhex(kV1Hex), 0, out);
        EXPECT_EQ(out.cuts.size(), 6u) << type;
        EXPECT_EQ(out.error, 0u) << type;
    }
}

TEST(ContainerStream, AnEmptyInitDrainsOnlyWholeContainers)
{
    std::string const s = unhex(kV1Hex);
    CSwdlDataContainerHandler handler;
    // The block is taken but nothing is cut (as when a selective decision is
    // awaited), and the last container is incomplete.
    SDataHandler* h = handler.init(1, buffer(s.substr(0, s.size() - 3)), 0);
    // init only stores the block. Cutting is left to the caller, so all 61 bytes are still there.
    EXPECT_EQ(handler.getSizeOfPendingData(h), s.size() - 3);
    SFeed out;
    feedBlock(handler, 1, std::string(), 0, out);
    ASSERT_EQ(out.cuts.size(), 2u);
    EXPECT_EQ(out.cuts[1].payload, kModuleText);
    // The first two containers take 10 and 29 of the 61 bytes, which leaves 22 of the last one's
    // 25.
    EXPECT_EQ(out.pending, 25u - 3u);
    feedBlock(handler, 1, s.substr(s.size() - 3), 0, out);
    ASSERT_EQ(out.cuts.size(), 3u);
    EXPECT_EQ(out.cuts[2].payload, streamData());
}

TEST(ContainerStream, SessionsKeepTheirOwnDataVersionsAndStreams)
{
    std::string const v1 = unhex(kV1Hex);
    std::string const v2 = unhex(kV2Hex);
    CSwdlDataContainerHandler handler;
    SFeed a;
    SFeed b;
    // Interleaved halves of a v1 stream (session 3) and a v2 stream (session 4).
    feedBlock(handler, 3, v1.substr(0, 30), 0, a);
    // Byte 40 lies inside the zlib stream, so the half-finished inflation of session 4 has to
    // survive the next block of session 3.
    feedBlock(handler, 4, v2.substr(0, 40), 0, b);
    feedBlock(handler, 3, v1.substr(30), 0, a);
    feedBlock(handler, 4, v2.substr(40), 0, b);
    EXPECT_EQ(a.cuts, expectedCuts(1, 0));
    EXPECT_EQ(b.cuts, expectedCuts(2, 0));
    EXPECT_EQ(handler.getDataHandler(3)->protocolVersion, 1);
    EXPECT_EQ(handler.getDataHandler(4)->protocolVersion, 2);
    // Only the version 2 session has an inflate state; version 1 needs none.
    EXPECT_EQ(handler.getDataHandler(3)->inflateStream, nullptr);
    EXPECT_NE(handler.getDataHandler(4)->inflateStream, nullptr);
    EXPECT_NE(handler.getDataHandler(3), handler.getDataHandler(4));
}

TEST(ContainerStream, BlockOffsetsAreSkippedAndAnOffsetBeyondTheBlockRefused)
{
    std::string const s = unhex(kV1Hex);
    CSwdlDataContainerHandler handler;
    SFeed out;
    feedBlock(handler, 1, "ab" + s.substr(0, 20), 2, out);
    std::uint32_t const before = out.pending;
    // Offset 4 lies beyond a block of 3 bytes. The block is refused as a whole, and the 10 bytes
    // pending from before stay as they were.
    feedBlock(handler, 1, "abc", 4, out);
    EXPECT_EQ(out.error, 0x120Fu);
    EXPECT_EQ(out.pending, before);
    // The error would block further cuts, so the session is cleared and the stream sent again from
    // its first byte.
    handler.resetPendingData(handler.getDataHandler(1));
    SFeed again;
    feedBlock(handler, 1, "ab" + s.substr(0, 20), 2, again);
    feedBlock(handler, 1, "ab" + s.substr(20), 2, again);
    EXPECT_EQ(again.cuts, expectedCuts(1, 0));
}

TEST_F(StreamTest, AnUnknownSessionGetsAnEmptyRecordThatStaysEmpty)
{
    traceAll();
    CSwdlDataContainerHandler handler;
    SDataHandler* h = handler.getDataHandler(9);
    // Callers get a record even for a session that was never initialised, so they can pass it on
    // without a null check.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(logged("getHandler: no handler for data available!"), 1);
    handler.appendDataToDataHandling(h, buffer(unhex(kV1Hex)));
    EXPECT_EQ(handler.getSizeOfPendingData(h), 0u);
    EXPECT_FALSE(handler.haveEnoughData(h));
    // Neither the lookup nor the append has registered the session.
    EXPECT_EQ(handler.getHandlerIndex(9), -1);
}

// A crafted Length never makes the reader grow for it.
TEST(ContainerStreamCrafted, AHugeLengthIsCorruptAndNothingGrows)
{
    // The four length bytes f0 ff ff ff read as 0xFFFFFFF0, close to 4 GiB, while only 10 bytes
    // follow the header.
    std::string const crafted = unhex("040100f0ffffff0100") + "some bytes";
    // Fed whole, the length is visible at once; cut after 5 bytes, only two of its four bytes have
    // arrived.
    for (std::size_t first : {crafted.size(), std::size_t(5)})
    {
        CSwdlDataContainerHandler handler;
        SFeed out;
        feedBlock(handler, 1, crafted.substr(0, first), 0, out);
        feedBlock(handler, 1, crafted.substr(first), 0, out);
        // Blocks sent after the error must not pile up in the store either.
        for (int i = 0; i < 4; ++i)
        {
            feedBlock(handler, 1, std::string(100000, 'x'), 0, out);
        }
        SDataHandler* h = handler.getDataHandler(1);
        EXPECT_EQ(out.error, 0x120Fu) << first;
        EXPECT_TRUE(out.cuts.empty());
        EXPECT_FALSE(handler.haveEnoughData(h));
        // The length is complete after 7 bytes. A shorter first block is stored before the
        // corruption can show, which already costs a first allocation; the free-memory test below
        // sees 4 MB requested for a small block. Hence the wider limit.
        EXPECT_LT(h->pendingData.getCapacity(), first < 7 ? (5u << 20) : (1u << 20)) << first;
    }
}

// A zlib stream of zeros that inflates about a thousand times over: one
// flushed block of 8 MiB of zeros, which refers to nothing before it,
// repeated behind the zlib header up to the given size.
std::string zeroBomb(std::size_t compressedBytes)
{
    // Zeroed allocator fields make zlib use its own allocation functions.
    z_stream z{};
    deflateInit(&z, 9);
    std::vector<unsigned char> zeros(8 << 20, 0);
    std::vector<unsigned char> area(1 << 20);
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = area.data();
    z.avail_out = static_cast<uInt>(area.size());
    // A full flush ends on a byte boundary and forgets the earlier data, so the block can be
    // repeated. The stream is never finished, so no final block stops the inflation.
    deflate(&z, Z_FULL_FLUSH);
    std::string const first(reinterpret_cast<char*>(area.data()), area.size() - z.avail_out);
    deflateEnd(&z);
    // The first two bytes are the zlib header, which may appear only once, at the very start.
    std::string const block = first.substr(2);
    std::string out = first;
    while (out.size() < compressedBytes)
    {
        out += block;
    }
    out.resize(compressedBytes);
    return out;
}

TEST(ContainerStreamCrafted, ABlockThatInflatesBeyondTheCapIsDropped)
{
    // About 200 MiB of zeros: inflation stops at the cap of pending data.
    std::string const bomb = zeroBomb(200 << 10);
    CSwdlDataContainerHandler handler;
    SFeed out;
    // The header goes in first so that the session is in version 2 and inflates the next block.
    feedBlock(handler, 1, kV2Header, 0, out);
    feedBlock(handler, 1, bomb, 0, out);
    SDataHandler* h = handler.getDataHandler(1);
    EXPECT_EQ(out.error, 0x3029u);
    EXPECT_LE(h->pendingData.getCapacity(), CSwdlDataContainerHandler::kMaxPendingBytes);
    // Nothing of the block remains, not even the part inflated before the cap was reached.
    EXPECT_EQ(handler.getSizeOfPendingData(h), 0u);
}

TEST_F(StreamTest, FreeMemoryBelowTheNeededCapacityDropsTheBlock)
{
    traceAll();
    world().writeFile("local", "free-memory", "1048576\n");
    // Confirms that the toolbox reports the figure from the file; otherwise the failure below
    // could have another cause.
    EXPECT_EQ(CGSwdlToolbox::getMemoryInfo(nullptr, nullptr), 1048576u);
    CSwdlDataContainerHandler handler;
    SFeed out;
    feedBlock(handler, 1, unhex(kV1Hex), 0, out);
    // The block has only 64 bytes, but the store asks for 4 MB at first, more than the 1 MB
    // reported free.
    EXPECT_EQ(out.error, 0x3029u);
    EXPECT_TRUE(out.cuts.empty());
    EXPECT_EQ(out.pending, 0u);
    EXPECT_EQ(logged("SWDL out of memory (avail=1MB, requested=4MB): error=3029h"), 1);
}
} // namespace
