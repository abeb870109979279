// The removable-media interface: its byte forms against vectors written
// out, the printed names, and the stub's error, notify and setter
// mechanics between a stub thread and a client thread.
#include "../../../framework/model/tests/ModelTestSupport.hpp"

#include <interfaces/DSYSMountablesClientBase.hpp>
#include <interfaces/DSYSMountablesEvents.hpp>
#include <interfaces/DSYSMountablesStub.hpp>
#include <mountables/MountablesNames.hpp>

#include <testkit/WireStreams.hpp>
#include <transport/ZyDSITables.hpp>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

using modeltest::hex;
using modeltest::log;

namespace
{
namespace MO = DSYSMountables;
using fwtest::streamOf;
using fwtest::tWire;
using fwtest::wireCat;
using fwtest::wireWords;

// A string on the wire is its length as a 32-bit word, then its characters without a closing zero.
// "Ab" therefore takes 4 + 2 = 6 bytes, and an empty string is just a zero word.
tWire text(char const* s)
{
    tWire out = wireWords({static_cast<std::uint32_t>(std::strlen(s))});
    out.insert(out.end(), s, s + std::strlen(s));
    return out;
}

// Streams a response holding a single filled member. The expected bytes in the table begin with
// the payload itself, so the update id only selects which member is written and does not appear in
// the output.
tWire payload(MO::UpdateIdEnum id, std::function<void(CDSYSMountablesResponse&)> const& fill)
{
    CDSYSMountablesResponse r;
    r.mUpdateId = static_cast<tZyInt32>(id);
    fill(r);
    return streamOf([&](IZyOStream& s) { s << r; });
}
} // namespace

