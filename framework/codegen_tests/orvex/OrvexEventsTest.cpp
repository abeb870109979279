// The orvex shape's interface data, records and events of the kitchen sink.
#include <interfaces/ZyKitchenSinkEvents.hpp>

#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace
{
typedef std::vector<unsigned char> tBytes;

CZyServiceProxyInfo const kInfo(CZyProxyAddress(3, 1), CZyComponentAddress(4, 2));
CZyProxyAddress const kTarget(3, 1);

tBytes bytesOf(CZyByteStream const& s, unsigned from = 0)
{
    return tBytes(s.getData() + from, s.getData() + s.getLength());
}

// Event information as the base writes it without the address part.
tBytes info(std::uint32_t first, std::uint32_t kind, std::uint32_t id, std::uint32_t sequence)
{
    tBytes b;
    for (std::uint32_t w : {first, kind, id, sequence})
    {
        for (int k = 0; k < 4; ++k)
        {
            b.push_back(static_cast<unsigned char>(w >> (8 * k)));
        }
    }
    return b;
}

tBytes cat(tBytes a, tBytes const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST(OrvexKitchenSink, InterfaceDataTablesResponsesById)
{
    ZyServices::SZyServiceInterfaceData& data = ZyKitchenSink::createInterfaceData();
    EXPECT_EQ(&data, &ZyKitchenSink::createInterfaceData());
    EXPECT_EQ(3u, data.numRequests);
    EXPECT_EQ(3u, data.numResponses);
    EXPECT_EQ(3u, data.numAttributes);
    EXPECT_EQ(0u, data.reserved);
    EXPECT_TRUE(data.proxyLookupFlag);
    ASSERT_NE(nullptr, data.responseOfRequest);
    EXPECT_EQ(0x80000000u, data.responseOfRequest[ZyKitchenSink::UPD_ID_requestEcho]);
    EXPECT_EQ(0xC0000000u, data.responseOfRequest[ZyKitchenSink::UPD_ID_requestFlag]);
    EXPECT_EQ(0x80000001u, data.responseOfRequest[ZyKitchenSink::UPD_ID_requestAll]);
}

TEST(OrvexKitchenSink, RequestEventVectors)
{
    CZyKitchenSinkRequestEvent echo(kInfo, ZyKitchenSink::UPD_ID_requestEcho);
    echo.mRecord.mUpdateId = ZyKitchenSink::UPD_ID_requestEcho;
    echo.mRecord.mEcho.number = 5;
    echo.mRecord.mEcho.text = "ab";
    echo.setRequestSequenceNumber(9);
    CZyKitchenSinkRequestEvent flag(kInfo, ZyKitchenSink::UPD_ID_requestFlag);
    flag.mRecord.mUpdateId = ZyKitchenSink::UPD_ID_requestFlag;
    flag.mRecord.mFlag.on = true;
    struct
    {
        char const* what;
        CZyKitchenSinkRequestEvent const& event;
        tBytes want;
    } const cases[] = {
        {"u32 then string", echo, cat(info(0, 256, 0, 9), {5, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'})},
        // a bool alone takes four bytes
        {"bool-only request", flag, cat(info(0, 256, 1, 0), {1, 0, 0, 0})},
    };
    for (auto const& c : cases)
    {
        CZyByteStream s;
        c.event.writeToStream(s, false);
        EXPECT_EQ(c.want, bytesOf(s)) << c.what;
    }
}

TEST(OrvexKitchenSink, EventsTravelThroughTheSerialisers)
{
    CZyKitchenSinkRequestEvent echo(kInfo, ZyKitchenSink::UPD_ID_requestEcho);
    echo.mRecord.mUpdateId = ZyKitchenSink::UPD_ID_requestEcho;
    echo.mRecord.mEcho.number = 0x01020304u;
    echo.mRecord.mEcho.text = "hello";
    CZyByteStream s;
    ZyKitchenSink::serializeRequestEvent(s, echo);
    CZyIPCEvent* const read = ZyKitchenSink::deserializeRequestEvent(s);
    CZyKitchenSinkRequestEvent* const request = runtime_cast<CZyKitchenSinkRequestEvent>(read);
    ASSERT_NE(nullptr, request);
    EXPECT_FALSE(s.isReadFailed());
    EXPECT_EQ(ZyKitchenSink::UPD_ID_requestEcho, request->getUpdateId());
    EXPECT_EQ(0x01020304u, request->mRecord.mEcho.number);
    EXPECT_EQ(CZyString("hello"), request->mRecord.mEcho.text);
    EXPECT_EQ(kInfo.getStubAddress().getIndex(), request->getTarget().getIndex());
    delete read;

    CZyKitchenSinkResponseEvent title(kTarget, ZyServices::RESULT_DATA_OK, ZyKitchenSink::UPD_ID_title);
    title.mRecord.mUpdateId = ZyKitchenSink::UPD_ID_title;
    title.mRecord.mTitle.title = "t";
    CZyByteStream r;
    ZyKitchenSink::serializeResponseEvent(r, title);
    CZyIPCEvent* const back = ZyKitchenSink::deserializeResponseEvent(r);
    CZyKitchenSinkResponseEvent* const response = runtime_cast<CZyKitchenSinkResponseEvent>(back);
    ASSERT_NE(nullptr, response);
    EXPECT_EQ(CZyString("t"), response->mRecord.mTitle.title);
    CZyServiceResponseEvent* const copy = response->clone(CZyProxyAddress(5, 6));
    CZyKitchenSinkResponseEvent* const typed = runtime_cast<CZyKitchenSinkResponseEvent>(copy);
    ASSERT_NE(nullptr, typed);
    EXPECT_EQ(CZyString("t"), typed->mRecord.mTitle.title);
    EXPECT_EQ(6, typed->getTarget().getIndex());
    delete copy;
    delete back;
}

// An error result names an id whose value it does not carry: nothing after
// the base's part is written, and a reader takes nothing more either.
TEST(OrvexKitchenSink, ErrorResponsesCarryNoValue)
{
    CZyKitchenSinkResponseEvent error(kTarget, ZyServices::RESULT_INVALID, ZyKitchenSink::UPD_ID_responseEcho);
    CZyByteStream s;
    error.writeToStream(s, false);
    CZyServiceResponseEvent plain(kTarget, ZyServices::RESULT_INVALID, ZyKitchenSink::UPD_ID_responseEcho);
    CZyByteStream p;
    plain.writeToStream(p, false);
    EXPECT_EQ(bytesOf(p), bytesOf(s));

    CZyByteStream full;
    error.writeToStream(full, true);
    unsigned char const trailer = 0xAB;
    full.write(&trailer, 1);
    CZyKitchenSinkResponseEvent read(full);
    EXPECT_FALSE(full.isReadFailed());
    EXPECT_EQ(1u, full.getReadableBytes());
}

TEST(OrvexKitchenSink, ShortOrOversizedRecordsFailTheStream)
{
    CZyKitchenSinkRequestEvent all(kInfo, ZyKitchenSink::UPD_ID_requestAll);
    CZyByteStream header;
    all.writeToStream(header, true);
    tBytes const head = bytesOf(header);
    // flag, ratio, colour, then a list count far beyond the bytes left
    tBytes const big = cat(head, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0});
    struct
    {
        char const* what;
        tBytes bytes;
    } const cases[] = {
        {"list count beyond the bytes", big},
        {"record cut short", cat(head, {1, 0, 0})},
    };
    for (auto const& c : cases)
    {
        CZyByteStream s;
        s.write(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
        CZyKitchenSinkRequestEvent read(s);
        EXPECT_TRUE(s.isReadFailed()) << c.what;
        EXPECT_TRUE(read.mRecord.mAll.all.shorts.empty()) << c.what;
    }
}
