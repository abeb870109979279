// DSYSMediaInfo's byte forms against vectors written out: the request with
// its name, the three responses (sizes above 4 GiB), and an error response
// without data.
#include <interfaces/DSYSMediaInfoEvents.hpp>

#include <testkit/WireStreams.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
namespace MI = DSYSMediaInfo;
using fwtest::streamOf;
using fwtest::tWire;
using fwtest::wireCat;
using fwtest::wireOf;
using fwtest::wireWords;

// A string on the wire: its length as a 32-bit word, then the bytes without a terminator. "SN1"
// gives the word 3 and three bytes; an empty string is the zero word alone.
tWire text(char const* s)
{
    tWire out = wireWords({static_cast<std::uint32_t>(std::strlen(s))});
    out.insert(out.end(), s, s + std::strlen(s));
    return out;
}

// The low word goes first: 0x123456789 becomes 0x23456789, then 0x1.
tWire u64(std::uint64_t v)
{
    return wireWords({static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)});
}

MI::NandPartitionInfo partition(char const* device, char const* mountPoint, bool valid, char const* type,
                                std::uint64_t size, std::uint64_t free)
{
    return MI::NandPartitionInfo(CZyString(device), CZyString(mountPoint), valid, CZyString(type), size, free);
}
} // namespace

TEST(MediaInfoBytes, RequestAndResponses)
{
    CDSYSMediaInfoRequest named;
    // mUpdateId selects the member to write but is not in these bytes itself: the expected request
    // below is just the name.
    named.mUpdateId = static_cast<tZyInt32>(MI::UPD_ID_requestGetNANDPartitionInfos);
    named.mGetNANDPartitionInfos.partitionName = CZyString("/fs/sys");

    CDSYSMediaInfoResponse partitions;
    partitions.mUpdateId = static_cast<tZyInt32>(MI::UPD_ID_responseGetNANDPartitionInfos);
    partitions.mGetNANDPartitionInfos.PartitionInfos.push_back(
        partition("/dev/sda0t177", "/fs/sys", true, "ext4", 0x123456789ull, 0x100000000ull));
    // An unmounted partition after a mounted one: its empty strings and zeros must still take
    // their places in the record.
    partitions.mGetNANDPartitionInfos.PartitionInfos.push_back(partition("/dev/sda0t178.1", "", false, "", 0, 0));
    // Two different values, so that swapping the error code and the result would show in the
    // closing words 5, 2.
    partitions.mGetNANDPartitionInfos.ErrorCode = 5;
    partitions.mGetNANDPartitionInfos.Result = MI::RESULT_FAILED;

    CDSYSMediaInfoResponse nand;
    nand.mUpdateId = static_cast<tZyInt32>(MI::UPD_ID_responseGetNANDInfos);
    nand.mGetNANDInfos.Info = MI::NandInfo(0x100000000ull, CZyString("SN1"));
    nand.mGetNANDInfos.Result = MI::RESULT_SUCCESS;

    CDSYSMediaInfoResponse harddisk;
    harddisk.mUpdateId = static_cast<tZyInt32>(MI::UPD_ID_responseTestHarddiskConnection);
    // The two results differ as well, which fixes their order as 3, 4.
    harddisk.mTestHarddiskConnection.PartitionRWTestResult = MI::RESULT_FAILED_NOT_AVAILABLE;
    harddisk.mTestHarddiskConnection.PartitionTOCTestResult = MI::RESULT_FAILED_PARTITION_NOT_AVAILABLE;

    // A record is device, mount point, one byte for the valid flag, type, size and free space.
    // Both numbers are above 32 bits, so a lost high word would show.
    tWire const first = wireCat(wireCat(wireCat(text("/dev/sda0t177"), text("/fs/sys")), {1}),
                                wireCat(wireCat(text("ext4"), u64(0x123456789ull)), u64(0x100000000ull)));
    // The 16 zero bytes are the size and the free space, eight bytes each.
    tWire const second =
        wireCat(wireCat(wireCat(text("/dev/sda0t178.1"), text("")), {0}), wireCat(text(""), tWire(16, 0)));
    struct
    {
        char const* what;
        tWire got;
        tWire bytes;
    } const cases[] = {
        {"request 0: the name", streamOf([&](IZyOStream& s) { s << named; }), text("/fs/sys")},
        {"0x80000000: count, records, errno, result", streamOf([&](IZyOStream& s) { s << partitions; }),
         wireCat(wireCat(wireWords({2}), wireCat(first, second)), wireWords({5, 2}))},
        {"0x80000001: size, serial, result", streamOf([&](IZyOStream& s) { s << nand; }),
         wireCat(wireCat(u64(0x100000000ull), text("SN1")), wireWords({1}))},
        {"0x80000002: two results", streamOf([&](IZyOStream& s) { s << harddisk; }), wireWords({3, 4})},
    };
    for (auto const& c : cases)
    {
        // Compares the written bytes with the vector; what names the failing case.
        EXPECT_EQ(c.bytes, c.got) << c.what;
    }
}

// Runs over the three response ids, since an error must give the same short form for each of them.
TEST(MediaInfoBytes, AnErrorResponseCarriesNoData)
{
    CZyProxyAddress const client(3, 1);
    for (MI::UpdateIdEnum id : {MI::UPD_ID_responseGetNANDPartitionInfos, MI::UPD_ID_responseGetNANDInfos,
                                MI::UPD_ID_responseTestHarddiskConnection})
    {
        std::unique_ptr<CDSYSMediaInfoResponseEvent> error(
            new CDSYSMediaInfoResponseEvent(client, ZyServices::RESULT_REQUEST_ERROR, id));
        error->mRecord.mUpdateId = static_cast<tZyInt32>(id);
        // Filled on purpose: if the serializer wrote the record despite the error, the number and
        // the text would make the output longer than the five words expected.
        error->mRecord.mGetNANDInfos.Info = MI::NandInfo(7, CZyString("not sent"));
        // The header's error value, not the response's fields.
        EXPECT_EQ(wireWords({0, 516, static_cast<std::uint32_t>(id), 0, 0}),
                  wireOf([&](CZyDSIOStream& s) { MI::serializeResponseEventDSI(s, *error); }))
            << id;
    }
}
