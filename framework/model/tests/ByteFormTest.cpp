// Stream forms of addresses, service events and load notifications against
// fixed byte vectors.
#include <model/ZyComponentLoadNotification.hpp>
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyServiceEvents.hpp>

#include <runtime/ZyKernelTrace.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>
#include <plat/test/World.hpp>

#include <memory>
#include <vector>

namespace
{
typedef std::vector<unsigned char> Bytes;

Bytes bytesOf(CZyByteStream const& s)
{
    return Bytes(s.getData(), s.getData() + s.getLength());
}

CZyByteStream streamOf(Bytes const& bytes)
{
    // The extra byte keeps the requested size above zero even for an empty vector.
    CZyByteStream s(static_cast<unsigned int>(bytes.size()) + 1u);
    s.doWrite(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return s;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (Bytes const& p : parts)
    {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Sequence number 0x44332211, creator context id 6.
Bytes const kIpcInfo = {0x11, 0x22, 0x33, 0x44, 0x06, 0x00, 0x00, 0x00};
// Source proxy (2, 1), target (1, 4), sender reference 0x00030002.
Bytes const kComponentPart = {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00,
                              0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00};
// First word 0, REQUEST (256), update id 7, sequence number 9.
Bytes const kRequestInfo = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                            0x07, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00};

// The same proxy and stub as in kComponentPart, given as (context, index).
CZyServiceProxyInfo const kInfo(CZyProxyAddress(2, 1), CZyComponentAddress(1, 4));
} // namespace

TEST(AddressBytes, FixedVectors)
{
    struct SCase
    {
        char const* name;
        CZyComponentAddress address;
        Bytes bytes;
    };
    // The form is the index in four bytes, the context id in two and two bytes of padding, lowest
    // byte first. 32767 is 0x7FFF and so appears as FF 7F, and index -1 as four FF bytes.
    std::vector<SCase> const cases = {
        {"invalid", CZyComponentAddress::invalid, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00}},
        {"context 3 index 5", CZyComponentAddress(3, 5), {0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}},
        {"context 32767 forces index -1",
         CZyComponentAddress(32767, 9),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00}},
    };
    for (SCase const& c : cases)
    {
        CZyByteStream s;
        s << c.address;
        EXPECT_EQ(c.bytes, bytesOf(s)) << c.name;
        // Read from a fresh stream of the expected bytes, so reading is tested independently of
        // what was just written.
        CZyByteStream in = streamOf(c.bytes);
        EXPECT_TRUE(CZyComponentAddress(in) == c.address) << c.name;
    }
    // Padding is ignored when read; the proxy address reads the same form.
    CZyByteStream padded = streamOf({0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0xAA, 0xBB});
    // The last two bytes are AA BB here, and neither may show up in the context id or the index.
    CZyProxyAddress const proxy(padded);
    EXPECT_EQ(3, proxy.getContextID());
    EXPECT_EQ(5, proxy.getIndex());
    CZyByteStream out;
    // The plain struct lists the index first: {5, 3} is index 5 in context 3, the reverse of the
    // constructors' argument order.
    SZyComponentAddress const plain = {5, 3};
    out << plain << CZyProxyAddress::invalid;
    EXPECT_EQ(
        concat({{0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00}}),
        bytesOf(out));
}

TEST(AddressBytes, Normalisation)
{
    // A proxy address without an index is made wholly invalid, so context 5 turns into 32767. The
    // component address below keeps its context, which allows it to name a context as a whole.
    CZyProxyAddress const proxy(5, -1);
    EXPECT_EQ(32767, proxy.getContextID());
    EXPECT_EQ(-1, proxy.getIndex());
    CZyComponentAddress const component(5, -1);
    EXPECT_EQ(5, component.getContextID());
    EXPECT_EQ(-1, component.getIndex());
    // Index 7 in context 32767: the invalid context forces the index to -1 on this way in as well.
    SZyComponentAddress const plain = {7, 32767};
    EXPECT_EQ(-1, CZyComponentAddress(plain).getIndex());
    // The context id decides before the index, so index 9 does not help context 1.
    EXPECT_TRUE(CZyComponentAddress(2, 0) > CZyComponentAddress(1, 9));
    // The index is compared as a signed number; as unsigned, -1 would be the largest.
    EXPECT_TRUE(CZyComponentAddress(1, 2) > CZyComponentAddress(1, -1));
    EXPECT_FALSE(CZyComponentAddress(1, 2) > CZyComponentAddress(1, 2));
}

