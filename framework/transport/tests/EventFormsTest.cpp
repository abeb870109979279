// Service events and generated forms written through the wire stream.
#include "TransportTestSupport.hpp"

#include <transport/ZyDSIIStream.hpp>
#include <transport/ZyDSIOStream.hpp>

#include <model/ZyComponentRegistry.hpp>
#include <model/ZyServiceEvents.hpp>

#include <interfaces/ZyKitchenSink.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace transport_test;

namespace
{
// The payload of the one segment that writing sends.
tBytes sentPayload(std::function<void(CZyDSIOStream&)> const& write)
{
    // The capture supplies both channels and has to outlive the stream, which holds connections to
    // them while it writes.
    SegmentCapture capture;
    std::uint8_t buffer[4096];
    {
        // The stream lives in its own block so that it is gone before the capture is taken. No
        // flush is called here, so the bytes must have gone out by the time the stream is
        // destroyed.
        CZyDSIOStream s(capture.master(), capture.sub(), buffer, sizeof buffer, makeParty(1u, 2u), makeParty(3u, 4u),
                        0u, DSI::DataResponse, 0u);
        write(s);
    }
    std::vector<Segment> const got = capture.take();
    EXPECT_EQ(1u, got.size());
    // The header is cut off, so the cases compare payload bytes alone. With nothing sent, the
    // result is an empty payload and got[0] is never touched; the EXPECT above has already
    // recorded the failure.
    return got.empty() ? tBytes() : tBytes(got[0].bytes.begin() + DSI::HEADER_SIZE, got[0].bytes.end());
}
} // namespace

TEST(ServiceEventForms, GenericSerialisersWriteTheEventInformation)
{
    CZyServiceProxyInfo const proxy(CZyProxyAddress(3, 1), CZyComponentAddress(4, 2));
    CZyServiceRequestEvent const request(proxy, ZyServices::REQUEST, 0x11u, 0x22u);
    CZyServiceResponseEvent error(CZyProxyAddress(3, 1), ZyServices::RESULT_REQUEST_ERROR, 0x80000001u);
    error.setErrorValue(0x0Du);
    CZyServiceResponseEvent version(CZyProxyAddress(3, 1), ZyServices::RESULT_DATA_OK, 0xFFFFFFFEu);
    version.setImplVersion(CZyVersion(1, 2, 3));
    struct
    {
        char const* what;
        std::function<void(CZyDSIOStream&)> write;
        // Words are little-endian. For the request, the fourth constructor argument 0x22 comes
        // first, then the type word 0x100, then the third argument 0x11, then a zero word. Both
        // responses start with a zero word, and their type words are 0x204 and 0x202. The version
        // 1, 2, 3 goes out as three 16-bit values with two zero bytes behind them.
        tBytes payload;
    } const cases[] = {
        {"request",
         [&](CZyDSIOStream& s) { ZyComponentEvents::serializeServiceRequestEventDSI(s, request); },
         {0x22, 0, 0, 0, 0, 1, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0}},
        {"error response with its value",
         [&](CZyDSIOStream& s) { ZyComponentEvents::serializeServiceResponseEventDSI(s, error); },
         {0, 0, 0, 0, 0x04, 0x02, 0, 0, 0x01, 0, 0, 0x80, 0, 0, 0, 0, 0x0D, 0, 0, 0}},
        {"implementation version",
         [&](CZyDSIOStream& s) { ZyComponentEvents::serializeServiceResponseEventDSI(s, version); },
         {0, 0, 0, 0, 0x02, 0x02, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.payload, sentPayload(c.write)) << c.what;

    // Read back from the received bytes.
    tBytes message(DSI::HEADER_SIZE, 0);
    _SZyDSIMessage h;
    h.cmd = DSI::DataResponse;
    tBytes const payload = sentPayload(cases[1].write);
    // The length in the header counts the payload without the header itself, here 20 bytes.
    h.packetLength = static_cast<std::uint32_t>(payload.size());
    std::memcpy(message.data(), &h, sizeof h);
    message.insert(message.end(), payload.begin(), payload.end());
    // There is no channel behind this stream (-1): the whole message already lies in the buffer.
    CZyDSIIStream in(-1, message.data(), static_cast<unsigned>(message.size()), nullptr, nullptr);
    // The constructor does the reading, so the stream's error state tells whether the event was
    // complete.
    std::unique_ptr<CZyServiceResponseEvent> back(new CZyServiceResponseEvent(in, false));
    EXPECT_FALSE(in.errorOccured());
    EXPECT_EQ(ZyServices::RESULT_REQUEST_ERROR, back->getResultType());
    EXPECT_EQ(0x80000001u, back->getUpdateId());
    EXPECT_EQ(0x0Du, back->getErrorValue());
}

TEST(ServiceEventForms, KitchenSinkFormsOnTheWireStream)
{
    using namespace ZyKitchenSink;
    struct
    {
        char const* what;
        std::function<void(CZyDSIOStream&)> write;
        // The first record takes 5 bytes because the u32 follows the u8 directly. The raw record
        // takes 16: the small value at offset 0, the big one at offset 8, and zeros in the seven
        // bytes between them.
        tBytes payload;
    } const cases[] = {
        {"u8 then u32 unpadded",
         [](CZyDSIOStream& s) { ZyWriteSPadded(s, SPadded(7, 0x0A0B0C0Du)); },
         {7, 0x0D, 0x0C, 0x0B, 0x0A}},
        {"raw record, padding zeroed",
         [](CZyDSIOStream& s) { ZyWriteSRaw(s, SRaw(1, 0x0102)); },
         {1, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.payload, sentPayload(c.write)) << c.what;

    tBytes message(DSI::HEADER_SIZE, 0);
    _SZyDSIMessage h;
    h.cmd = DSI::InternalUse;
    // The literal bytes are read here, not the writer's output, so this half of the test does not
    // depend on the writer.
    tBytes const payload = cases[1].payload;
    h.packetLength = static_cast<std::uint32_t>(payload.size());
    std::memcpy(message.data(), &h, sizeof h);
    message.insert(message.end(), payload.begin(), payload.end());
    CZyDSIIStream in(-1, message.data(), static_cast<unsigned>(message.size()), nullptr, nullptr);
    SRaw r;
    ZyReadSRaw(in, r);
    EXPECT_FALSE(in.errorOccured());
    EXPECT_EQ(1u, r.small);
    EXPECT_EQ(0x0102u, r.big);
}
