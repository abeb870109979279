// The records of the three interfaces against fixed payloads: the generated
// writer gives exactly these bytes, the generated reader gets the values
// back, and a payload one byte short leaves the reader with ERANGE.
#include <interfaces/DSYSHDDMgr.hpp>
#include <interfaces/DSYSHDDMgrDebug.hpp>
#include <interfaces/DSYSHDDMgrDiag.hpp>

#include <svclink/DSIStream.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace
{

typedef std::vector<uint8_t> Bytes;

Bytes payloadOf(const CDSIOStream& s)
{
    return Bytes(s.getPayload(), s.getPayload() + s.getLength());
}

// A received message: the event information, then the payload.
CDSIIStream received(const uint8_t* payload, unsigned n, uint32_t updateId = 0)
{
    DSI::MessageHeader header;
    header.cmd = DSI::DataRequest;
    unsigned char* body = static_cast<unsigned char*>(std::malloc(16u + n));
    // The event information is 16 bytes: the update id at offset 8, the rest zero. As a multiple
    // of 8 it leaves the alignment of the payload unchanged.
    std::memset(body, 0, 16);
    std::memcpy(body + 8, &updateId, 4);
    // memcpy must not get a null pointer even for zero bytes, and the data pointer of an empty
    // payload can be null.
    if (n > 0)
        std::memcpy(body + 16, payload, n);
    return CDSIIStream(header, body, 16u + n);
}

DSYSHDDMgr::PartitionInfoList partitions()
{
    // The numbers within a record all differ, so two swapped fields would change the bytes. The
    // second record has an empty device, which is written without characters or terminator.
    DSYSHDDMgr::PartitionInfoList l;
    l.push_back(DSYSHDDMgr::PartitionInfo("/a", "/b", 2, 3, 1, 4, 5, 6, 7, 9));
    l.push_back(DSYSHDDMgr::PartitionInfo("", "/c", 0, 1, 2, 3, 4, 5, 6, 8));
    return l;
}

// The write and readBack functions of a case use the same source record, so a mistake shared by
// writer and reader still shows against the fixed bytes.
struct SCase
{
    const char* name;
    Bytes bytes;
    std::function<void(CDSIOStream&)> write;
    // Reads the payload; true when the values read are the written ones.
    std::function<bool(const CDSIIStream&)> readBack;
};

std::vector<SCase> cases()
{
    // Integers are little-endian and aligned to their own size, counted from the start of the
    // payload. A string is a four-byte length that counts the terminating zero, then the
    // characters, then padding as the next field needs it. "/a" has length 3 and one pad byte,
    // eight bytes together.
    std::vector<SCase> c;
    c.push_back(
        {"PartitionInfo list of two",
         {0x02, 0, 0, 0,                 // count
          0x03, 0, 0, 0, '/', 'a', 0, 0, // device, pad
          0x03, 0, 0, 0, '/', 'b', 0, 0, // mount point, pad
          2,    0, 0, 0, 3,   0,   0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0,
          0,    0, 0, 0,                 // empty device: length 0 alone
          0x03, 0, 0, 0, '/', 'c', 0, 0, // mount point, pad
          0,    0, 0, 0, 1,   0,   0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 8, 0, 0, 0},
         [](CDSIOStream& s) { DSYSHDDMgr::DSIWritePartitionInfoList(s, partitions()); },
         [](const CDSIIStream& s)
         {
             DSYSHDDMgr::PartitionInfoList l;
             DSYSHDDMgr::DSIReadPartitionInfoList(s, l);
             return s.getError() == 0 && l == partitions();
         }});
    // The strings take 8 and 12 bytes, the flag and the block size bring the offset to 28, and
    // four pad bytes put the total blocks at 32. That number needs 33 bits, so a writer or reader
    // that kept only 32 would fail.
    const DSYSHDDMgr::PartitionFSInfo fs("/m", "qnx6", 1, 4096, 0x123456789ull, 0x10);
    c.push_back({"PartitionFSInfo",
                 {0x03, 0,    0,    0,    '/',  'm',  0,   0,                  // mount point, pad
                  0x05, 0,    0,    0,    'q',  'n',  'x', '6', 0,    0, 0, 0, // type, pad to 4
                  1,    0,    0,    0,    0x00, 0x10, 0,   0,                  // valid, block size
                  0,    0,    0,    0,                                         // pad to 8
                  0x89, 0x67, 0x45, 0x23, 0x01, 0,    0,   0,   0x10, 0, 0, 0, 0, 0, 0, 0},
                 [fs](CDSIOStream& s) { DSYSHDDMgr::DSIWritePartitionFSInfo(s, fs); },
                 [fs](const CDSIIStream& s)
                 {
                     DSYSHDDMgr::PartitionFSInfo v;
                     DSYSHDDMgr::DSIReadPartitionFSInfo(s, v);
                     return s.getError() == 0 && v == fs;
                 }});
    // The fourth value sets just its highest byte, so 0x40 must come out last; a swapped byte
    // order would put it first.
    const DSYSHDDMgr::StateOverviewValue o(1, 2, 3, 0x40000000);
    c.push_back({"StateOverview",
                 {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x40},
                 [o](CDSIOStream& s) { DSYSHDDMgr::DSIWriteStateOverviewValue(s, o); },
                 [o](const CDSIIStream& s)
                 {
                     DSYSHDDMgr::StateOverviewValue v;
                     DSYSHDDMgr::DSIReadStateOverviewValue(s, v);
                     return s.getError() == 0 && v == o;
                 }});
    // The one-byte id leaves a pad byte before the 16-bit flags at 2, and the three single bytes
    // at 4 to 6 leave another before the count at 8. The raw bytes are packed and nothing follows
    // them, which gives 18 bytes.
    DSYSHDDMgrDiag::SMARTParameter p;
    p.attributeId = 0xc2;
    p.flags = 0x0132;
    p.currentValue = 0x64;
    p.worstValue = 0x50;
    p.threshold = 0x0a;
    for (uint8_t b = 1; b <= 6; ++b)
        p.rawValue.push_back(b);
    c.push_back({"SMARTParameter",
                 {0xc2, 0, 0x32, 0x01, // id, pad, flags at 2
                  0x64, 0x50, 0x0a, 0, // current, worst, threshold, pad
                  0x06, 0, 0, 0, 1, 2, 3, 4, 5, 6},
                 [p](CDSIOStream& s) { DSYSHDDMgrDiag::DSIWriteSMARTParameter(s, p); },
                 [p](const CDSIIStream& s)
                 {
                     DSYSHDDMgrDiag::SMARTParameter v;
                     DSYSHDDMgrDiag::DSIReadSMARTParameter(s, v);
                     return s.getError() == 0 && v == p;
                 }});
    // Each string with its length and padding fills 8 bytes, so the capacity lands at offset 24
    // without further padding.
    const DSYSHDDMgrDiag::VendorInformation vi("M1", "S", "F2", 0x1122334455667788ull);
    c.push_back({"VendorInformation",
                 {0x03, 0,    0,    0,    'M',  '1',  0,    0, // model, pad
                  0x02, 0,    0,    0,    'S',  0,    0,    0, // serial, pad
                  0x03, 0,    0,    0,    'F',  '2',  0,    0, // firmware, pad to 8
                  0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
                 [vi](CDSIOStream& s) { DSYSHDDMgrDiag::DSIWriteVendorInformation(s, vi); },
                 [vi](const CDSIIStream& s)
                 {
                     DSYSHDDMgrDiag::VendorInformation v;
                     DSYSHDDMgrDiag::DSIReadVendorInformation(s, v);
                     return s.getError() == 0 && v == vi;
                 }});
    // Padding depends on the offset in the payload, not on the record alone. The first record
    // starts at 4 and needs four pad bytes to put its value at 16; the second starts at 24 and has
    // its value at 32 without any.
    DSYSHDDMgrDebug::SmartAttributeSimulationList sims;
    sims.push_back(DSYSHDDMgrDebug::SmartAttributeSimulation(5, 1, 0x0102030405060708ull));
    sims.push_back(DSYSHDDMgrDebug::SmartAttributeSimulation(0xc2, 2, ~0ull));
    c.push_back({"SmartAttributeSimulation list",
                 {0x02, 0,    0,    0,                            // count
                  0x05, 0,    0,    0,    1,    0,    0,    0,    // id, pad, kind at 4
                  0,    0,    0,    0,                            // pad to 8
                  0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, // value
                  0xc2, 0,    0,    0,    2,    0,    0,    0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                 [sims](CDSIOStream& s) { DSYSHDDMgrDebug::DSIWriteSmartAttributeSimulationList(s, sims); },
                 [sims](const CDSIIStream& s)
                 {
                     DSYSHDDMgrDebug::SmartAttributeSimulationList v;
                     DSYSHDDMgrDebug::DSIReadSmartAttributeSimulationList(s, v);
                     return s.getError() == 0 && v == sims;
                 }});
    return c;
}

TEST(WireVectors, WrittenAsTheFixedPayloadsAndReadBackWholeOrNotAtAll)
{
    for (const SCase& c : cases())
    {
        SCOPED_TRACE(c.name);
        CDSIOStream out;
        c.write(out);
        ASSERT_EQ(out.getError(), 0);
        EXPECT_EQ(payloadOf(out), c.bytes);

        CDSIIStream in = received(c.bytes.data(), unsigned(c.bytes.size()));
        EXPECT_TRUE(c.readBack(in));
        // A reader that stopped early could still return the right values; the position shows that
        // it took the payload exactly to its end.
        EXPECT_EQ(in.getReadPosition(), 16u + c.bytes.size()); // after the event information

        // The missing byte belongs to the last field of the payload. Fields before it may already
        // be filled, so the result of readBack is ignored and only the error counts.
        CDSIIStream shortIn = received(c.bytes.data(), unsigned(c.bytes.size() - 1));
        c.readBack(shortIn);
        EXPECT_EQ(shortIn.getError(), ERANGE);
    }
}

} // namespace
