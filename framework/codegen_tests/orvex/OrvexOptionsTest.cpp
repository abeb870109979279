// The per-item options of a description: a raw record's stream size, a vector
// cap in both forms and an attribute sent on every set.
#include "../../model/tests/ModelTestSupport.hpp"

#include <interfaces/ZyKitchenSinkOptionsClientBase.hpp>
#include <interfaces/ZyKitchenSinkOptionsDSIForms.hpp>
#include <interfaces/ZyKitchenSinkOptionsStub.hpp>

#include <testkit/ByteStreams.hpp>
#include <testkit/WireStreams.hpp>

#include <plat/test/World.hpp>

#include <transport/ZyDSITables.hpp>

#include <corekit/ZyByteStream.hpp>

#include <atomic>
#include <memory>
#include <vector>

using modeltest::log;

namespace
{
typedef fwtest::tBytes tOptionBytes;
} // namespace

TEST(OrvexOptions, StreamSizeAddsZeroFillerAndSkipsItOnRead)
{
    ZyKitchenSinkOptions::SPaddedImage image;
    image.small = 0xAB;
    image.flag = true;
    image.word = 0x01020304;
    tOptionBytes const bytes = {0xAB, 1, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0};
    EXPECT_EQ(bytes, fwtest::bytesOf([&](IZyOStream& s) { ZyKitchenSinkOptions::ZyWriteSPaddedImage(s, image); }));
    tOptionBytes filled = bytes;
    filled[1] = 0x02;
    filled[9] = 0xEE;
    filled.push_back(0x77);
    CZyByteStream in = fwtest::byteStreamOf(filled);
    ZyKitchenSinkOptions::SPaddedImage read;
    ZyKitchenSinkOptions::ZyReadSPaddedImage(in, read);
    EXPECT_FALSE(in.isReadFailed());
    EXPECT_EQ(image, read);
    EXPECT_EQ(1u, in.getReadableBytes());
    // A short image fails the read and leaves the value alone.
    CZyByteStream shortIn = fwtest::byteStreamOf(tOptionBytes(bytes.begin(), bytes.begin() + 11));
    ZyKitchenSinkOptions::SPaddedImage kept;
    ZyKitchenSinkOptions::ZyReadSPaddedImage(shortIn, kept);
    EXPECT_TRUE(shortIn.isReadFailed());
    EXPECT_EQ(ZyKitchenSinkOptions::SPaddedImage(), kept);
}

TEST(OrvexOptions, CountsBeyondTheCapFailBeforeAllocating)
{
    plat::test::World world;
    world.enter();
    world.enableSlog("local");
    struct
    {
        std::uint32_t count;
        unsigned words; // present after the count
        bool fails;
    } const cases[] = {{3, 3, false}, {4, 4, true}, {3, 2, true}, {0x7FFFFFFF, 2, true}, {0, 0, false}};
    for (auto const& c : cases)
    {
        tOptionBytes bytes = fwtest::wireWords({c.count});
        for (unsigned i = 0; i < c.words; ++i)
        {
            tOptionBytes const w = fwtest::wireWords({i + 1});
            bytes.insert(bytes.end(), w.begin(), w.end());
        }
        CZyByteStream in = fwtest::byteStreamOf(bytes);
        ZyKitchenSinkOptions::tWords fw;
        ZyKitchenSinkOptions::ZyReadtWords(in, fw);
        EXPECT_EQ(c.fails, in.isReadFailed()) << c.count << "/" << c.words;
        fwtest::CWireMessage m(bytes, 0u);
        ZyKitchenSinkOptions::tWords dsi;
        ZyKitchenSinkOptions::DSIReadtWords(m.in(), dsi);
        EXPECT_EQ(c.fails, m.in().isReadFailed()) << c.count << "/" << c.words;
        if (c.fails)
        {
            EXPECT_EQ(0u, fw.capacity());
            EXPECT_EQ(0u, dsi.capacity());
        }
        else
        {
            EXPECT_EQ(c.count, fw.size());
            EXPECT_EQ(fw, dsi);
        }
    }
    // Every refused count is said, once in each form.
    EXPECT_EQ(6, fwtest::countSlog(world, "ZyKitchenSinkOptions: a vector count of"));
}

