// Byte forms of the MOST types and of the MOST process's interfaces against
// vectors written out by hand: the framework form and the service-interface
// form of the import tables.
#include <interfaces/DSYSDspMuteEvents.hpp>
#include <interfaces/DSYSMOSTRoutingEvents.hpp>
#include <interfaces/DSYSMOSTServerEvents.hpp>
#include <interfaces/DSYSMOSTTypesDSIForms.hpp>
#include <interfaces/DSYSNetworkManagementDSIForms.hpp>
#include <interfaces/DSYSNetworkManagementEvents.hpp>
#include <interfaces/DSYSPXRLifecycleInfoDSIForms.hpp>
#include <interfaces/DSYSPXRLifecycleInfoEvents.hpp>

#include <testkit/ByteStreams.hpp>
#include <testkit/FrameworkTest.hpp>
#include <testkit/WireStreams.hpp>

#include <plat/test/World.hpp>

#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace
{
// Compares what the MOST types and interface events write with byte vectors spelled out by hand,
// and reads such vectors back. Two forms are covered: the framework form, written from a record
// alone, and the service-interface form, where 16 bytes of event information come before the
// payload. The helpers build vectors, cut that information off, and run table rows through both
// directions. Many inputs carry surplus bytes at the end, so that the count of readable bytes
// shows exactly where a reader stopped. The last test feeds counts and lengths that the stream or
// the cap cannot satisfy.
typedef fwtest::tBytes tMostBytes;

tMostBytes operator+(tMostBytes a, tMostBytes const& b)
{
    // The left operand is taken by value, so appending changes a copy and the operands of a
    // chained sum keep their contents.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The 16 bytes of event information of a response: a zero word, result,
// update id, sequence.
tMostBytes responseInfo(std::uint32_t result, std::uint32_t id, std::uint32_t sequence)
{
    // Four zero bytes and three words of 4 bytes, lowest byte first, make the 16 bytes that
    // dsiPayload cuts off again.
    return tMostBytes(4, 0) + fwtest::wireWords({result, id, sequence});
}

// The payload a response event writes in the service-interface form, after
// its event information.
template <class E> tMostBytes dsiPayload(E const& event)
{
    tMostBytes const all = fwtest::wireOf([&](CZyDSIOStream& s) { event.writeDSIToStream(s); });
    EXPECT_GE(all.size(), 16u);
    // The expectation above does not end the function, so a short stream must not reach the
    // iterator sum; it yields an empty payload instead.
    return all.size() < 16u ? tMostBytes() : tMostBytes(all.begin() + 16, all.end());
}

CZyBuffer mostBuffer(tMostBytes const& bytes)
{
    // The buffer gets its final size here, and the loop then fills exactly that many bytes; an
    // empty vector makes a buffer of size 0.
    CZyBuffer b(static_cast<unsigned>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        b.getBuffer()[i] = bytes[i];
    }
    return b;
}

CZyProxyAddress const kMostTarget(3, 1);

// One update id's payload in both forms: how a record gets its value, and
// whether a record read holds it.
template <class R> struct SFormRow
{
    // Selects the record member that is written and read. Its range also decides in
    // expectBothForms whether the row is treated as an attribute.
    std::uint32_t id;
    // The record's bytes alone, without event information, since the framework form is written
    // straight from mRecord.
    tMostBytes fw;
    // The bytes after the 16 of event information, as dsiPayload returns them.
    tMostBytes dsi;
    std::function<void(R&)> set;
    std::function<bool(R const&)> check;
};

// Each row's response written in both forms, and both forms read back to
// their end; attributes travel as data results.
template <class E, class Id, class R> void expectBothForms(std::vector<SFormRow<R>> const& rows)
{
    for (SFormRow<R> const& row : rows)
    {
        // Ids from 0xC0000000 upwards are attributes. They are written with RESULT_DATA_OK and
        // read with result word 514; smaller ids use RESULT_OK and 512.
        bool const attribute = row.id >= 0xC0000000u;
        E event(kMostTarget, attribute ? ZyServices::RESULT_DATA_OK : ZyServices::RESULT_OK, static_cast<Id>(row.id));
        // The record keeps an update id of its own. It is streamed without the event below, so
        // this id is what tells the operator which member to write.
        event.mRecord.mUpdateId = static_cast<tZyInt32>(row.id);
        row.set(event.mRecord);
        EXPECT_EQ(row.fw, fwtest::bytesOf([&](IZyOStream& s) { s << event.mRecord; })) << std::hex << row.id;
        EXPECT_EQ(row.dsi, dsiPayload(event)) << std::hex << row.id;

        CZyByteStream fwIn = fwtest::byteStreamOf(row.fw);
        // The framework bytes hold no update id, so the reader has to be told which member
        // follows.
        R const fwRead(fwIn, static_cast<int>(row.id));
        EXPECT_TRUE(row.check(fwRead)) << std::hex << row.id;
        // The expected payload is put behind hand-made event information, so the read does not
        // depend on what the writer above produced.
        fwtest::CWireMessage dsiIn(responseInfo(attribute ? 514 : 512, row.id, 0) + row.dsi, DSI::DataResponse);
        E const dsiRead(dsiIn.in(), false);
        EXPECT_FALSE(dsiIn.in().isReadFailed());
        // A reader that takes too little would leave bytes here even if the value itself looked
        // right.
        EXPECT_EQ(0u, dsiIn.in().getReadableBytes()) << std::hex << row.id;
        EXPECT_TRUE(row.check(dsiRead.mRecord)) << std::hex << row.id;
    }
}
} // namespace

TEST(MostBytes, MessageAndStateInTheFrameworkForm)
{
    // A control message 0x2001 -> 0x0101 with transmission control 1.
    DSYSMOSTTypes::MessageType m;
    m.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(1, DSYSMOSTTypes::TRANSCTRL_REPORT_TX_STATUS);
    m.targetAddress = 0x0101;
    m.sourceAddress = 0x2001;
    m.fblockID = 0x22;
    m.instanceID = 1;
    m.functionID = 0x200;
    m.opType = 1;
    m.handle = 5;
    m.payload = mostBuffer({1, 2});
    // Three words come first: one left at its default 0, then tag and value, both 1. Target 0x0101
    // and source 0x2001 follow, low byte first, then block, instance, function 0x0200, operation,
    // the handle as a word, the payload length as a word and the payload.
    tMostBytes const message = {0,    0, 0,    0,    1, 0, 0, 0, 1, 0, 0, 0, 0x01, 0x01, 0x01, 0x20,
                                0x22, 1, 0x00, 0x02, 1, 5, 0, 0, 0, 2, 0, 0, 0,    1,    2};
    // Guards the hand-written vector itself: 29 fixed bytes and 2 of payload.
    ASSERT_EQ(31u, message.size());
    EXPECT_EQ(message, fwtest::bytesOf([&](IZyOStream& s) { DSYSMOSTTypes::ZyWriteMessageType(s, m); }));
    CZyByteStream in = fwtest::byteStreamOf(message);
    DSYSMOSTTypes::MessageType read;
    DSYSMOSTTypes::ZyReadMessageType(in, read);
    EXPECT_FALSE(in.isReadFailed());
    EXPECT_EQ(m, read);

    // A default message is all zeros: 29 bytes without payload.
    EXPECT_EQ(
        tMostBytes(29, 0),
        fwtest::bytesOf([](IZyOStream& s) { DSYSMOSTTypes::ZyWriteMessageType(s, DSYSMOSTTypes::MessageType()); }));

    EXPECT_EQ(
        tMostBytes({1, 0, 0, 0}),
        fwtest::bytesOf([](IZyOStream& s)
                        { DSYSMOSTTypes::ZyWriteeMOSTCommunicationState(s, DSYSMOSTTypes::MOST_COMMUNICATION_OK); }));
    // Registry entries and named keys: address, then key; the name as length and bytes.
    DSYSMOSTTypes::Registry registry;
    // The expected bytes start with the entry count as a word; each entry then takes 4 bytes, two
    // for the address and two for the key.
    registry.push_back(DSYSMOSTTypes::RegistryEntry(0x0101, 0x2201));
    EXPECT_EQ(tMostBytes({1, 0, 0, 0, 0x01, 0x01, 0x01, 0x22}),
              fwtest::bytesOf([&](IZyOStream& s) { DSYSMOSTTypes::ZyWriteRegistry(s, registry); }));
    // Key 0x4005 becomes 05 40. The name's length is a full word, and no terminator follows the
    // characters.
    EXPECT_EQ(tMostBytes({0x05, 0x40, 2, 0, 0, 0, 'a', 'b'}),
              fwtest::bytesOf(
                  [](IZyOStream& s)
                  { DSYSMOSTTypes::ZyWriteFBlockKeyStringType(s, DSYSMOSTTypes::FBlockKeyStringType(0x4005, "ab")); }));
}

TEST(MostBytes, PaddedImagesAndTheChannelDescriptor)
{
    // The deallocation answer: the label, 2 zero bytes, the status.
    CDSYSMOSTRoutingResponse dealloc;
    dealloc.mUpdateId = static_cast<tZyInt32>(DSYSMOSTRouting::UPD_ID_responseDeallocateChannels);
    dealloc.mDeallocateChannels.Deallocation.ConnectionLabel = 0x1234;
    dealloc.mDeallocateChannels.Deallocation.Status = DSYSMOSTRouting::ROUTING_STATUS_FAILED;
    tMostBytes const deallocBytes = {0x34, 0x12, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(deallocBytes, fwtest::bytesOf([&](IZyOStream& s) { s << dealloc; }));
    // The extra byte 9 must survive: the reader takes the 8 bytes of the answer, padding included,
    // and leaves 1.
    CZyByteStream deallocIn = fwtest::byteStreamOf(deallocBytes + tMostBytes{9});
    CDSYSMOSTRoutingResponse const deallocRead(deallocIn, DSYSMOSTRouting::UPD_ID_responseDeallocateChannels);
    EXPECT_EQ(0x1234, deallocRead.mDeallocateChannels.Deallocation.ConnectionLabel);
    EXPECT_EQ(DSYSMOSTRouting::ROUTING_STATUS_FAILED, deallocRead.mDeallocateChannels.Deallocation.Status);
    EXPECT_EQ(1u, deallocIn.getReadableBytes());

    // The INIC versions: 28 bytes and 4 zero bytes; a reader takes all 32.
    CDSYSNetworkManagementResponse inic;
    inic.mUpdateId = static_cast<tZyInt32>(DSYSNetworkManagement::UPD_ID_responseGetINICInfo);
    DSYSNetworkManagement::SINICVersion& v = inic.mGetINICInfo.VersionInfo;
    // Each field gets a value of its own, so that two swapped fields show up in the bytes. The
    // stream order does not follow the numbers in the names: value6 comes before
    // configStringVersion and value5 after it.
    v.value1 = 0xAB;
    v.firmwareVersion = 0x11223344;
    v.value3 = 3;
    v.value6 = 6;
    v.configStringVersion = 0x0A0B0C0D;
    v.value5 = 5;
    v.value7 = 7;
    tMostBytes const inicBytes = tMostBytes{0xAB, 0, 0, 0} + fwtest::wireWords({0x11223344, 3, 6, 0x0A0B0C0D, 5, 7, 0});
    ASSERT_EQ(32u, inicBytes.size());
    EXPECT_EQ(inicBytes, fwtest::bytesOf([&](IZyOStream& s) { s << inic; }));
    tMostBytes filler = inicBytes;
    // Offset 28 is the first byte behind the seven words of content. The read has to succeed with
    // it changed and still consume the filler.
    filler[28] = 0xEE; // the filler's content is not looked at
    CZyByteStream inicIn = fwtest::byteStreamOf(filler);
    CDSYSNetworkManagementResponse const inicRead(inicIn, DSYSNetworkManagement::UPD_ID_responseGetINICInfo);
    EXPECT_FALSE(inicIn.isReadFailed());
    EXPECT_EQ(0u, inicIn.getReadableBytes());
    EXPECT_EQ(0x0A0B0C0Du, inicRead.mGetINICInfo.VersionInfo.configStringVersion);
    EXPECT_EQ(7u, inicRead.mGetINICInfo.VersionInfo.value7);

    // The coding-error counter: the flag, 3 zero bytes, the counter; any flag byte but 0 is true.
    CDSYSNetworkManagementResponse counter;
    counter.mUpdateId = static_cast<tZyInt32>(DSYSNetworkManagement::UPD_ID_responseCodingErrorCounter);
    counter.mCodingErrorCounter.CodingErrorCounter.Running = true;
    counter.mCodingErrorCounter.CodingErrorCounter.ErrorCounter = 0x0102;
    EXPECT_EQ(tMostBytes({1, 0, 0, 0, 2, 1, 0, 0}), fwtest::bytesOf([&](IZyOStream& s) { s << counter; }));
    // Only the flag byte differs from what was written above: 0x80 in place of 1. The counter
    // bytes 2, 1, 0, 0 give 0x0102.
    CZyByteStream counterIn = fwtest::byteStreamOf({0x80, 0, 0, 0, 2, 1, 0, 0});
    CDSYSNetworkManagementResponse const counterRead(counterIn,
                                                     DSYSNetworkManagement::UPD_ID_responseCodingErrorCounter);
    EXPECT_TRUE(counterRead.mCodingErrorCounter.CodingErrorCounter.Running);
    EXPECT_EQ(0x0102u, counterRead.mCodingErrorCounter.CodingErrorCounter.ErrorCounter);

    // A channel descriptor: tag and alternative; tag 4 is the tag alone and reads back empty.
    DSYSMOSTRouting::ChannelDescriptor label;
    // Tag 2 selects the connection label, which adds just 2 bytes to the 4 of the tag.
    label.tag = 2;
    label.connectionLabel = 0x0102;
    EXPECT_EQ(tMostBytes({2, 0, 0, 0, 0x02, 0x01}),
              fwtest::bytesOf([&](IZyOStream& s) { DSYSMOSTRouting::ZyWriteChannelDescriptor(s, label); }));
    DSYSMOSTRouting::ChannelDescriptor other;
    other.tag = 4;
    // Set to show that it is left out: with tag 4 the writer ignores the value, and the expected
    // bytes hold no 9.
    other.value = 9;
    EXPECT_EQ(tMostBytes({4, 0, 0, 0}),
              fwtest::bytesOf([&](IZyOStream& s) { DSYSMOSTRouting::ZyWriteChannelDescriptor(s, other); }));
    CZyByteStream otherIn = fwtest::byteStreamOf({4, 0, 0, 0, 0xEE});
    // Starts as a copy of the filled label, so the zeros checked below prove that the reader
    // clears old alternatives and does not merely leave them alone.
    DSYSMOSTRouting::ChannelDescriptor otherRead = label;
    DSYSMOSTRouting::ZyReadChannelDescriptor(otherIn, otherRead);
    EXPECT_EQ(4u, otherRead.tag);
    EXPECT_EQ(0u, otherRead.connectionLabel);
    EXPECT_EQ(0u, otherRead.value);
    EXPECT_EQ(0u, otherRead.channelList.getSize());
    // The byte 0xEE behind the tag is not consumed, as tag 4 has no content to read.
    EXPECT_EQ(1u, otherIn.getReadableBytes());
}

TEST(MostBytes, NetworkManagementInTheServiceInterfaceForm)
{
    // Status at a multiple of 4: DevID at +4, the instance at +6, one filler, DescriptionID at +8.
    CDSYSNetworkManagementResponseEvent info(kMostTarget, ZyServices::RESULT_OK,
                                             DSYSNetworkManagement::UPD_ID_responseGetDeviceInfo);
    info.mRecord.mUpdateId = static_cast<tZyInt32>(DSYSNetworkManagement::UPD_ID_responseGetDeviceInfo);
    // The values differ from each other, so the expected vector shows each field's place.
    info.mRecord.mGetDeviceInfo.Status = 1;
    info.mRecord.mGetDeviceInfo.DevID = 0x0102;
    info.mRecord.mGetDeviceInfo.NetBlockInstance = 3;
    info.mRecord.mGetDeviceInfo.DescriptionID = 0x0A;
    info.mRecord.mGetDeviceInfo.Description = mostBuffer({'x'});
    tMostBytes got = dsiPayload(info);
    // Status 4, DevID 2, instance 1, filler 1, DescriptionID 4, length 4 and one character add up
    // to 17. The assertion also protects the index 7 used next.
    ASSERT_EQ(17u, got.size());
    got[7] = 0; // the filler byte holds anything
    EXPECT_EQ(tMostBytes({1, 0, 0, 0, 0x02, 0x01, 3, 0, 0x0A, 0, 0, 0, 1, 0, 0, 0, 'x'}), got);

    // Result 515 for the device-id table: an empty vector, nothing read after the base event.
    fwtest::CWireMessage invalid(responseInfo(515, 0xC0000010u, 0) + tMostBytes{0, 0, 0, 0} + tMostBytes{0xEE, 0xEE},
                                 DSI::DataResponse);
    // With result 515 the base event itself takes the 4 zero bytes. The table reader must then not
    // run, or it would eat into the two bytes 0xEE.
    CDSYSNetworkManagementResponseEvent const invalidRead(invalid.in(), false);
    EXPECT_FALSE(invalid.in().isReadFailed());
    EXPECT_TRUE(invalidRead.mRecord.mDeviceIDTable.DeviceIDTable.empty());
    EXPECT_EQ(2u, invalid.in().getReadableBytes());

    // The implementation version reads nothing after the base event, whatever the result.
    struct
    {
        std::uint32_t result;
        // Its length depends on the result: 8 bytes for 514, 4 for 515 and none for 512 and 517.
        tMostBytes base; // what the base event holds after its information
    } const versions[] = {{512, {}}, {514, {1, 0, 2, 0, 3, 0, 0, 0}}, {515, {0, 0, 0, 0}}, {517, {}}};
    for (auto const& c : versions)
    {
        // Three marker bytes follow the base part. If all 3 are still readable, the event consumed
        // its base part and nothing more.
        fwtest::CWireMessage m(responseInfo(c.result, 0xFFFFFFFEu, 0) + c.base + tMostBytes{0xEE, 0xEE, 0xEE},
                               DSI::DataResponse);
        CDSYSNetworkManagementResponseEvent const read(m.in(), false);
        EXPECT_FALSE(m.in().isReadFailed()) << c.result;
        EXPECT_EQ(3u, m.in().getReadableBytes()) << c.result;
    }

    // Request 5 is the base request event alone; request 3 adds its key vector.
    CZyServiceProxyInfo const proxyInfo(CZyProxyAddress(2, 1), CZyComponentAddress(1, 1));
    CDSYSNetworkManagementRequestEvent trigger(proxyInfo,
                                               DSYSNetworkManagement::UPD_ID_requestTriggerConfigurationNotOk);
    trigger.mRecord.mUpdateId = static_cast<tZyInt32>(DSYSNetworkManagement::UPD_ID_requestTriggerConfigurationNotOk);
    // The sequence number is the fourth word of the base event; the request id 5 is the third.
    trigger.setRequestSequenceNumber(7);
    tMostBytes const base = fwtest::wireWords({0, 256, 5, 7});
    EXPECT_EQ(base, fwtest::wireOf([&](CZyDSIOStream& s) { trigger.writeDSIToStream(s); }));
    CDSYSNetworkManagementRequestEvent services(
        proxyInfo, DSYSNetworkManagement::UPD_ID_requestSetExclusiveMessageTransmissionModeServices);
    services.mRecord.mUpdateId =
        static_cast<tZyInt32>(DSYSNetworkManagement::UPD_ID_requestSetExclusiveMessageTransmissionModeServices);
    // One key gives a count word of 1 and the bytes 01 22. No sequence number was set on this
    // event, so the fourth word stays 0.
    services.mRecord.mSetExclusiveMessageTransmissionModeServices.Services.push_back(0x2201);
    tMostBytes const servicesBytes = fwtest::wireWords({0, 256, 3, 0, 1}) + tMostBytes{0x01, 0x22};
    EXPECT_EQ(servicesBytes, fwtest::wireOf([&](CZyDSIOStream& s) { services.writeDSIToStream(s); }));
}

// Reading into a registry that already has room gives memory back when the new count is small
// against the old capacity: 0 and 3 entries of 10 release it, 6 of 10 keep it.
TEST(MostBytes, RegistryReaderReleasesCapacityBelowHalf)
{
    struct
    {
        std::uint32_t count;
        // Number of entries, and at least the capacity, that the registry has before the read.
        std::size_t before;
        bool released;
    } const cases[] = {{0, 10, true}, {3, 10, true}, {6, 10, false}};
    for (auto const& c : cases)
    {
        tMostBytes bytes = fwtest::wireWords({c.count});
        for (std::uint32_t i = 0; i < c.count; ++i)
        {
            // One entry of 4 bytes: address 0x1000 plus the index, then key 0x2201, both low byte
            // first.
            bytes = bytes + tMostBytes{static_cast<unsigned char>(i), 0x10, 0x01, 0x22};
        }
        fwtest::CWireMessage m(bytes, 0u);
        DSYSMOSTTypes::Registry r(static_cast<int>(c.before));
        // Fills the registry with old entries, so that the size check below also proves that the
        // reader replaces them and does not append.
        r.resize(static_cast<int>(c.before));
        DSYSMOSTTypes::DSIReadRegistry(m.in(), r);
        EXPECT_FALSE(m.in().isReadFailed());
        ASSERT_EQ(c.count, r.size());
        // With count 0 there is no last entry, and count - 1 would wrap around.
        if (c.count > 0)
        {
            // The last entry shows that the whole list was read in order: for count 3 its address
            // is 0x1002.
            EXPECT_EQ(DSYSMOSTTypes::RegistryEntry(0x1000u + c.count - 1u, 0x2201), r[c.count - 1]);
        }
        EXPECT_EQ(c.released, r.capacity() < c.before) << c.count;
    }
}

TEST(MostBytes, LifecycleInformationsInBothForms)
{
    typedef CDSYSPXRLifecycleInfoResponse R;
    typedef SFormRow<R> SRow;
// Builds a row from one name, which appears in the update id, the record member and the field
// inside it. The decltype casts let plain numbers serve for integer, bool and enum fields. Vectors
// with several bytes need parentheses around their braces, or the preprocessor would split them at
// the commas.
#define MOST_ROW(N, FW, DSI, V)                                                                                        \
    SRow                                                                                                               \
    {                                                                                                                  \
        DSYSPXRLifecycleInfo::UPD_ID_##N, FW, DSI, [](R& r) { r.m##N.N = static_cast<decltype(r.m##N.N)>(V); },        \
            [](R const& r) { return r.m##N.N == static_cast<decltype(r.m##N.N)>(V); }                                  \
    }
    // A 32-bit 7 looks the same in both forms. A bool does not: one byte in the framework form, a
    // whole word in the service-interface form.
    tMostBytes const word = {7, 0, 0, 0}, one = {1}, dsiTrue = {1, 0, 0, 0};
    std::vector<SRow> const rows = {
        MOST_ROW(Information00, word, word, 7),
        MOST_ROW(Information01, one, dsiTrue, true),
        MOST_ROW(Information02, word, word, 7),
        MOST_ROW(Information03, word, word, 7),
        MOST_ROW(Information04, one, dsiTrue, true),
        MOST_ROW(Information05, word, word, 7),
        MOST_ROW(Information06, one, dsiTrue, true),
        MOST_ROW(Information07, word, word, 7),
        MOST_ROW(Information08, tMostBytes{0x42}, tMostBytes{0x42}, 0x42),
        MOST_ROW(Information09, tMostBytes({4, 3, 2, 1}), tMostBytes({4, 3, 2, 1}), 0x01020304),
        MOST_ROW(WakeupReason, tMostBytes({1, 0, 0, 0}), tMostBytes({1, 0, 0, 0}), 1),
        MOST_ROW(Information0B, word, word, 7),
        MOST_ROW(Information0C, word, word, 7)};
#undef MOST_ROW
    // Keeps the table complete: a row lost in an edit fails here and does not silently reduce the
    // coverage.
    ASSERT_EQ(13u, rows.size());
    expectBothForms<CDSYSPXRLifecycleInfoResponseEvent, DSYSPXRLifecycleInfo::UpdateIdEnum>(rows);
    // Any word other than 0 is true in the service-interface form.
    fwtest::CWireMessage two(responseInfo(514, DSYSPXRLifecycleInfo::UPD_ID_Information04, 0) + tMostBytes{2, 0, 0, 0},
                             DSI::DataResponse);
    // The word 2 must be turned into true; a comparison with 1 would read it as false.
    EXPECT_TRUE(CDSYSPXRLifecycleInfoResponseEvent(two.in(), false).mRecord.mInformation04.Information04);

    // A response without payload copies its 32-bit values as 0.
    CDSYSPXRLifecycleInfoResponseEvent const none(kMostTarget, ZyServices::RESULT_DATA_INVALID,
                                                  DSYSPXRLifecycleInfo::UPD_ID_WakeupReason);
    // Copies the event for another proxy address. The source holds no payload, so its values must
    // arrive as a defined 0, while the result type is carried over unchanged.
    CDSYSPXRLifecycleInfoResponseEvent const copy(CZyProxyAddress(4, 2), none);
    EXPECT_EQ(0u, static_cast<std::uint32_t>(copy.mRecord.mWakeupReason.WakeupReason));
    // This member does not belong to the event's update id, yet it has to be 0 as well.
    EXPECT_EQ(0u, static_cast<std::uint32_t>(copy.mRecord.mInformation00.Information00));
    EXPECT_EQ(ZyServices::RESULT_DATA_INVALID, copy.getResultType());
}

// The mute value and the result are 4 bytes in both forms; DspIsMuted is one
// byte in the framework form and a 32-bit bool in the service-interface form.
TEST(MostBytes, DspMuteInBothForms)
{
    CZyServiceProxyInfo const proxyInfo(CZyProxyAddress(2, 1), CZyComponentAddress(1, 1));
    CDSYSDspMuteRequestEvent mute(proxyInfo, DSYSDspMute::UPD_ID_requestSetDSPMute);
    mute.mRecord.mUpdateId = static_cast<tZyInt32>(DSYSDspMute::UPD_ID_requestSetDSPMute);
    mute.mRecord.mSetDSPMute.MuteValue = 1;
    mute.setRequestSequenceNumber(3);
    // The framework record holds only the mute value; request id and sequence number appear in the
    // service-interface form below.
    EXPECT_EQ(tMostBytes({1, 0, 0, 0}), fwtest::bytesOf([&](IZyOStream& s) { s << mute.mRecord; }));
    // The words are zero, 256, request id 0, sequence 3 and the mute value 1.
    EXPECT_EQ(fwtest::wireWords({0, 256, 0, 3, 1}),
              fwtest::wireOf([&](CZyDSIOStream& s) { mute.writeDSIToStream(s); }));
    CDSYSDspMuteRequestEvent delegate(proxyInfo, DSYSDspMute::UPD_ID_requestDelegateDemute);
    delegate.mRecord.mUpdateId = static_cast<tZyInt32>(DSYSDspMute::UPD_ID_requestDelegateDemute);
    // This request has no parameters, so the stream ends after the four base words, with id 1 and
    // the unset sequence 0.
    EXPECT_EQ(fwtest::wireWords({0, 256, 1, 0}),
              fwtest::wireOf([&](CZyDSIOStream& s) { delegate.writeDSIToStream(s); }));

    typedef CDSYSDspMuteResponse R;
    // The last row has no payload: its setter does nothing and its check accepts any record, so it
    // tests only that nothing is written and nothing is read.
    std::vector<SFormRow<R>> const rows = {
        {DSYSDspMute::UPD_ID_responseSetDSPMute,
         {5, 0, 0, 0},
         {5, 0, 0, 0},
         [](R& r) { r.mSetDSPMute.Result = static_cast<DSYSDspMute::eResult>(5); },
         [](R const& r) { return r.mSetDSPMute.Result == static_cast<DSYSDspMute::eResult>(5); }},
        {DSYSDspMute::UPD_ID_DspIsMuted,
         {1},
         {1, 0, 0, 0},
         [](R& r) { r.mDspIsMuted.DspIsMuted = true; },
         [](R const& r) { return r.mDspIsMuted.DspIsMuted; }},
        {DSYSDspMute::UPD_ID_responseDelegateDemute, {}, {}, [](R&) {}, [](R const&) { return true; }},
    };
    expectBothForms<CDSYSDspMuteResponseEvent, DSYSDspMute::UpdateIdEnum>(rows);
    // A request error carries no result after its base event.
    fwtest::CWireMessage failed(responseInfo(516, DSYSDspMute::UPD_ID_responseSetDSPMute, 4) + tMostBytes{0, 0, 0, 0} +
                                    tMostBytes{0xEE},
                                DSI::DataResponse);
    // Result 516 makes the base event take the 4 zero bytes. The marker 0xEE remains, so no part
    // of it was used as a mute result.
    CDSYSDspMuteResponseEvent const failedRead(failed.in(), false);
    EXPECT_FALSE(failed.in().isReadFailed());
    EXPECT_EQ(1u, failed.in().getReadableBytes());
}

// Counts and lengths from the stream are bounded before anything is allocated;
// the failed read leaves the next one alone.
TEST(MostBytes, CountsAndLengthsPastTheStreamFailTheRead)
{
    plat::test::World world;
    world.enter();
    // Has to come before the reads, since the refusals they log are counted further down.
    world.enableSlog("local");
    // The count is 2147483647, but only 8 bytes follow, enough for two entries.
    tMostBytes const hugeCount = fwtest::wireWords({0x7FFFFFFF, 0x00010001, 0x00020002});
    {
        CZyByteStream in = fwtest::byteStreamOf(hugeCount);
        DSYSMOSTTypes::Registry r;
        DSYSMOSTTypes::ZyReadRegistry(in, r);
        EXPECT_TRUE(in.isReadFailed());
        // A capacity of 0 shows that the count was refused before any room was reserved for it.
        EXPECT_EQ(0u, r.capacity());
    }
    {
        fwtest::CWireMessage m(hugeCount, 0u);
        DSYSMOSTTypes::Registry r;
        DSYSMOSTTypes::DSIReadRegistry(m.in(), r);
        EXPECT_TRUE(m.in().isReadFailed());
        EXPECT_EQ(0u, r.capacity());
    }
    // Each refusal says so.
    EXPECT_EQ(2, fwtest::countSlog(world, "DSYSMOSTTypes: a vector count of 2147483647 is beyond 4096"));
    // Within the bytes but beyond the cap of 4096 entries.
    {
        // All 4097 keys of 2 bytes are really there, so the cap alone can refuse this count.
        tMostBytes capped = fwtest::wireWords({4097}) + tMostBytes(4097 * 2, 0);
        CZyByteStream in = fwtest::byteStreamOf(capped);
        DSYSMOSTTypes::FBlockKeyVector keys;
        DSYSMOSTTypes::ZyReadFBlockKeyVector(in, keys);
        EXPECT_TRUE(in.isReadFailed());
        EXPECT_EQ(0u, keys.capacity());
        // The bytes 01 10 of 4097 become 00 10, which is 4096, the largest count accepted.
        capped[0] = 0x00;
        capped[1] = 0x10; // 4096 entries
        CZyByteStream atCap = fwtest::byteStreamOf(capped);
        // Reads into the vector that the refused read left behind, so a failure must not spoil the
        // target for later use.
        DSYSMOSTTypes::ZyReadFBlockKeyVector(atCap, keys);
        EXPECT_FALSE(atCap.isReadFailed());
        EXPECT_EQ(4096u, keys.size());
    }
    // A payload length and a name length past the stream.
    tMostBytes message(29, 0);
    // The payload length is the last of the fixed fields, at offsets 25 to 28; the bytes 00 01 00
    // 00 mean 256.
    message[25] = 0x00;
    message[26] = 0x01; // 256 payload bytes announced
    {
        CZyByteStream in = fwtest::byteStreamOf(message + tMostBytes{1, 2});
        DSYSMOSTTypes::MessageType m;
        DSYSMOSTTypes::ZyReadMessageType(in, m);
        EXPECT_TRUE(in.isReadFailed());
        EXPECT_EQ(0u, m.payload.getSize());
    }
    {
        // The key 0x4005 is fine, but the length 0x1000 announces 4096 characters where only two
        // follow.
        CZyByteStream in = fwtest::byteStreamOf({0x05, 0x40, 0x00, 0x10, 0x00, 0x00, 'a', 'b'});
        DSYSMOSTTypes::FBlockKeyStringType k;
        DSYSMOSTTypes::ZyReadFBlockKeyStringType(in, k);
        EXPECT_TRUE(in.isReadFailed());
        EXPECT_EQ(0u, k.name.getLength());
    }
    // A whole event with a count past its stream fails; the next event reads.
    CZyServiceProxyInfo const proxyInfo(CZyProxyAddress(2, 1), CZyComponentAddress(1, 1));
    CDSYSMOSTServerRequestEvent keysEvent(proxyInfo, DSYSMOSTServer::UPD_ID_requestRegisterDevices);
    keysEvent.mRecord.mUpdateId = static_cast<tZyInt32>(DSYSMOSTServer::UPD_ID_requestRegisterDevices);
    keysEvent.mRecord.mRegisterDevices.clientID = 4;
    keysEvent.mRecord.mRegisterDevices.fblockKeys.push_back(0x2201);
    // The unchanged bytes are kept as well; they serve as the next event after the broken one.
    tMostBytes good = fwtest::bytesOf([&](IZyOStream& s) { keysEvent.writeToStream(s, true); });
    tMostBytes bad = good;
    // Four bytes of count and two of key end the stream, so the count starts 6 bytes before the
    // end.
    std::size_t const countAt = bad.size() - 6; // the count, then one key
    // Sets the highest byte, turning the count 1 into 0x7F000001.
    bad[countAt + 3] = 0x7F;
    {
        CZyByteStream in = fwtest::byteStreamOf(bad);
        CDSYSMOSTServerRequestEvent const read(in);
        EXPECT_TRUE(in.isReadFailed());
        EXPECT_TRUE(read.mRecord.mRegisterDevices.fblockKeys.empty());
    }
    // A new stream with the good bytes reads completely, which shows that the failure stayed with
    // its own stream.
    CZyByteStream next = fwtest::byteStreamOf(good);
    CDSYSMOSTServerRequestEvent const read(next);
    EXPECT_FALSE(next.isReadFailed());
    EXPECT_EQ(4u, read.mRecord.mRegisterDevices.clientID);
    ASSERT_EQ(1u, read.mRecord.mRegisterDevices.fblockKeys.size());
    EXPECT_EQ(0x2201, read.mRecord.mRegisterDevices.fblockKeys[0]);
}