TEST(MountablesBytes, RecordsListsAndResponses)
{
    // Left as constructed, so the expected bytes also pin the defaults: apart from its size,
    // nothing in the record may differ from zero.
    MO::RemovableDeviceInfo empty;
    MO::RemovableDeviceInfo stick;
    stick.deviceType = MO::USB;
    stick.deviceSubType = MO::MSD;
    stick.busNumber = 2;
    stick.deviceNumber = 3;
    stick.vendorId = 0x0781;
    stick.deviceId = 0x5567;
    stick.deviceClass = 8;
    stick.deviceSubClass = 6;
    stick.vendorString = "Ab";
    stick.mountPath = "/fs/usb0";
    stick.speed = 2;
    stick.deviceError = MO::SystemError;
    // A negative value checks the signed field: -5 travels as the two's complement word
    // 0xFFFFFFFB.
    stick.systemError = -5;
    stick.deviceSlotNumber = 1;
    stick.upstreamPortNumber = 4;
    stick.upstreamDeviceNumber = 5;
    stick.writeProtected = true;
    stick.volumeName = "MUSIC";
    MO::DetectionCounterEntry counter;
    counter.counter = 3;
    counter.deviceType = MO::SDC;
    MO::RemovableDeviceInfo odd;
    // 5 has no name among the device types. The cast gets it into the record, to show that neither
    // writing nor reading replaces a value it does not know.
    odd.deviceType = static_cast<MO::DeviceType>(5);

    // The sum follows the record's order: two words for type and subtype, 2 single bytes for bus
    // and device, 16 bytes for four words of ids and classes, six empty strings at 4 bytes each,
    // 12 for speed and the two errors, 5 single bytes, and 4 for the empty volume name. That makes
    // 8 + 63 = 71 bytes.
    tWire const emptyBytes = wireCat(wireWords({0, 0}), tWire(2 + 16 + 6 * 4 + 12 + 5 + 4, 0));
    tWire const stickHead = wireCat(wireWords({1, 1}), {2, 3});
    // Same order as the empty record, with values filled in. The zero words on either side of
    // "/fs/usb0" are the strings left empty. After them come speed 2, error 6 and -5, then the
    // bytes for slot 1, upstream port 4, upstream device 5, write protection 1 and one field left
    // at 0.
    tWire const stickBytes =
        wireCat(wireCat(wireCat(wireCat(wireCat(stickHead, wireWords({0x0781, 0x5567, 8, 6})), text("Ab")),
                                wireCat(wireWords({0, 0}), text("/fs/usb0"))),
                        wireCat(wireWords({0, 0, 2, 6, 0xFFFFFFFBu}), {1, 4, 5, 1, 0})),
                text("MUSIC"));
    // Both columns are byte vectors, so a failure prints the two sequences. The order of the rows
    // matters, because the reading check below picks its input by index.
    struct
    {
        char const* what;
        tWire got, bytes;
    } const cases[] = {
        {"a record with every string empty", streamOf([&](IZyOStream& s) { MO::ZyWriteRemovableDeviceInfo(s, empty); }),
         emptyBytes},
        {"a record with three short strings",
         streamOf([&](IZyOStream& s) { MO::ZyWriteRemovableDeviceInfo(s, stick); }), stickBytes},
        {"an empty device list",
         streamOf([&](IZyOStream& s) { MO::ZyWriteRemovableDeviceList(s, MO::RemovableDeviceList()); }),
         wireWords({0})},
        {"a detection counter: the counter, then the type",
         streamOf([&](IZyOStream& s) { MO::ZyWriteDetectionCounterEntry(s, counter); }),
         {3, 2, 0, 0, 0}},
        {"eject result true: a word",
         payload(MO::UPD_ID_responseEjectDevice, [](CDSYSMountablesResponse& r) { r.mEjectDevice.EjectResult = true; }),
         wireWords({1})},
        {"device changed: one byte, then the record",
         payload(MO::UPD_ID_informDeviceChanged,
                 [&](CDSYSMountablesResponse& r)
                 {
                     r.mInformDeviceChanged.DeviceAdded = true;
                     r.mInformDeviceChanged.DeviceInfo = stick;
                 }),
         wireCat({1}, stickBytes)},
        {"an unknown device type travels unchanged",
         streamOf([&](IZyOStream& s) { MO::ZyWriteRemovableDeviceInfo(s, odd); }),
         wireCat(wireWords({5, 0}), tWire(emptyBytes.begin() + 8, emptyBytes.end()))},
    };
    // Guards the hand-written sum: a slip there would otherwise show up only as a confusing
    // mismatch in the rows built from it.
    EXPECT_EQ(71u, emptyBytes.size());
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.bytes, c.got) << c.what;
    }

    // Reading mirrors it: type 5 comes back as 5.
    CZyByteStream in;
    // Index 6 is the last row, the one with type 5. A row inserted before it would silently feed
    // another record to the reader.
    in.write(cases[6].bytes.data(), static_cast<unsigned>(cases[6].bytes.size()));
    MO::RemovableDeviceInfo back;
    MO::ZyReadRemovableDeviceInfo(in, back);
    EXPECT_EQ(5u, static_cast<tZyUInt32>(back.deviceType));
    // Compares the whole record, so a field read in the wrong order or width fails even if the
    // type came through.
    EXPECT_TRUE(back == odd);
}

TEST(MountablesNames, KnownValuesAndUnknown)
{
    // Each lookup is tried with a value it knows, and all but the power state also with one it
    // does not. Device type is tried beyond its names and at 0, and both must give "Unknown" and
    // not a null pointer.
    struct
    {
        char const* got;
        char const* want;
    } const cases[] = {
        {mountables::deviceTypeName(MO::SDC), "SDC"},
        {mountables::deviceTypeName(static_cast<MO::DeviceType>(5)), "Unknown"},
        {mountables::deviceTypeName(static_cast<MO::DeviceType>(0)), "Unknown"},
        {mountables::deviceSubTypeName(MO::OAP_SWITCH), "OAP_SWITCH"},
        {mountables::deviceSubTypeName(static_cast<MO::DeviceSubType>(14)), "Unknown"},
        {mountables::powerStateName(MO::PowerOff), "PowerOff"},
        {mountables::deviceErrorName(MO::DeviceOverHub), "DeviceOverHub"},
        {mountables::deviceErrorName(static_cast<MO::DeviceError>(9)), "Unknown"},
    };
    for (auto const& c : cases)
    {
        EXPECT_STREQ(c.want, c.got);
    }
}