namespace
{
typedef CZyComponentRegistry::CZyEntry OptionsEntry;
unsigned short const OPTIONS_STUBS = 1, OPTIONS_CLIENTS = 2;
OptionsEntry const kOptionsEntries[] = {
    {"Opt.ZyKitchenSinkOptions", CZyComponentAddress(OPTIONS_STUBS, 1), 1, false, false, 1, 0, true, true, false,
     false},
};
CZyComponentRegistry const kOptionsRegistry(kOptionsEntries, 1);
ZyApplication::SZyDSIConfig const kOptionsConfig = {nullptr, 0, nullptr, 0, 32767};

class COptionsComponent : public CZyComponent
{
public:
    COptionsComponent() { sInstance.store(this); }
    ~COptionsComponent() override { sInstance.store(nullptr); }
    CZyKitchenSinkOptionsStub stub;
    static std::atomic<COptionsComponent*> sInstance;
};
std::atomic<COptionsComponent*> COptionsComponent::sInstance(nullptr);

CZyComponent* createOptionsStub()
{
    return new COptionsComponent;
}

CZyComponentMux::tCreator const kOptionsCreators[] = {nullptr, &createOptionsStub};
CZyComponentMux::tCreator const kOptionsNoCreators[] = {nullptr};

class COptionsClient : public CZyKitchenSinkOptionsClientBase
{
public:
    COptionsClient() : CZyKitchenSinkOptionsClientBase("Opt") {}
    void componentConnected(CZyProxyBase&) override { log().add("opt:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onPulseUpdate(tZyUInt32 const& v, ZyServices::DataStateType const&) override
    {
        log().add("opt:pulse:" + std::to_string(v));
    }
    void onLevelUpdate(tZyUInt32 const& v, ZyServices::DataStateType const&) override
    {
        log().add("opt:level:" + std::to_string(v));
    }
};

class OrvexOptionsServiceTest : public modeltest::ModelTest
{
};
} // namespace

TEST_F(OrvexOptionsServiceTest, AlwaysSendAttributeSendsEqualValues)
{
    modeltest::SServiceSetup const stubs = {kOptionsCreators, 2, CZyComponentAddress::invalid, kOptionsRegistry,
                                            &kOptionsConfig};
    modeltest::SServiceSetup const none = {kOptionsNoCreators, 1, CZyComponentAddress::invalid, kOptionsRegistry,
                                           &kOptionsConfig};
    ASSERT_EQ(OPTIONS_STUBS, startServiceThread("EvA", stubs));
    ASSERT_EQ(OPTIONS_CLIENTS, startServiceThread("EvB", none));
    std::unique_ptr<COptionsClient> client;
    runIn(OPTIONS_CLIENTS,
          [&]
          {
              client.reset(new COptionsClient);
              client->notifyOn(ZyKitchenSinkOptions::UPD_ID_pulse, true);
              client->notifyOn(ZyKitchenSinkOptions::UPD_ID_level, true);
          });
    ASSERT_TRUE(log().waitFor("opt:connected"));
    ASSERT_TRUE(fwtest::waitUntil([] { return COptionsComponent::sInstance.load() != nullptr; }));
    for (int round = 0; round < 3; ++round)
    {
        runIn(OPTIONS_STUBS, [] {});
        runIn(OPTIONS_CLIENTS, [] {});
    }
    runIn(OPTIONS_STUBS,
          []
          {
              CZyKitchenSinkOptionsStub& stub = COptionsComponent::sInstance.load()->stub;
              stub.setLevel(1);
              stub.setLevel(1);
              stub.setPulse(1);
              stub.setPulse(1);
              stub.setLevel(2);
          });
    ASSERT_TRUE(log().waitFor("opt:level:2"));
    EXPECT_EQ(std::vector<std::string>({"opt:pulse:1", "opt:pulse:1"}), log().with("opt:pulse:"));
    EXPECT_EQ(std::vector<std::string>({"opt:level:1", "opt:level:2"}), log().with("opt:level:"));
    runIn(OPTIONS_CLIENTS, [&] { client.reset(); });
}
