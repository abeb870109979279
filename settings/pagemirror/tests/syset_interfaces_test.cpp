// The settings-server interface's byte forms against vectors written out
// here, and its proxy's getters read outside a delivery.
#include <interfaces/DSYSSysetProxyDSIForms.hpp>
#include <interfaces/DSYSSysetProxyProxy.hpp>

#include <testkit/FrameworkTest.hpp>
#include <testkit/ServiceThreads.hpp>
#include <testkit/WireStreams.hpp>

#include <transport/ZyDSITables.hpp>

#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace
{
using fwtest::CWireMessage;
using fwtest::tWire;
using fwtest::wireWords;

// Joins the parts end to end and adds no padding, so a test spells out each alignment byte itself,
// as in {0xAA, 0}.
tWire sysetCat(std::initializer_list<tWire> parts)
{
    tWire all;
    for (tWire const& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The buffer gets its length from the constructor and its bytes from copyTo; an empty value skips
// the copy, since data() of an empty vector may be null.
DSYSSysetTypes::KeyValue sysetKey(std::uint32_t id, tWire const& bytes)
{
    CZyBuffer value(static_cast<unsigned>(bytes.size()));
    if (!bytes.empty())
        value.copyTo(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    return DSYSSysetTypes::KeyValue(id, value);
}

// The change id 77 and the versions 1 to 4 are fixed and must agree with the literal 77 and
// kVersions in the expected bytes; only the keys and the bool vary.
DSYSSysetProxy::sUnionResponseNotification sysetNotification(std::vector<DSYSSysetTypes::KeyValue> const& keys,
                                                             bool clean)
{
    DSYSSysetProxy::sUnionResponseNotification n;
    n.ChangeId = 77;
    for (DSYSSysetTypes::KeyValue const& k : keys)
        n.KeyValues.push_back(k);
    n.DataVersion = DSYSSysetTypes::DataVersion(1, 2, 3, 4);
    n.DoCleanSysetPage = clean;
    return n;
}

// DataVersion(1, 2, 3, 4) as four 16-bit values, low byte first, eight bytes in all.
tWire const kVersions = {1, 0, 2, 0, 3, 0, 4, 0};
} // namespace

// The service-interface form: scalars aligned to their size from the start
// of the payload, a bool as a word, a buffer as its length and its bytes.
TEST(SysetWire, NotificationPayloadsOnTheServiceInterfaceStream)
{
    // In the last case the four words fill bytes 0 to 15 and 0xAA is byte 16. One zero brings the
    // versions to 18, where they run to 25, and two more zeros bring the bool to 28.
    struct
    {
        char const* what;
        DSYSSysetProxy::sUnionResponseNotification value;
        tWire bytes;
    } const cases[] = {
        {"an empty list is one u32 0; the bool takes four bytes", sysetNotification({}, true),
         sysetCat({wireWords({77, 0}), kVersions, wireWords({1})})},
        {"an empty buffer is its length 0 alone", sysetNotification({sysetKey(0x10, {})}, false),
         sysetCat({wireWords({77, 1, 0x10, 0}), kVersions, wireWords({0})})},
        {"one byte, then the versions at an even offset and the bool at a word",
         sysetNotification({sysetKey(0x80000002u, {0xAA})}, true),
         sysetCat({wireWords({77, 1, 0x80000002u, 1}), {0xAA, 0}, kVersions, {0, 0}, wireWords({1})})},
    };
    // Each case runs both ways against the same literal bytes, so a mistake shared by writer and
    // reader can't cancel out.
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.bytes,
                  fwtest::wireOf([&](CZyDSIOStream& s) { DSYSSysetProxy::WriteNotificationArgList(s, c.value); }))
            << c.what;
        // The reader gets the literal bytes, not what the writer just produced.
        CWireMessage m(c.bytes);
        DSYSSysetProxy::sUnionResponseNotification read;
        DSYSSysetProxy::ReadNotificationArgList(m.in(), read);
        EXPECT_FALSE(m.in().isReadFailed()) << c.what;
        EXPECT_EQ(c.value.ChangeId, read.ChangeId) << c.what;
        // Must stop the test on a mismatch, because the loop indexes both lists by the size of the
        // one read.
        ASSERT_EQ(c.value.KeyValues.size(), read.KeyValues.size()) << c.what;
        for (unsigned int i = 0; i < read.KeyValues.size(); ++i)
            EXPECT_TRUE(c.value.KeyValues[i] == read.KeyValues[i]) << c.what;
        EXPECT_TRUE(c.value.DataVersion == read.DataVersion) << c.what;
        EXPECT_EQ(c.value.DoCleanSysetPage, read.DoCleanSysetPage) << c.what;
    }
}

// The plain stream: no alignment, the bool as one byte.
TEST(SysetWire, NotificationOnThePlainStreamTakesOneByteForTheBool)
{
    CDSYSSysetProxyResponse record;
    // The update id says which member of the record is in use; it isn't among the expected bytes,
    // which begin with the change id.
    record.mUpdateId = static_cast<tZyInt32>(DSYSSysetProxy::UPD_ID_notification);
    record.mNotification = sysetNotification({sysetKey(0x10, {0xAA})}, true);
    CZyByteStream out;
    out << record;
    // Without padding the versions start at byte 17 and the bool is byte 25: 26 bytes in all,
    // where the service-interface form takes 32.
    tWire const want = sysetCat({wireWords({77, 1, 0x10, 1}), {0xAA}, kVersions, {1}});
    EXPECT_EQ(want, tWire(out.getData(), out.getData() + out.getLength()));
}

// Requests carry the register sequence in their request id and no payload;
// an error result carries no notification: the reader then holds an empty
// list and the versions' defaults.
TEST(SysetWire, RequestIdIsTheSequenceAndErrorsCarryNoPayload)
{
    CDSYSSysetProxyRequestEvent request(CZyServiceProxyInfo(CZyProxyAddress(3, 1), CZyComponentAddress(4, 2)),
                                        DSYSSysetProxy::UPD_ID_registerClient);
    request.setRequestSequenceNumber(7);
    // The third word is the update id, 0 for registerClient here and 1 for unregisterClient below;
    // the fourth is the sequence number.
    EXPECT_EQ(wireWords({0, 256, 0, 7}),
              fwtest::wireOf([&](CZyDSIOStream& s) { DSYSSysetProxy::serializeRequestEventDSI(s, request); }));
    {
        // 0x55 lies behind the request. Reading it next shows that the reader took exactly the
        // four header words.
        CWireMessage m(wireWords({0, 256, 1, 9, 0x55}));
        std::unique_ptr<CZyServiceRequestEvent> e(DSYSSysetProxy::deserializeRequestEventDSI(m.in()));
        ASSERT_NE(nullptr, runtime_cast<CDSYSSysetProxyRequestEvent>(e.get()));
        EXPECT_EQ(9u, e->getRequestSequenceNumber());
        EXPECT_EQ(static_cast<tZyUInt32>(DSYSSysetProxy::UPD_ID_unregisterClient), e->getUpdateId());
        tZyUInt32 next = 0;
        m.in().read(next);
        EXPECT_EQ(0x55u, next);
    }
    {
        // The notification follows the four header words directly. Its versions start at byte 24
        // and end at 32, so the bool needs no padding here.
        CWireMessage m(sysetCat({wireWords({0, 512, 0x80000000u, 5, 77, 0}), kVersions, wireWords({1})}));
        std::unique_ptr<CZyServiceResponseEvent> e(DSYSSysetProxy::deserializeResponseEventDSI(m.in()));
        // Points into the event that e owns, so it is valid only as long as e is.
        CDSYSSysetProxyResponseEvent const* const typed = runtime_cast<CDSYSSysetProxyResponseEvent>(e.get());
        ASSERT_NE(nullptr, typed);
        EXPECT_FALSE(m.in().isReadFailed());
        EXPECT_EQ(5u, typed->getResponseSequenceNumber());
        EXPECT_EQ(77u, typed->mRecord.mNotification.ChangeId);
        EXPECT_TRUE(typed->mRecord.mNotification.DataVersion == DSYSSysetTypes::DataVersion(1, 2, 3, 4));
        EXPECT_TRUE(typed->mRecord.mNotification.DoCleanSysetPage);
    }
    for (std::uint32_t const result : {513u, 515u, 516u})
    {
        // An error result has one more word, 0, after the sequence number 5. The marker 0x99 must
        // be the next word read, which shows that the reader took that word and didn't look for a
        // notification.
        CWireMessage m(wireWords({0, result, 0x80000000u, 5, 0, 0x99}));
        std::unique_ptr<CZyServiceResponseEvent> e(DSYSSysetProxy::deserializeResponseEventDSI(m.in()));
        CDSYSSysetProxyResponseEvent const* const typed = runtime_cast<CDSYSSysetProxyResponseEvent>(e.get());
        ASSERT_NE(nullptr, typed) << result;
        EXPECT_EQ(0u, typed->mRecord.mNotification.KeyValues.size()) << result;
        // 0xFFFF in all four versions is the default, so it also shows that nothing was read into
        // them.
        EXPECT_TRUE(typed->mRecord.mNotification.DataVersion ==
                    DSYSSysetTypes::DataVersion(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF))
            << result;
        tZyUInt32 next = 0;
        m.in().read(next);
        EXPECT_EQ(0x99u, next) << result;
    }
}

namespace
{
// The id the started thread is expected to get; the test asserts it before runIn uses it to reach
// that thread.
unsigned short const kSysetClient = 1;
CZyComponentRegistry::CZyEntry const kSysetEntries[] = {
    // no component serves it: the proxy stays unconnected
    {"SysetSrv.DSYSSysetProxy", CZyComponentAddress(1, 5), 1, false, false, 3, 0, true, true, false, false},
};
CZyComponentRegistry const kSysetRegistry(kSysetEntries, 1);
ZyApplication::SZyDSIConfig const kSysetConfig = {nullptr, 0, nullptr, 0, 32767};
CZyComponentMux::tCreator const kSysetCreators[] = {nullptr};

class SysetProxyTest : public fwtest::ServiceThreadTest
{
};
} // namespace

// The getters run straight after the proxy is created, with no event being processed. Their
// results are ignored; the log is what the test checks.
TEST_F(SysetProxyTest, GettersOutsideDeliveryReportNoResponse)
{
    fwtest::SServiceSetup const setup = {kSysetCreators, 1, CZyComponentAddress::invalid, kSysetRegistry,
                                         &kSysetConfig};
    ASSERT_EQ(kSysetClient, startServiceThread("EvA", setup));
    runIn(kSysetClient,
          []
          {
              CDSYSSysetProxyProxy* const proxy = CDSYSSysetProxyProxy::createProxy("SysetSrv");
              // A failed ASSERT leaves only the lambda. The test then goes on, and the log counts
              // below fail as well.
              ASSERT_NE(nullptr, proxy);
              proxy->getChangeId();
              proxy->getKeyValues();
              proxy->getDataVersion();
              proxy->getDoCleanSysetPage();
              proxy->freeProxy();
          });
    std::string const report = " CDSYSSysetProxyProxy:: response or information parameter ";
    for (std::string const name : {"ChangeId", "KeyValues", "DataVersion", "DoCleanSysetPage"})
    {
        // The two counts can't overlap: "ChangeId accessed" is not contained in
        // "ChangeId_NoResponse accessed", so the second one finds only reports under the bare
        // name.
        EXPECT_LE(1, fwtest::countSlog(world(), report + name + "_NoResponse accessed outside processEvent")) << name;
        // the bare name is the report of a response of another id
        EXPECT_EQ(0, fwtest::countSlog(world(), report + name + " accessed")) << name;
    }
}
