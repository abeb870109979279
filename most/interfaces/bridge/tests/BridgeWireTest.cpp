// The bridge's byte forms against fixed vectors: the header, the update-id
// compression and the parts of an outgoing message as its gather write
// takes them.
#include <most_bridge/DSYSMOSTServerDSIIPCBridgeStub.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Two upper-case digits for each byte, high nibble first and in memory order, so a 16-bit 0x04F1
// stored low byte first reads "F104". With n of 0 the result is empty.
std::string hexOf(void const* data, std::size_t n)
{
    static char const digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
    {
        tZyUInt8 const b = static_cast<tZyUInt8 const*>(data)[i];
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// The iovecs of a message, each as hex.
std::vector<std::string> written(CZyBridgeOutMessage& m)
{
    // Room for four iovecs, which the clean-up message below fills completely: header plus three
    // parts. A test message with more parts needs a larger array here.
    struct iovec iov[4];
    int const n = m.gather(iov, 4);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(hexOf(iov[i].iov_base, iov[i].iov_len));
    return out;
}

// Checks the mapping in both directions. The two top bits of the 32-bit id become the two top bits
// of the 16-bit form and the low bits stay: 0xC0000003 gives 0xC003, and 5, with neither bit set,
// stays 0x0005.
TEST(BridgeWire, UpdateIdCompressionTable)
{
    struct
    {
        tZyUInt32 id;
        tZyUInt16 wire;
    } const cases[] = {{0x80000009u, 0x8009}, {0xC0000003u, 0xC003}, {5u, 0x0005},
                       {0x80000000u, 0x8000}, {0xC0000004u, 0xC004}, {0x00000013u, 0x0013}};
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.wire, SZyBridgeMessageHeader::compressUpdateId(c.id)) << std::hex << c.id;
        EXPECT_EQ(c.id, SZyBridgeMessageHeader::restoreUpdateId(c.wire)) << std::hex << c.wire;
    }
}

TEST(BridgeWire, HeaderReadsOnlyWholeHeaders)
{
    // Twenty bytes, multi-byte fields low byte first: F2 04 at offset 2 is handle 0x04F2, 40 00 at
    // offset 8 is length 0x0040, and 34 12 at offset 16 is cfKey 0x1234.
    tZyUInt8 const bytes[] = {0x01, 0x00, 0xF2, 0x04, 0x04, 0x05, 0x05, 0x00, 0x40, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00};
    SZyBridgeMessageHeader h;
    ASSERT_TRUE(SZyBridgeMessageHeader::fromBytes(bytes, sizeof bytes, h));
    EXPECT_EQ(1, h.protocol);
    EXPECT_EQ(0x04F2, h.handle);
    EXPECT_EQ(4, h.ifcMajor);
    EXPECT_EQ(5, h.ifcMinor);
    EXPECT_EQ(0x0005, h.updateId);
    EXPECT_EQ(0x0040, h.length);
    EXPECT_EQ(0x1234, h.cfKey);
    // One byte short of the 20-byte header is already refused, as is an empty input.
    EXPECT_FALSE(SZyBridgeMessageHeader::fromBytes(bytes, 19, h));
    EXPECT_FALSE(SZyBridgeMessageHeader::fromBytes(bytes, 0, h));
}