TEST(ServiceRequestBytes, EventInformationThenComponentPartThenRequestInformation)
{
    // 8 bytes of event information, 20 of addresses and 16 of request information, 44 in all.
    Bytes const all = concat({kIpcInfo, kComponentPart, kRequestInfo});
    CZyByteStream in = streamOf(all);
    // The factory's result is owned by the caller, hence the unique_ptr.
    std::unique_ptr<CZyServiceRequestEvent> const e(CZyServiceRequestEvent::factoryFunction(in));
    EXPECT_EQ(0x44332211u, e->getSequenceNumber());
    EXPECT_EQ(6u, e->getCreatorContextID());
    EXPECT_TRUE(e->getSource() == CZyProxyAddress(2, 1));
    EXPECT_TRUE(e->getTarget() == CZyComponentAddress(1, 4));
    // The last four bytes of the component part, 02 00 03 00, read lowest byte first.
    EXPECT_EQ(0x00030002u, e->getSenderReference());
    EXPECT_EQ(ZyServices::REQUEST, e->getRequestType());
    EXPECT_EQ(7u, e->getUpdateId());
    EXPECT_EQ(9u, e->getRequestSequenceNumber());

    CZyByteStream full;
    ZyComponentEvents::serializeServiceRequestEvent(full, *e);
    EXPECT_EQ(all, bytesOf(full));
    CZyByteStream dsi;
    // With false only the 16 bytes of request information are written, without event information
    // or addresses.
    e->writeToStream(dsi, false);
    EXPECT_EQ(kRequestInfo, bytesOf(dsi));

    // The service-interface form: only the request information is read.
    CZyByteStream wire = streamOf(kRequestInfo);
    CZyServiceRequestEvent const fromWire(wire, false);
    // The short form carries no addresses, so both must come out invalid instead of left over or
    // unset.
    EXPECT_TRUE(fromWire.getSource() == CZyProxyAddress::invalid);
    EXPECT_TRUE(fromWire.getTarget() == CZyComponentAddress::invalid);
    EXPECT_EQ(7u, fromWire.getUpdateId());
    EXPECT_EQ(9u, fromWire.getRequestSequenceNumber());
}

TEST(ServiceProxyInfo, InvalidStubIsReportedAndKept)
{
    // The counter is shared by all tests of the process, so only its growth can be checked.
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    CZyServiceProxyInfo const info(CZyProxyAddress(2, 1), CZyComponentAddress::invalid);
    // Exactly one assertion for the invalid stub address; the object still keeps both addresses as
    // given.
    EXPECT_EQ(before + 1, CZyAsserter::getOccuredAssertions());
    EXPECT_TRUE(info.getProxyAddress() == CZyProxyAddress(2, 1));
    EXPECT_TRUE(info.getStubAddress() == CZyComponentAddress::invalid);
    CZyServiceProxyInfo const good(CZyProxyAddress(2, 1), CZyComponentAddress(1, 1));
    // A valid pair adds nothing, so the count stays at before + 1.
    EXPECT_EQ(before + 1, CZyAsserter::getOccuredAssertions());
}

