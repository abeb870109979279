// The device scanner in a framework thread with a real name registry and
// its real timers: the test raises the NAL's events and hands in the nodes'
// FBlockIDs answers and transmission statuses as the dispatcher does; the
// owner keeps what the scanner sends to the ring.
#include <most_netmgmt/GDeviceScanner.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_registry/GMOSTNameRegistryImpl.hpp>
#include <most_registry/IGRegistryOwner.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>

#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyComponentReference.hpp>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using DSYSMOSTTypes::MessageType;

namespace
{
class CScanConfig : public CGMostSubsystemConfig
{
public:
    bool isScannerIgnoreFlag() const override { return pos19; }
    tZyUInt32 getScannerValue22() const override { return pos22; }
    bool isMOSTConfigModeExtended() const override { return extended; }
    bool pos19 = false;
    tZyUInt32 pos22 = 0;
    bool extended = true;
};

class CScanOwner : public IGDeviceScannerOwner
{
public:
    void sendToNetwork(MessageType const& message) override
    {
        char line[64];
        snprintf(line, sizeof line, "%04X %02X.%02X.%03X.%X ", message.targetAddress, message.fblockID,
                 message.instanceID, message.functionID, message.opType);
        std::string text = line;
        for (unsigned i = 0; i < message.payload.getSize(); ++i)
        {
            snprintf(line, sizeof line, "%02X", message.payload.getData()[i]);
            text += line;
        }
        std::lock_guard<std::mutex> lock(mLock);
        mSent.push_back(text);
    }
    tZyUInt32 getCapability(tZyUInt32 number, tZyUInt32) override { return number == 6 ? capability6 : 0; }
    tZyUInt16 getOwnDeviceAddress() const override { return 0x0100; }

    std::vector<std::string> sent()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mSent;
    }
    // Waits for the line; the lines before it are taken with it (into skipped).
    bool take(std::string const& line, std::vector<std::string>* skipped = nullptr)
    {
        return fwtest::waitUntil(
            [&]
            {
                std::lock_guard<std::mutex> lock(mLock);
                for (size_t i = 0; i < mSent.size(); ++i)
                {
                    if (mSent[i] == line)
                    {
                        if (skipped != nullptr)
                        {
                            skipped->assign(mSent.begin(), mSent.begin() + static_cast<long>(i));
                        }
                        mSent.erase(mSent.begin(), mSent.begin() + static_cast<long>(i) + 1);
                        return true;
                    }
                }
                return false;
            });
    }
    tZyUInt32 capability6 = 0;

private:
    std::mutex mLock;
    std::vector<std::string> mSent;
};

class DeviceScanner : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        bringUp(defaultRows());
        mThread = startEventThread("EvA");
        ASSERT_NE(32767, mThread);
    }
    void start()
    {
        in(
            [&]
            {
                CZyComponentReferenceSingleton::setComponentReference((1u << 16) | mThread);
                mRegistry.reset(new CGMOSTNameRegistryImpl(mRegistryOwner, mConfig));
                // The ring's subnet, as the sub-system base registers it.
                mRegistry->requestRegisterSubnet(0, INT_MAX);
                mScanner.reset(new CGDeviceScanner(mOwner, mConfig, *mRegistry, nullptr));
            });
    }
    void TearDown() override
    {
        if (mScanner)
        {
            in(
                [&]
                {
                    mScanner.reset();
                    mRegistry.reset();
                });
        }
        fwtest::FrameworkTest::TearDown();
    }
    void in(std::function<void()> fn) { runIn(mThread, fn); }
    void nal(tZyUInt32 type, std::vector<tZyUInt8> const& data)
    {
        in(
            [&]
            {
                CGNalEventData e;
                e.setType(type);
                e.setData(CZyByteStream(data.data(), static_cast<unsigned>(data.size())));
                mScanner->processNalEvent(e);
            });
    }
    // expected: the scanner's state right after it, when given.
    void netBlock(tZyUInt16 source, tZyUInt8 position, tZyUInt8 op, std::vector<tZyUInt8> const& payload,
                  tZyUInt32 rxInfo = 0, int expected = -1)
    {
        MessageType m;
        m.sourceAddress = source;
        m.targetAddress = 0x0100;
        m.fblockID = 0x01;
        m.instanceID = position;
        m.functionID = 0x000;
        m.opType = op;
        if (rxInfo != 0)
        {
            m.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO, rxInfo);
        }
        m.payload.copyTo(payload.data(), static_cast<unsigned>(payload.size()), 0);
        in(
            [&]
            {
                mScanner->onNetBlockMsg(m);
                if (expected >= 0)
                {
                    EXPECT_EQ(expected, mScanner->getState());
                }
            });
    }
    // The node at the position gets the request (status 4) and answers.
    void answer(tZyUInt8 position, tZyUInt16 source, std::vector<tZyUInt8> const& keys)
    {
        netBlock(0, position, 0x1, {}, 4);
        netBlock(source, position, 0xC, keys);
    }
    static std::string get(tZyUInt8 position)
    {
        char b[32];
        snprintf(b, sizeof b, "04%02X 01.%02X.000.1 ", position, position);
        return b;
    }
    // A ring of nodes: network on and the node-count change after it.
    void ring(tZyUInt8 nodes)
    {
        nal(GNalTypes::EVENT_NetOn, {nodes, 0, 60});
        nal(GNalTypes::EVENT_MprChanged, {nodes, 0});
        for (tZyUInt8 p = 1; p < nodes; ++p)
        {
            ASSERT_TRUE(mOwner.take(get(p))) << int(p);
        }
    }
    // Three nodes scanned: 0x0101 with 0x5201, 0x0102 with 0x3101, then OK.
    void scannedThree()
    {
        ring(3);
        answer(1, 0x0101, {0x52, 0x01});
        answer(2, 0x0102, {0x31, 0x01});
        ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 01"));
    }
    int state()
    {
        int s = -1;
        in([&] { s = mScanner->getState(); });
        return s;
    }
    bool registered(tZyUInt16 device, tZyUInt16 key)
    {
        bool found = false;
        in(
            [&]
            {
                CGFBlockEntryTable const& t = mRegistry->getFullRegistry();
                for (int i = 0; i < t.size(); ++i)
                {
                    found = found || (t.get(i).deviceAddress == device && t.get(i).fblockKey == key);
                }
            });
        return found;
    }

    unsigned short mThread = 32767;
    CScanConfig mConfig;
    IGRegistryOwner mRegistryOwner;
    CScanOwner mOwner;
    std::unique_ptr<CGMOSTNameRegistryImpl> mRegistry;
    std::unique_ptr<CGDeviceScanner> mScanner;
};