namespace
{
typedef CZyComponentRegistry::CZyEntry Entry;
// These are the numbers startServiceThread must hand back. SetUp asserts them, so the server has
// to be started before the client.
unsigned short const SRV = 1, CLI = 2;
Entry const kEntries[] = {
    {"Mountables.DSYSMountables", CZyComponentAddress(SRV, 1), 1, false, false, 3, 2, true, true, false, false},
};
CZyComponentRegistry const kRegistry(kEntries, 1);
ZyApplication::SZyDSIConfig const kConfig = {nullptr, 0, nullptr, 0, 32767};

// The service side under test. The framework builds it through create() on the server thread, so
// the test has no pointer of its own and finds it through sInstance. Apart from followBackPath the
// requests do nothing, which leaves them unanswered until a test calls sendError.
class CStub : public CDSYSMountablesStub
{
public:
    CStub() { sInstance.store(this); }
    ~CStub() override { sInstance.store(nullptr); }
    void ejectDevice(CZyString const&) override {}
    void switchUSBPower(bool) override {}
    void getUSBPowerState() override {}
    void followBackPath(MO::PathList const&) override { log().add("stub:followBack"); }
    void getVolumeLabel(MO::PathList const&) override {}
    void remountPath(CZyString const&, bool) override {}
    // Opens the attribute's storage so that a test can change the list without the setter. Nothing
    // is sent until notifyAttribute is called.
    MO::RemovableDeviceList& list() { return mDeviceList; }
    // Atomic because the server thread writes it while the holder is built or destroyed. It is
    // null whenever no stub exists.
    static std::atomic<CStub*> sInstance;
};
std::atomic<CStub*> CStub::sInstance(nullptr);

class CHolder : public CZyComponent
{
public:
    CStub stub;
};
CZyComponent* create()
{
    return new CHolder;
}
// Slot 0 stays empty and slot 1 builds the holder, in step with component 1 in the address of the
// registry entry.
CZyComponentMux::tCreator const kServerCreators[] = {nullptr, &create};
CZyComponentMux::tCreator const kNoCreators[] = {nullptr};

// Turns each callback it cares about into one log line, with states and results as numbers. The
// tests wait for these lines and never look into the client from their own thread.
class CClient : public CDSYSMountablesClientBase
{
public:
    CClient() : CDSYSMountablesClientBase("Mountables") {}
    void componentConnected(CZyProxyBase&) override { log().add("cli:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void requestFollowBackPathFailed(ZyServices::ResultType r) override
    {
        log().add("cli:followBackFailed:" + std::to_string(r));
    }
    void responseInvalid(MO::UpdateIdEnum id) override { log().add("cli:invalid:" + hex(id)); }
    void onReadyUpdate(bool const& v, ZyServices::DataStateType const& s) override
    {
        log().add("cli:ready:" + std::to_string(v) + ":" + std::to_string(s));
    }
    void onDeviceListUpdate(MO::RemovableDeviceList const& v, ZyServices::DataStateType const& s) override
    {
        // Logs only the number of devices, so the tests tell lists apart by size.
        log().add("cli:list:" + std::to_string(v.size()) + ":" + std::to_string(s));
    }
    void responseFollowBackPath(MO::PathList const&, MO::PathList const&) override {}
};

class MountablesStubTest : public modeltest::ModelTest
{
protected:
    // The client is created on its own thread once both threads run. Waiting for the connection
    // and then clearing the log means that a test sees only the lines it caused.
    void SetUp() override
    {
        ModelTest::SetUp();
        modeltest::SServiceSetup const srv = {kServerCreators, 2, CZyComponentAddress::invalid, kRegistry, &kConfig};
        modeltest::SServiceSetup const cli = {kNoCreators, 1, CZyComponentAddress::invalid, kRegistry, &kConfig};
        ASSERT_EQ(SRV, startServiceThread("EvA", srv));
        ASSERT_EQ(CLI, startServiceThread("EvB", cli));
        runIn(CLI, [this] { mClient.reset(new CClient); });
        ASSERT_TRUE(log().waitFor("cli:connected"));
        log().clear();
    }

    // Reverse order of SetUp: the client goes first, on the thread that made it and while that
    // thread still runs. The server thread is joined last.
    void TearDown() override
    {
        runIn(CLI, [this] { mClient.reset(); });
        joinServiceThread(CLI);
        joinServiceThread(SRV);
        ModelTest::TearDown();
    }

    // Runs fn on the stub's own thread. The lambda holds fn by reference, which works because
    // runIn returns only after the lambda has run. If there is no stub, the assertion leaves the
    // lambda before fn is called.
    void onStub(std::function<void(CStub&)> fn)
    {
        runIn(SRV,
              [&]
              {
                  CStub* const stub = CStub::sInstance.load();
                  ASSERT_NE(nullptr, stub);
                  fn(*stub);
              });
    }

    // Lets messages already under way arrive. Each empty job waits for its turn on a thread, and
    // three rounds over both threads cover a message, its answer and what follows. A check that
    // something was not sent needs this, or a late line would go unnoticed.
    void flush()
    {
        for (int round = 0; round < 3; ++round)
        {
            runIn(SRV, [] {});
            runIn(CLI, [] {});
        }
    }

    std::unique_ptr<CClient> mClient;
};
} // namespace

// Sends an error for three kinds of update id and checks a different client callback for each. The
// two requests must be open and the list attribute subscribed before the first error is sent.
TEST_F(MountablesStubTest, SendErrorByKindOfId)
{
    runIn(CLI,
          [this]
          {
              MO::PathList paths;
              paths.push_back(CZyString("/fs/usb0"));
              EXPECT_GE(mClient->getProxy()->requestFollowBackPath(*mClient, paths), 0);
              EXPECT_GE(mClient->getProxy()->requestGetUSBPowerState(*mClient), 0);
              mClient->notifyOn(MO::UPD_ID_DeviceList, true);
          });
    // The error answers a waiting request, so the stub must have received it first.
    ASSERT_TRUE(log().waitFor("stub:followBack"));
    // A request id answers its response's listener with a request error.
    onStub([](CStub& s) { s.sendError(MO::UPD_ID_requestFollowBackPath); });
    ASSERT_TRUE(log().waitFor("cli:followBackFailed:" + std::to_string(ZyServices::RESULT_REQUEST_ERROR)));
    // A response id: that response is invalid.
    onStub([](CStub& s) { s.sendError(MO::UPD_ID_responseGetUSBPowerState); });
    ASSERT_TRUE(log().waitFor("cli:invalid:" + hex(MO::UPD_ID_responseGetUSBPowerState)));
    // An attribute id: invalid until it is notified again.
    onStub([](CStub& s) { s.setDeviceList(MO::RemovableDeviceList()); });
    // Brings the attribute to a known valid state. The next line to arrive then differs in its
    // state alone, with the size still 0.
    ASSERT_TRUE(log().waitFor("cli:list:0:" + std::to_string(ZyServices::DATA_STATE_VALID)));
    onStub([](CStub& s) { s.sendError(MO::UPD_ID_DeviceList); });
    ASSERT_TRUE(log().waitFor("cli:list:0:" + std::to_string(ZyServices::DATA_STATE_INVALID)));
    onStub(
        [](CStub& s)
        {
            // The list is changed behind the setter's back, so the notification alone has to send
            // the new size and make the state valid again.
            s.list().push_back(MO::RemovableDeviceInfo());
            s.notifyAttribute(MO::UPD_ID_DeviceList);
        });
    ASSERT_TRUE(log().waitFor("cli:list:1:" + std::to_string(ZyServices::DATA_STATE_VALID)));
}

TEST_F(MountablesStubTest, AnUnchangedValidValueSendsNothing)
{
    runIn(CLI, [this] { mClient->notifyOn(MO::UPD_ID_Ready, true); });
    // The subscription has to reach the stub before the first setReady, or that value might be
    // sent to nobody.
    flush();
    onStub([](CStub& s) { s.setReady(true); });
    onStub([](CStub& s) { s.setReady(true); });
    onStub([](CStub& s) { s.setReady(false); });
    // The false value is sent last, so once it is here a second true would have arrived before it.
    ASSERT_TRUE(log().waitFor("cli:ready:0:" + std::to_string(ZyServices::DATA_STATE_VALID)));
    flush();
    EXPECT_EQ(1u, log().with("cli:ready:1:" + std::to_string(ZyServices::DATA_STATE_VALID)).size());
}
