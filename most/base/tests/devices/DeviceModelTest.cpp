// The device model as a local client of the MOST server: requests from a
// tester on another client reach the device's functions, and every answer is
// the function's own send to the requester.
#include "DeviceTestSupport.hpp"

#include <most/ZyMOSTConfigManager.hpp>

#include <model/ZyComponent.hpp>

#include <gtest/gtest.h>

using namespace mostdevtest;

namespace
{
tZyUInt8 const FBLOCK = 0x52, INSTANCE = 0x01;
// The FBlock goes in the high byte and the instance in the low one, so the key is 0x5201, which
// the log prints as 52.01. CTester::send splits it again the same way.
tZyUInt16 const KEY = FBLOCK << 8 | INSTANCE;

// A property of two numbers (Get, Set, Status, Error) and a method of a
// stream and a u16 in, a u32 result out (StartResultAck, ErrorAck, ResultAck).
class CTestDevice : public CZyDeviceBase
{
public:
    // Bit n of a function's mask stands for operation n: 0x9003 has bits 0, 1, 12 and 15 set,
    // 0x2240 has bits 6, 9 and 13. Status and ResultAck therefore show up as C and D in the logged
    // answers. The ranges given here (state 0 to 2, at most 8 stream bytes) are what the refusal
    // tests run into.
    CTestDevice(IZyDeviceInfoConsumer* consumer, CZyMOSTClientImpl& client)
        : CZyDeviceBase(FBLOCK, INSTANCE, consumer, client),
          property(CZyMOSTConfigManager::getCurrent().getDefaultDevicePropertyConfig(), 0xA10, 0x9003),
          method(CZyMOSTConfigManager::getCurrent().getDefaultDeviceMethodConfig(), 0x3FE, 0x2240),
          state(CZyParaNumberInfo(0, 2)), flag(CZyParaNumberInfo(0, 1)), data(8), count(CZyParaNumberInfo::sUInt16),
          result(CZyParaNumberInfo::sUInt32)
    {
        property.addParameter(state);
        property.addParameter(flag);
        result.setDirection(CZyParameterBase::DIR_OUT);
        data.setDirection(CZyParameterBase::DIR_IN);
        count.setDirection(CZyParameterBase::DIR_IN);
        // The order of these calls fixes the parameter indexes the session tests use: 0 for the
        // result, 1 for the stream, 2 for the count. The result comes first but is an output, so a
        // start request carries just the stream and the count after its handle.
        method.addParameter(result);
        method.addParameter(data);
        method.addParameter(count);
        addFunction(property);
        addFunction(method);
    }

    CZyFunctionPropUnclassified property;
    CZyFunctionMethodUnclassified method;
    CZyParaNumber state;
    CZyParaNumber flag;
    CZyParaStream data;
    CZyParaNumber count;
    CZyParaNumber result;
};

// The exclusive logical device with one property of two u8.
class CTestLogDev : public CZyLogDevBase
{
public:
    // The mask 0x9002 lacks bit 0, so unlike the device's property this one takes no Set.
    CTestLogDev(IZyLogDevInfoConsumer* consumer, CZyMOSTClientImpl& client)
        : CZyLogDevBase(0xFFFF, consumer, client),
          limits(CZyMOSTConfigManager::getCurrent().getDefaultPropertyConfig(), 0x3FD, 0x9002),
          a(CZyParaNumberInfo::sUInt8), b(CZyParaNumberInfo::sUInt8)
    {
        limits.addParameter(a);
        limits.addParameter(b);
        addFunction(limits);
    }

    CZyLogFuncPropUnclassified limits;
    CZyParaNumber a;
    CZyParaNumber b;
};

class DeviceModelTest : public DeviceTest
{
protected:
    // A device whose consumer answers a Get and an auto status with Status.
    CTestDevice& makeDevice()
    {
        // The device is built and given its values in the server's thread. The raw pointer serves
        // just to carry it out of the lambda; addDevice takes over ownership, and the returned
        // reference is for use inside onServer.
        CTestDevice* made = nullptr;
        CZyMOSTClientImpl& c = client();
        onServer(
            [&]
            {
                made = new CTestDevice(&mConsumer, c);
                made->state.setValue(2);
                made->flag.setValue(1);
            });
        // The handler is in place before the device is added, so no request can find the consumer
        // without it. Other reasons, such as a Set or a method start, are logged and left
        // unanswered.
        mConsumer.handler = [](CZyDeviceInfoEvent const& e)
        {
            if (e.reason == KIND_GET || e.reason == KIND_AUTOSTATUS)
            {
                // The function sends to its current routing address, so the requester has to be
                // set before each send.
                e.function->setRoutingAddress(e.requester);
                e.function->send(ZyMOSTOp::STATUS);
            }
        };
        addDevice(std::unique_ptr<CZyDeviceBase>(made));
        return *made;
    }
    std::string own() { return hex4(client().getClientAddress()); }