TEST(ServiceRequestBytes, Constructors)
{
    // The last argument becomes the first word, 0xABCD written as CD AB 00 00; the type follows as
    // 03 01, then update id 3 and sequence number 0.
    CZyServiceRequestEvent const four(kInfo, ZyServices::REQUEST_LOAD_COMPONENT, 3, 0xABCD);
    CZyByteStream s;
    four.writeToStream(s, false);
    EXPECT_EQ(Bytes({0xCD, 0xAB, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
              bytesOf(s));
    // The short constructor fills in first word 0 and type REQUEST, and 0x11 lands in the update
    // id.
    CZyServiceRequestEvent const plain(kInfo, 0x11);
    CZyByteStream p;
    plain.writeToStream(p, false);
    EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
              bytesOf(p));
    EXPECT_TRUE(plain.getTarget() == CZyComponentAddress(1, 4));
    EXPECT_TRUE(plain.getSource() == CZyProxyAddress(2, 1));
    // Import requests: REQUEST_CONNECT with update id 0, and a class of their own.
    CZyDSIImportRequestEvent import(kInfo, CZyDSIImportRequest(CZyString("*.IfW")));
    EXPECT_EQ(ZyServices::REQUEST_CONNECT, import.getRequestType());
    EXPECT_EQ(0u, import.getUpdateId());
    // Cast to the base first, so that the answer comes from the object's own class and not from
    // the static type.
    EXPECT_NE(nullptr, runtime_cast<CZyDSIImportRequestEvent>(static_cast<CZyIPCEvent*>(&import)));
    EXPECT_NE(nullptr, runtime_cast<CZyServiceRequestEvent>(static_cast<CZyIPCEvent*>(&import)));
    EXPECT_EQ(nullptr, runtime_cast<CZyServiceResponseEvent>(static_cast<CZyIPCEvent*>(&import)));
}

TEST(ServiceResponseBytes, TailsByResult)
{
    struct SCase
    {
        char const* name;
        ZyServices::ResultType result;
        unsigned int updateId;
        Bytes bytes;
    };
    // All share 16 bytes: first word, result, update id and sequence number 8. The two error
    // results add the error value 0x2A. RESULT_DATA_OK adds the version, but only with update id
    // 0xFFFFFFFE; the last case has the same result with another id and no tail.
    std::vector<SCase> const cases = {
        {"busy: 16 bytes",
         ZyServices::RESULT_REQUEST_BUSY,
         5,
         {0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}},
        {"request error: 20 bytes", ZyServices::RESULT_REQUEST_ERROR, 5, {0x00, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00,
                                                                          0x00, 0x05, 0x00, 0x00, 0x00, 0x08, 0x00,
                                                                          0x00, 0x00, 0x2A, 0x00, 0x00, 0x00}},
        {"invalid: 20 bytes", ZyServices::RESULT_INVALID, 0x80000001u, {0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00,
                                                                        0x00, 0x01, 0x00, 0x00, 0x80, 0x08, 0x00,
                                                                        0x00, 0x00, 0x2A, 0x00, 0x00, 0x00}},
        {"version: 24 bytes", ZyServices::RESULT_DATA_OK, 0xFFFFFFFEu, {0x00, 0x00, 0x00, 0x00, 0x02, 0x02,
                                                                        0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF,
                                                                        0x08, 0x00, 0x00, 0x00, 0x01, 0x00,
                                                                        0x02, 0x00, 0x03, 0x00, 0x00, 0x00}},
        {"data of another id: 16 bytes",
         ZyServices::RESULT_DATA_OK,
         0xC0000001u,
         {0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0xC0, 0x08, 0x00, 0x00, 0x00}},
    };
    for (SCase const& c : cases)
    {
        // Error value and version are set in every case, so a tail written for the wrong result
        // would show up as extra bytes.
        CZyServiceResponseEvent e(CZyProxyAddress(2, 3), c.result, c.updateId);
        e.setResponseSequenceNumber(8);
        e.setErrorValue(0x2A);
        e.setImplVersion(CZyVersion(1, 2, 3));
        CZyByteStream s;
        e.writeToStream(s, false);
        EXPECT_EQ(c.bytes, bytesOf(s)) << c.name;
        // Read back through the service-interface form.
        CZyByteStream in = streamOf(c.bytes);
        CZyServiceResponseEvent const back(in, false);
        EXPECT_EQ(c.result, back.getResultType()) << c.name;
        EXPECT_EQ(c.updateId, back.getUpdateId()) << c.name;
        // Nothing may be left over: the reader has to work out the length of the tail from result
        // and update id, as the bytes carry no length.
        EXPECT_EQ(0u, in.getReadableBytes()) << c.name;
    }
}

TEST(ServiceResponseBytes, ReadResultOkAndClone)
{
    // Proxy-event part: event information, target (2, 3); then RESULT_OK.
    Bytes const all =
        concat({kIpcInfo,
                {0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00},
                {0x05, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x04, 0x00, 0x00, 0x00}});
    CZyByteStream in = streamOf(all);
    std::unique_ptr<CZyServiceResponseEvent> const e(ZyComponentEvents::deserializeServiceResponseEvent(in));
    EXPECT_EQ(ZyServices::RESULT_OK, e->getResultType());
    // The bytes of RESULT_OK hold no error value, so this is what reading puts in its place; a
    // response built locally starts with 0, as checked at the end.
    EXPECT_EQ(0x7FFFFFFFu, e->getErrorValue());
    EXPECT_EQ(5u, e->getFirstWord());
    EXPECT_EQ(4u, e->getResponseSequenceNumber());
    EXPECT_TRUE(e->getTarget() == CZyProxyAddress(2, 3));
    CZyByteStream out;
    ZyComponentEvents::serializeServiceResponseEvent(out, *e);
    // The substituted error value must not be written back, or the output would be longer than the
    // input.
    EXPECT_EQ(all, bytesOf(out));

    CZyServiceResponseEvent version(CZyProxyAddress(2, 3), ZyServices::RESULT_DATA_OK, 0xFFFFFFFEu);
    version.setResponseSequenceNumber(12);
    version.setErrorValue(77);
    version.setImplVersion(CZyVersion(4, 5, 6));
    // The fields were given values that differ from their defaults, so one missed by clone is
    // noticed. Only the target may change.
    std::unique_ptr<CZyServiceResponseEvent> const copy(version.clone(CZyProxyAddress(6, 9)));
    EXPECT_TRUE(copy->getTarget() == CZyProxyAddress(6, 9));
    EXPECT_EQ(ZyServices::RESULT_DATA_OK, copy->getResultType());
    EXPECT_EQ(0xFFFFFFFEu, copy->getUpdateId());
    EXPECT_EQ(12u, copy->getResponseSequenceNumber());
    EXPECT_EQ(77u, copy->getErrorValue());
    EXPECT_TRUE(copy->getImplVersion() == CZyVersion(4, 5, 6));
    // A locally built response has error value 0.
    EXPECT_EQ(0u, CZyServiceResponseEvent(CZyProxyAddress(1, 1), ZyServices::RESULT_OK, 0).getErrorValue());
}

TEST(LoadNotificationBytes, ContextIdThenBothNames)
{
    // After the event information come the context id in two bytes and both names, each as a
    // four-byte length and its characters without a closing zero: 0x0B for the 11 of Alpha.IfOne,
    // 0x07 for OrvexV2.
    Bytes const all = concat({kIpcInfo,
                              {0x04, 0x00},
                              {0x0B, 0x00, 0x00, 0x00, 'A', 'l', 'p', 'h', 'a', '.', 'I', 'f', 'O', 'n', 'e'},
                              {0x07, 0x00, 0x00, 0x00, 'O', 'r', 'v', 'e', 'x', 'V', '2'}});
    CZyByteStream in = streamOf(all);
    std::unique_ptr<CZyIPCEvent> const e(ZyComponentEvents::deserializeComponentLoadNotificationEvent(in));
    CZyComponentLoadNotificationEvent* const n = runtime_cast<CZyComponentLoadNotificationEvent>(e.get());
    // ASSERT instead of EXPECT, because n is dereferenced further down.
    ASSERT_NE(nullptr, n) << "a load notification, not a request";
    EXPECT_EQ(nullptr, runtime_cast<CZyServiceRequestEvent>(e.get()));
    EXPECT_EQ(4, n->getTargetContextID());
    EXPECT_STREQ("Alpha.IfOne", n->getInfo().getInterfaceName().getBuffer());
    EXPECT_STREQ("OrvexV2", n->getInfo().getLoadedBy().getBuffer());
    CZyByteStream out;
    ZyComponentEvents::serializeComponentLoadNotificationEvent(out, *n);
    EXPECT_EQ(all, bytesOf(out));

    // An empty second name checks that a length of 0 is written and read back.
    CZyComponentLoadNotificationEvent const local(9, CZyLoadedComponentInfo("B.If", ""));
    CZyByteStream written;
    local.writeToStream(written, false);
    CZyByteStream again = streamOf(bytesOf(written));
    // createEvent reads the form without event information, the counterpart of writeToStream with
    // false.
    std::unique_ptr<CZyComponentLoadNotificationEvent> const back(
        CZyComponentLoadNotificationEvent::createEvent(again));
    EXPECT_EQ(9, back->getTargetContextID());
    EXPECT_STREQ("B.If", back->getInfo().getInterfaceName().getBuffer());
    EXPECT_TRUE(back->getInfo().getLoadedBy().isEmpty());
}

TEST(ServiceKernelTrace, RequestRecordWhileTracingIsOn)
{
    plat::test::World world;
    world.enter();
    world.enableKtrace("local");
    // The target is context 3, index 5; the two numbers differ so that swapped halves in the
    // record would be noticed.
    CZyServiceRequestEvent const request(CZyServiceProxyInfo(CZyProxyAddress(2, 1), CZyComponentAddress(3, 5)), 7);
    ZyKernelTrace::traceServiceRequest(request); // off: nothing
    ZyKernelTrace::USE_KERNEL_EVENTS = true;
    ZyKernelTrace::traceServiceRequest(request);
    // The flag is global, so it is switched off again before the checks to keep it from reaching
    // other tests.
    ZyKernelTrace::USE_KERNEL_EVENTS = false;
    int records = 0;
    for (plat::test::KtraceRecord const& r : world.ktrace("local"))
    {
        // Other records in the buffer are passed over, so they affect neither the payload checks
        // nor the count.
        if (r.event == 12)
        {
            ++records;
            // Words (5 << 16 | 3), update id 7, REQUEST (256), little-endian.
            EXPECT_NE(std::string::npos, r.payload.find("03000500")) << r.payload;
            EXPECT_NE(std::string::npos, r.payload.find("07000000")) << r.payload;
            EXPECT_NE(std::string::npos, r.payload.find("00010000")) << r.payload;
        }
    }
    // Two calls but one record: the call made while the flag was off must have written nothing.
    EXPECT_EQ(1, records);
}