TEST_F(DeviceScanner, ASingleNodeRingIsOkAtOnceWithNoRequest)
{
    start();
    nal(GNalTypes::EVENT_NetOn, {1, 0, 60});
    nal(GNalTypes::EVENT_MprChanged, {1, 0});
    ASSERT_TRUE(mOwner.take("0000 02.00.A00.C 01"));
    EXPECT_TRUE(mOwner.sent().empty());
    EXPECT_EQ(CGDeviceScanner::STATE_COMPLETELY_VALIDATED, state());
}

TEST_F(DeviceScanner, AnswersBecomeTheCentralRegistryAndChangesAreAnnounced)
{
    start();
    scannedThree();
    EXPECT_TRUE(registered(0x0101, 0x5201));
    EXPECT_TRUE(registered(0x0102, 0x3101));
    in([&] { EXPECT_TRUE(mScanner->isConfigurationValid()); });
    // A new FBlock on 0x0101: NewExt with its device; a withdrawn one: Invalid.
    in([&] { mScanner->restartDeviceTimer(0x0101); });
    ASSERT_TRUE(mOwner.take(get(1)));
    answer(1, 0x0101, {0x52, 0x01, 0x22, 0x01});
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 0401012201"));
    in([&] { mScanner->restartDeviceTimer(0x0101); });
    ASSERT_TRUE(mOwner.take(get(1)));
    answer(1, 0x0101, {0x22, 0x01});
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 025201"));
    EXPECT_FALSE(registered(0x0101, 0x5201));
    // NetOn while on: only the boundary; one without it keeps the old one.
    nal(GNalTypes::EVENT_NetOn, {3, 0, 40});
    nal(GNalTypes::EVENT_NetOn, {3, 0});
    in([&] { EXPECT_EQ(40, mScanner->getBoundary()); });
    EXPECT_EQ(CGDeviceScanner::STATE_COMPLETELY_VALIDATED, state());
}

// New and NewExt go in parts of the maximum payload: 9 bytes hold 4 New
// entries (variant 0) or 2 NewExt ones, 45 bytes 11 NewExt ones.
TEST_F(DeviceScanner, NewInPartsOfNineBytesInVariantZero)
{
    mConfig.extended = false;
    mOwner.capability6 = 1; // counts in variant 1 only
    start();
    scannedThree();
    in([&] { EXPECT_EQ(9, mScanner->getMaxPayload()); });
    in([&] { mScanner->restartDeviceTimer(0x0101); });
    ASSERT_TRUE(mOwner.take(get(1)));
    answer(1, 0x0101, {0x52, 0x01, 0x10, 0x01, 0x10, 0x02, 0x10, 0x03, 0x10, 0x04, 0x10, 0x05});
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 031001100210031004"));
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 031005"));
}