    // The fixture's members outlive TearDown, so the consumer is still there while the adapter is
    // taken down.
    CTestConsumer mConsumer{"dev"};
};
} // namespace

TEST_F(DeviceModelTest, APropertyGetIsAnsweredStatusAndAnOperationOutsideTheMaskError04)
{
    makeDevice();
    CTester& t = tester("t");
    tZyUInt16 const at = client().getClientAddress();
    // The values from makeDevice, state 2 and flag 1, come back as one byte each: [0201].
    onTesters([&] { t.send(at, KEY, 0xA10, ZyMOSTOp::GET, {}); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ")) << deviceLog().text();
    EXPECT_EQ(1u, deviceLog().with("dev:1 A10 " + hex4(t.address)).size());

    // SetGet (2) lies outside 0x9003; unknown functions get 0x03.
    onTesters([&] { t.send(at, KEY, 0xA10, ZyMOSTOp::SETGET, {1, 0}); });
    onTesters([&] { t.send(at, KEY, 0xA77, ZyMOSTOp::GET, {}); });
    // The count covers the whole log: the Status from before plus the two errors. [0402] is error
    // 04 followed by the refused operation 2, while the unknown function gets a bare [03].
    ASSERT_TRUE(deviceLog().waitFor("t:msg ", 3)) << deviceLog().text();
    std::string const from = own() + ">" + hex4(t.address);
    EXPECT_EQ(
        std::vector<std::string>({"t:msg " + from + " 52.01.A10.C [0201]", "t:msg " + from + " 52.01.A10.F [0402]",
                                  "t:msg " + from + " 52.01.A77.F [03]"}),
        deviceLog().with("t:msg "));
    // One line in total means that both refused requests were turned down before they reached the
    // consumer.
    EXPECT_EQ(1u, deviceLog().with("dev:").size());
}

TEST_F(DeviceModelTest, ASetIsCheckedAgainstTheRangesAndAChangeNotifiesOnlyTheNotifiedRequester)
{
    CTestDevice& d = makeDevice();
    CTester& t1 = tester("t1");
    CTester& t2 = tester("t2");
    tZyUInt16 const at = client().getClientAddress();
    onServer([&] { d.property.setObserved(true); });
    // Notification Set of 0xA10 for t1: its first Status comes at once.
    std::vector<tZyUInt8> const notify = {1, static_cast<tZyUInt8>(t1.address >> 8), static_cast<tZyUInt8>(t1.address),
                                          0x0A, 0x10};
    // The payload names the address to notify and the function, each high byte first, so 0xA10
    // travels as 0A 10. The consumer sees the first Status as reason 16 with t1 as requester, and
    // its handler sends it.
    onTesters([&] { t1.send(at, KEY, 0x001, ZyMOSTOp::SET, notify); });
    ASSERT_TRUE(deviceLog().waitFor("t1:msg ")) << deviceLog().text();
    EXPECT_EQ(1u, deviceLog().with("dev:16 A10 " + hex4(t1.address)).size());

    // A Set by t2 out of range changes nothing; within range, t1 hears the change.
    onTesters([&] { t2.send(at, KEY, 0xA10, ZyMOSTOp::SET, {3, 0}); });
    // State ends at 2, so 3 is refused with [0601]: error 06, then 01 for the first parameter.
    // Waiting for this answer before the next Set keeps the two cases apart.
    ASSERT_TRUE(deviceLog().waitFor("t2:msg ")) << deviceLog().text();
    onTesters([&] { t2.send(at, KEY, 0xA10, ZyMOSTOp::SET, {1, 0}); });
    ASSERT_TRUE(deviceLog().waitFor("t1:msg ", 2)) << deviceLog().text();
    // The same value again sends nothing.
    onServer(
        [&]
        {
            // State is already 1 from the Set by t2. If this call did send, the third message to
            // t1 would be [0100] instead of the [0000] expected below.
            d.state.setValue(1);
            d.property.processNotification();
        });
    onServer(
        [&]
        {
            d.state.setValue(0);
            d.property.processNotification();
        });
    ASSERT_TRUE(deviceLog().waitFor("t1:msg ", 3)) << deviceLog().text();
    // Gives a surplus message time to arrive, since the exact lists below also check that nothing
    // more was sent.
    settle();
    std::string const to1 = own() + ">" + hex4(t1.address);
    EXPECT_EQ(
        std::vector<std::string>({"t1:msg " + to1 + " 52.01.A10.C [0201]", "t1:msg " + to1 + " 52.01.A10.C [0100]",
                                  "t1:msg " + to1 + " 52.01.A10.C [0000]"}),
        deviceLog().with("t1:msg "));
    // The accepted Set brings t2 no answer; the refused one is its single message.
    EXPECT_EQ(std::vector<std::string>({"t2:msg " + own() + ">" + hex4(t2.address) + " 52.01.A10.F [0601]"}),
              deviceLog().with("t2:msg "));
    // Reason 0 is the Set. Of the two, just the one within range reached the consumer.
    EXPECT_EQ(1u, deviceLog().with("dev:0 A10 ").size());
}

TEST_F(DeviceModelTest, AMethodSessionEndsWithItsResultOrByAbortWithItsParametersInvalid)
{
    CTestDevice& d = makeDevice();
    CTester& t = tester("t");
    tZyUInt16 const at = client().getClientAddress();
    // Handle 7, stream "abc" with its length, count 5.
    onTesters([&] { t.send(at, KEY, 0x3FE, ZyMOSTOp::STARTRESULTACK, {0, 7, 0, 3, 'a', 'b', 'c', 0, 5}); });
    // Nobody answers reason 9, so the session stays open until the test ends it itself.
    ASSERT_TRUE(deviceLog().waitFor("dev:9 3FE ")) << deviceLog().text();
    onServer(
        [&]
        {
            // A session is known by requester address and handle together, so two clients may use
            // the same handle.
            tZyUInt64 const session = CZyFunctionMethod::sessionId(t.address, 7);
            // A missing session leaves the lambda here, before its parameters are touched.
            ASSERT_NE(nullptr, d.method.getSession(t.address, 7));
            EXPECT_EQ(std::vector<tZyUInt8>({'a', 'b', 'c'}), d.method.getSessionStream(session, 1).getData());
            EXPECT_EQ(5u, static_cast<CZyParaNumber*>(d.method.getSessionParameter(session, 2))->getValue());
            static_cast<CZyParaNumber*>(d.method.getSessionParameter(session, 0))->setValue(0x01020304);
            d.method.setRoutingAddress(t.address);
            // Sending ResultAck also closes the session. The message is the handle 0007 followed
            // by the result's four bytes, high byte first: [000701020304].
            d.method.send(ZyMOSTOp::RESULTACK, session);
            EXPECT_EQ(nullptr, d.method.getSession(t.address, 7));
        });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ")) << deviceLog().text();
    EXPECT_EQ(std::vector<std::string>({"t:msg " + own() + ">" + hex4(t.address) + " 52.01.3FE.D [000701020304]"}),
              deviceLog().with("t:msg "));

    onTesters([&] { t.send(at, KEY, 0x3FE, ZyMOSTOp::STARTRESULTACK, {0, 8, 0, 1, 'x', 0, 1}); });
    ASSERT_TRUE(deviceLog().waitFor("dev:9 3FE ", 2)) << deviceLog().text();
    onServer(
        [&]
        {
            tZyUInt64 const session = CZyFunctionMethod::sessionId(t.address, 8);
            EXPECT_TRUE(d.method.getSessionStream(session, 1).isValid());
            // An abort drops the session and marks its parameters invalid, but sends nothing to
            // the requester. That is why the message count after settle() is still 1.
            d.method.abortSession(session);
            EXPECT_EQ(nullptr, d.method.getSession(t.address, 8));
            EXPECT_FALSE(d.method.getSessionStream(session, 1).isValid());
            EXPECT_EQ(0u, d.method.getSessionCount());
        });
    settle();
    EXPECT_EQ(1u, deviceLog().with("t:msg ").size());

    // Unanswered sessions are bounded: the one beyond the cap is busy.
    onTesters(
        [&]
        {
            // The loop runs one step past the cap on purpose. Each start has handle 01 h, an empty
            // stream and the count 1, and none is answered, so all of them compete for a place.
            for (tZyUInt8 h = 0; h <= CZyFunctionMethod::MAX_SESSIONS; ++h)
            {
                t.send(at, KEY, 0x3FE, ZyMOSTOp::STARTRESULTACK, {1, h, 0, 0, 0, 1});
            }
        });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ", 2)) << deviceLog().text();
    settle();
    // The first entry is still the result for handle 7, so the comparison starts at the second.
    // [014040] is handle 0x0140 and error 40: the last start, h = 64, is refused and the 64 before
    // it keep their sessions.
    std::vector<std::string> const answers = deviceLog().with("t:msg ");
    EXPECT_EQ(std::vector<std::string>({"t:msg " + own() + ">" + hex4(t.address) + " 52.01.3FE.9 [014040]"}),
              std::vector<std::string>(answers.begin() + 1, answers.end()));
    onServer([&] { EXPECT_EQ(CZyFunctionMethod::MAX_SESSIONS, d.method.getSessionCount()); });
}

TEST_F(DeviceModelTest, AStreamBeyondThePayloadOrItsDeclaredSizeIsRefusedWithInvalidLength)
{
    CTestDevice& d = makeDevice();
    CTester& t = tester("t");
    tZyUInt16 const at = client().getClientAddress();
    struct SCase
    {
        std::vector<tZyUInt8> payload;
        char const* answer;
    };
    // A payload is a two-byte handle, a two-byte stream length, the stream, then the two-byte
    // count. The answer repeats the handle 0009, then gives error 05 and the place of the failure:
    // 01 for the stream, 02 for the count. The second case is complete in itself, so just the
    // limit of 8 bytes refuses it.
    SCase const cases[] = {
        {{0, 9, 0, 0x10, 'a'}, "[00090501]"},                          // length 16 in a payload of 1
        {{0, 9, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}, "[00090501]"}, // 9 bytes, declared 8
        {{0, 9, 0, 2, 'a', 'b', 0}, "[00090502]"},                     // the count short by a byte
        {{0}, "[0501]"},                                               // no handle: plain Error
    };
    for (SCase const& c : cases)
    {
        onTesters([&] { t.send(at, KEY, 0x3FE, ZyMOSTOp::STARTRESULTACK, c.payload); });
    }
    ASSERT_TRUE(deviceLog().waitFor("t:msg ", 4)) << deviceLog().text();
    std::vector<std::string> const got = deviceLog().with("t:msg ");
    for (std::size_t i = 0; i < 4; ++i)
    {
        // With one byte there is no full handle to repeat, so the last case gets operation F
        // (Error) where the others get 9 (ErrorAck).
        std::string const op = i == 3 ? "F " : "9 ";
        EXPECT_EQ("t:msg " + own() + ">" + hex4(t.address) + " 52.01.3FE." + op + cases[i].answer, got[i]);
    }
    // A start that can't be parsed neither reaches the consumer nor leaves a session that would
    // count towards the cap.
    EXPECT_TRUE(deviceLog().with("dev:9 ").empty());
    onServer([&] { EXPECT_EQ(0u, d.method.getSessionCount()); });
}

TEST_F(DeviceModelTest, ADeviceIsActiveWhileTheNetworkIsOnAndItsRegistrationVisible)
{
    CTestDevice& d = makeDevice();
    CZyMOSTClientImpl& c = client();
    // Registered, network off: inactive.
    onServer([&] { EXPECT_EQ(CZyDeviceBase::STATE_INACTIVE, d.getState()); });
    EXPECT_TRUE(deviceLog().with("dev:12").empty());
    onServer([&] { adapter().setNetworkOn(true); });
    // Reason 12 reports the device active, 13 inactive and 32 the clean-up. Both conditions must
    // hold for 12, and losing either one gives 13.
    ASSERT_TRUE(deviceLog().waitFor("dev:12 "));
    onServer([&] { EXPECT_EQ(CZyDeviceBase::STATE_ACTIVE, d.getState()); });

    // The registration goes and comes back.
    onServer([&] { c.unregisterDevice(KEY); });
    ASSERT_TRUE(deviceLog().waitFor("dev:13 ")) << deviceLog().text();
    onServer([&] { c.registerDevice(KEY); });
    ASSERT_TRUE(deviceLog().waitFor("dev:12 ", 2)) << deviceLog().text();

    // Network off: inactive, then the clean-up, with sessions and values reset.
    onServer([&] { d.state.setValue(1); });
    onServer([&] { adapter().setNetworkOn(false); });
    ASSERT_TRUE(deviceLog().waitFor("dev:32 "));
    // State was made valid just before the network went off, so this shows that the clean-up
    // itself cleared it.
    onServer([&] { EXPECT_FALSE(d.state.isValid()); });
    std::vector<std::string> lines;
    for (std::string const& l : deviceLog().with("dev:"))
    {
        // Keeps the text up to the first blank, so "dev:12 000 0000" becomes "dev:12" and the list
        // shows just the order of the reasons.
        lines.push_back(l.substr(0, l.find(' ')));
    }
    EXPECT_EQ(std::vector<std::string>({"dev:12", "dev:13", "dev:12", "dev:13", "dev:32"}), lines);
}

TEST_F(DeviceModelTest, AMessageForAKeyWithoutADeviceReachesTheExclusiveLogicalDevice)
{
    makeDevice();
    CTester& t = tester("t");
    CZyMOSTClientImpl& c = client();
    CTestConsumer logConsumer("log");
    logConsumer.handler = [](CZyDeviceInfoEvent const& e)
    {
        e.function->setRoutingAddress(e.requester);
        e.function->send(ZyMOSTOp::STATUS);
    };
    onServer(
        [&]
        {
            std::unique_ptr<CTestLogDev> logDev(new CTestLogDev(&logConsumer, c));
            logDev->a.setValue(0x12);
            logDev->b.setValue(0x34);
            // The administration takes ownership. There is one exclusive place, so the second
            // attempt must fail while the first device holds it.
            EXPECT_TRUE(c.getLogDevAdmin().addExclusiveLogDev(0xFFFF, std::move(logDev)));
            EXPECT_FALSE(c.getLogDevAdmin().addExclusiveLogDev(
                0xFFFF, std::unique_ptr<CZyLogDevBase>(new CZyLogDevBase(0xFFFF, nullptr, c))));
        });
    tZyUInt16 const at = c.getClientAddress();
    // Key 0x7701 is FBlock 0x77, instance 1, for which no device was added.
    onTesters([&] { t.send(at, 0x7701, 0x3FD, ZyMOSTOp::GET, {}); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ")) << deviceLog().text();
    // Answered as the FBlock instance asked for.
    EXPECT_EQ(std::vector<std::string>({"t:msg " + own() + ">" + hex4(t.address) + " 77.01.3FD.C [1234]"}),
              deviceLog().with("t:msg "));
    EXPECT_EQ(1u, deviceLog().with("log:1 3FD ").size());
    EXPECT_TRUE(deviceLog().with("dev:").empty());
    // The logical device points to logConsumer, a local of this test, so it has to go before the
    // test returns.
    onServer([&] { c.getLogDevAdmin().removeExclusiveLogDev(); });
}

TEST_F(DeviceModelTest, DevicesStayWithTheOwnServerWhenTheirRoleIsMappedAway)
{
    // As in the MOST program: "MOSTSubSystem" goes to the other processor's server.
    CZyComponentInfo info("MOSTSubSystem");
    info.addComponentMapping("MOSTSubSystem", "MOSTSubSystemServer");
    CZyComponentInfo::tInfoMap map;
    CZyComponentInfo::tInfoMap const* const saved = CZyComponentInfo::spMap;
    onServer(
        [&]
        {
            // The map applies to the server thread's component. The check below makes sure the
            // mapping is really in force, as the test would otherwise prove nothing.
            map.insert(CZyComponent::getCurrentComponentReference(), &info);
            CZyComponentInfo::spMap = &map;
            EXPECT_STREQ("MOSTSubSystemServer",
                         CZyComponentInfo::getCurrent()->getMappedComponentName("MOSTSubSystem"));
        });
    makeDevice();
    // The mapping has to cover the device's registration inside makeDevice. It is put back here
    // because map and info are locals that end with the test.
    onServer([&] { CZyComponentInfo::spMap = saved; });
    CTester& t = tester("t");
    tZyUInt16 const at = client().getClientAddress();
    onTesters([&] { t.send(at, KEY, 0xA10, ZyMOSTOp::GET, {}); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ")) << deviceLog().text();
    EXPECT_EQ(std::vector<std::string>({"t:msg " + own() + ">" + hex4(t.address) + " 52.01.A10.C [0201]"}),
              deviceLog().with("t:msg "));
}