TEST(BridgeWire, OutgoingMessagesAsTheirGatherWrites)
{
    // The connection message: the header alone, length 0.
    CZyBridgeOutMessage connected(0x04F1, 0x0000, 0xFFFF);
    // A message without parts keeps 0 in its length field instead of the header's own 20 bytes;
    // the messages with parts below count the header in.
    EXPECT_EQ((std::vector<std::string>{"0100F104040500000000000000000000FFFF0000"}), written(connected));

    // responseMOSTClient: id and address in parts of their own, the last cfKey.
    CZyBridgeOutMessage client(0x04F1, 0x80000000u, 0x0001);
    client.addPart() << tZyUInt32(3);
    client.addPart() << tZyUInt16(0x0110);
    // Length 0x1A is 26: 20 header bytes, 4 for the id and 2 for the address. The update id
    // 0x80000000 appears compressed as 0x8000, hence "0080".
    EXPECT_EQ((std::vector<std::string>{"0100F1040405"
                                        "0080"
                                        "1A00"
                                        "0000"
                                        "00000000"
                                        "0100"
                                        "0000",
                                        "03000000", "1001"}),
              written(client));

    // informationProcessMessage: the native MessageType bytes, one part.
    DSYSMOSTTypes::MessageType message;
    message.transmissionType = DSYSMOSTTypes::TRANSMISSION_CONTROL;
    // The variant takes eight bytes, value 2 first and then 0, directly after the four bytes of
    // the transmission type.
    message.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(2, 0);
    message.targetAddress = 0x0110;
    message.sourceAddress = 0x0120;
    message.fblockID = 0x22;
    message.instanceID = 0x01;
    message.functionID = 0x400;
    message.opType = 0xC;
    tZyUInt8 const payload[] = {0x12, 0x34};
    // The buffer gets its size first; copyTo then fills it from the array, as the closing "1234"
    // of the expected part shows.
    message.payload = CZyBuffer(2);
    message.payload.copyTo(payload, 2, 0);
    CZyBridgeOutMessage info(0x04F1, 0x80000001u, 0xFFFF);
    DSYSMOSTTypes::ZyWriteMessageType(info.addPart(), message);
    // Length 0x33 is 51: the header's 20 and 31 for the message. Fields follow each other without
    // padding, so the single byte 0C of opType is followed directly by the next four-byte field.
    // The payload comes last, after its own size 2.
    EXPECT_EQ((std::vector<std::string>{"0100F1040405"
                                        "0180"
                                        "3300"
                                        "0000"
                                        "00000000"
                                        "FFFF"
                                        "0000",
                                        "00000000"
                                        "02000000"
                                        "00000000"
                                        "1001"
                                        "2001"
                                        "22"
                                        "01"
                                        "0004"
                                        "0C"
                                        "00000000"
                                        "02000000"
                                        "1234"}),
              written(info));

    // informationConnect: a counted vector, the count of bytes its own part.
    DSYSMOSTServer::DeviceInfoVector devices;
    devices.push_back(DSYSMOSTServer::DeviceInfo{0x0110, 0x2201});
    devices.push_back(DSYSMOSTServer::DeviceInfo{0x0120, 0x3101});
    CZyBridgeOutMessage connect(0x04F1, 0x80000003u, 0xFFFF);
    DSYSMOSTServer::ZyWriteDeviceInfoVector(connect.addCountedPart(), devices);
    // The part's byte count 0x0C is 12: a 4-byte element count and two devices of 4 bytes each.
    // The header's length 0x22 is 34, which is 20 plus the 2 bytes of that count plus the 12.
    EXPECT_EQ((std::vector<std::string>{"0100F1040405"
                                        "0380"
                                        "2200"
                                        "0000"
                                        "00000000"
                                        "FFFF"
                                        "0000",
                                        "0C00",
                                        "02000000"
                                        "1001"
                                        "0122"
                                        "2001"
                                        "0131"}),
              written(connect));

    // informationCleanUp: four iovecs.
    CZyBridgeOutMessage cleanUp(0x04F1, 0x80000007u, 0xFFFF);
    // Each addPart begins an iovec of its own, so the request and the two 16-bit values arrive as
    // three separate strings after the header.
    DSYSMOSTServer::ZyWriteCleanUpRequest(cleanUp.addPart(), DSYSMOSTServer::CLEANUP_EXTERNAL_RELATION);
    cleanUp.addPart() << tZyUInt16(0x2201);
    cleanUp.addPart() << tZyUInt16(0x0110);
    EXPECT_EQ((std::vector<std::string>{"0100F1040405"
                                        "0780"
                                        "1C00"
                                        "0000"
                                        "00000000"
                                        "FFFF"
                                        "0000",
                                        "01000000", "0122", "1001"}),
              written(cleanUp));
    // The total of 20 + 4 + 2 + 2 bytes agrees with the length field 0x1C above.
    EXPECT_EQ(28u, cleanUp.getTotalSize());
}
} // namespace