TEST_F(DeviceScanner, NewExtPartsOfNineAndFortyFiveBytes)
{
    for (tZyUInt32 capability : {0u, 1u})
    {
        SCOPED_TRACE(capability);
        mOwner.capability6 = capability;
        start();
        scannedThree();
        std::vector<tZyUInt8> keys = {0x52, 0x01};
        std::string all;
        for (tZyUInt8 i = 1; i <= 12; ++i)
        {
            keys.push_back(0x10);
            keys.push_back(i);
            char b[16];
            snprintf(b, sizeof b, "010110%02X", i);
            all += b;
        }
        in([&] { mScanner->restartDeviceTimer(0x0101); });
        ASSERT_TRUE(mOwner.take(get(1)));
        answer(1, 0x0101, keys);
        size_t const perPart = capability != 0 ? 11 : 2;
        for (size_t at = 0; at < all.size(); at += perPart * 8)
        {
            ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 04" + all.substr(at, perPart * 8))) << at;
        }
        in(
            [&]
            {
                mScanner.reset();
                mRegistry.reset();
            });
    }
}

TEST_F(DeviceScanner, AnErrorWithCodeSevenNeverDeregisters)
{
    start();
    scannedThree();
    in([&] { mScanner->restartDeviceTimer(0x0102); });
    ASSERT_TRUE(mOwner.take(get(2)));
    netBlock(0x0102, 2, 0xF, {0x07, 0x00, 0x00});
    EXPECT_TRUE(registered(0x0102, 0x3101));
    netBlock(0x0102, 2, 0xF, {0x01});
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 023101"));
    EXPECT_FALSE(registered(0x0102, 0x3101));
}

TEST_F(DeviceScanner, AnOddLengthAnswerIsAnEmptyList)
{
    start();
    ring(3);
    answer(1, 0x0101, {0x52, 0x01, 0x22});
    answer(2, 0x0102, {0x31, 0x01});
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 01"));
    EXPECT_FALSE(registered(0x0101, 0x5201));
    EXPECT_TRUE(registered(0x0102, 0x3101));
}

// An answer from position 5 of a ring of 4 is only traced, unless position
// 22 makes it a conflict.
TEST_F(DeviceScanner, AnImpossiblePositionIsAConflictOnlyWithPosition22)
{
    for (tZyUInt32 pos22 : {0u, 1u})
    {
        SCOPED_TRACE(pos22);
        mConfig.pos22 = pos22;
        start();
        ring(4);
        netBlock(0x0105, 5, 0xC, {0x52, 0x01}, 0,
                 pos22 != 0 ? CGDeviceScanner::STATE_CONFLICT : CGDeviceScanner::STATE_ON);
        if (pos22 != 0)
        {
            ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 00"));
        }
        in(
            [&]
            {
                mScanner.reset();
                mRegistry.reset();
            });
    }
}

// Two positions with one address: NotOK and a new scan each time; after
// three the address is ignored and the scan completes without it.
TEST_F(DeviceScanner, ADuplicateAddressIsIgnoredAfterThreeConflicts)
{
    start();
    ring(3);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        answer(1, 0x0111, {0x52, 0x01});
        answer(2, 0x0111, {0x31, 0x01});
        ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 00"));
        if (round < 2)
        {
            ASSERT_TRUE(mOwner.take(get(2)));
        }
    }
    in([&] { EXPECT_TRUE(mScanner->isDeviceIgnored(0x0111)); });
    // Both positions reached the limit: no request, and the scan completes.
    std::vector<std::string> before;
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 01", &before));
    EXPECT_TRUE(before.empty()) << before[0];
}

TEST_F(DeviceScanner, AChangedAddressWaitsThenNotOkThenScansAgain)
{
    start();
    scannedThree();
    in([&] { mScanner->restartDeviceTimer(0x0101); });
    ASSERT_TRUE(mOwner.take(get(1)));
    netBlock(0, 1, 0x1, {}, 4);
    netBlock(0x0121, 1, 0xC, {0x52, 0x01}, 0, CGDeviceScanner::STATE_WAITFORCONFLICT);
    ASSERT_TRUE(mOwner.take("03C8 02.00.A00.C 00"));
    ASSERT_TRUE(mOwner.take(get(1)));
    ASSERT_TRUE(mOwner.take(get(2)));
}

TEST_F(DeviceScanner, AnEmptyListAfterOwnConfigInvalidStartsAFullScan)
{
    mConfig.pos19 = true;
    start();
    scannedThree();
    in([&] { mScanner->restartDeviceTimer(0x0101); });
    ASSERT_TRUE(mOwner.take(get(1)));
    answer(1, 0x0101, {});
    // After the rescan delay every position is asked again.
    ASSERT_TRUE(mOwner.take(get(1)));
    ASSERT_TRUE(mOwner.take(get(2)));
}
} // namespace
