// The device scanner in a framework thread with a real name registry and
// its real timers: the test raises the NAL's events and hands in the nodes'
// FBlockIDs answers and transmission statuses as the dispatcher does; the
// owner keeps what the scanner sends to the ring.
#pragma once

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

namespace
{
// Each override reads a plain public field, so a test picks the scanner's options by assignment;
// by default only the extended mode is on.
class CScanConfig : public CGMostSubsystemConfig
{
public:
    bool isScannerOption() const override { return monitor; }
    bool isScannerIgnoreFlag() const override { return pos19; }
    tZyUInt32 getScannerValue22() const override { return pos22; }
    bool isMOSTConfigModeExtended() const override { return extended; }
    bool monitor = false;
    bool pos19 = false;
    tZyUInt32 pos22 = 0;
    bool extended = true;
};

// Plays the scanner's surroundings: messages become text lines in mSent. The scanner's thread
// appends while the test's thread looks, so every access to the list holds mLock; the plain public
// fields have no lock.
class CScanOwner : public IGDeviceScannerOwner
{
public:
    // One line per message: target, FBlock, instance, function and operation in hex, a blank, then
    // the payload bytes run together. Target 0x03C8, FBlock 0x02, instance 0, function 0xA00,
    // operation 0xC and payload byte 1 give "03C8 02.00.A00.C 01". The blank is there even without
    // a payload, so such a line ends in it.
    void sendToNetwork(DSYSMOSTTypes::MessageType const& message) override
    {
        char line[64];
        snprintf(line, sizeof line, "%04X %02X.%02X.%03X.%X ", message.targetAddress, message.fblockID,
                 message.instanceID, message.functionID, message.opType);
        // The head is copied out first because the loop reuses the buffer for each byte; the
        // payload may therefore be longer than the buffer.
        std::string text = line;
        for (unsigned i = 0; i < message.payload.getSize(); ++i)
        {
            snprintf(line, sizeof line, "%02X", message.payload.getData()[i]);
            text += line;
        }
        std::lock_guard<std::mutex> lock(mLock);
        mSent.push_back(text);
    }
    // Only capability 6 can be set by a test; any other number yields 0, and the second argument
    // plays no part.
    tZyUInt32 getCapability(tZyUInt32 number, tZyUInt32) override { return number == 6 ? capability6 : 0; }
    tZyUInt16 getOwnDeviceAddress() const override { return 0x0100; }
    tZyUInt8 getMOSTCommunicationState() const override { return commState; }
    IGErrorStorageTrigger* getErrorStorageTrigger() override { return errorStorage; }

    std::vector<std::string> sent()
    {
        // A copy, so the lines stay in place for a later take.
        std::lock_guard<std::mutex> lock(mLock);
        return mSent;
    }
    // Waits for the line; the lines before it are taken with it (into skipped).
    bool take(std::string const& line, std::vector<std::string>* skipped = nullptr)
    {
        // The lock is held for one look at a time, so the scanner can append between looks. With
        // A, B, C in the list, taking B puts A into skipped and leaves C; while the line is
        // absent, nothing is removed.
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
                            // Must come before the erase, which destroys these lines; assign also
                            // replaces whatever skipped held.
                            skipped->assign(mSent.begin(), mSent.begin() + static_cast<long>(i));
                        }
                        // Only the first match goes, so a line sent twice needs two takes.
                        mSent.erase(mSent.begin(), mSent.begin() + static_cast<long>(i) + 1);
                        return true;
                    }
                }
                return false;
            });
    }
    // Every line sent since the last take, taken.
    std::vector<std::string> takeAll()
    {
        std::lock_guard<std::mutex> lock(mLock);
        std::vector<std::string> all;
        // Reading and emptying are one step under the lock, so no line can slip in between and get
        // lost.
        all.swap(mSent);
        return all;
    }
    tZyUInt32 capability6 = 0;
    // Set before the scanner is made.
    tZyUInt8 commState = 0;
    IGErrorStorageTrigger* errorStorage = nullptr;

private:
    std::mutex mLock;
    std::vector<std::string> mSent;
};

// Scanner and registry are made, called and destroyed in mThread, through in(). start() is apart
// from SetUp so that a test can fill mConfig and mOwner first; nal, netBlock, state and registered
// need it to have run.
class CScannerRig : public fwtest::FrameworkTest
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
                // The thread number fills the lower 16 bits below a 1: thread 5 gives 0x00010005.
                CZyComponentReferenceSingleton::setComponentReference((1u << 16) | mThread);
                mRegistry.reset(new CGMOSTNameRegistryImpl(mRegistryOwner, mConfig));
                // The ring's subnet, as the sub-system base registers it.
                mRegistry->requestRegisterSubnet(0, INT_MAX);
                // Made after the registry, since it is handed a reference to it.
                mScanner.reset(new CGDeviceScanner(mOwner, mConfig, *mRegistry, nullptr));
            });
    }
    void TearDown() override
    {
        // Null when the test never called start(); then there is nothing to take down.
        if (mScanner)
        {
            in(
                [&]
                {
                    // The reverse of start(): the scanner goes before the registry it was given,
                    // and both before the base's TearDown.
                    mScanner.reset();
                    mRegistry.reset();
                });
        }
        fwtest::FrameworkTest::TearDown();
    }
    // The helpers capture locals by reference and read them straight afterwards, so they count on
    // runIn returning only once fn has run.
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
        DSYSMOSTTypes::MessageType m;
        m.sourceAddress = source;
        m.targetAddress = 0x0100;
        m.fblockID = 0x01;
        m.instanceID = position;
        m.functionID = 0x000;
        m.opType = op;
        // With 0 the message keeps its default transmission info, so a status of 0 cannot be set
        // explicitly from here.
        if (rxInfo != 0)
        {
            m.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO, rxInfo);
        }
        // Fills the message from the vector, despite the method's name.
        m.payload.copyTo(payload.data(), static_cast<unsigned>(payload.size()), 0);
        in(
            [&]
            {
                mScanner->onNetBlockMsg(m);
                // Checked within the same call in the scanner's thread, so no timer of that thread
                // can change the state in between. Any negative value means no check.
                if (expected >= 0)
                {
                    EXPECT_EQ(expected, mScanner->getState());
                }
            });
    }
    // The node at the position gets the request (status 4) and answers.
    void answer(tZyUInt8 position, tZyUInt16 source, std::vector<tZyUInt8> const& keys)
    {
        // The status comes first, with source 0 and operation 1 like the request itself; the
        // answer then bears the node's address and operation 0xC.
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
        // Position 0 is not asked: ring(3) waits for positions 1 and 2, in that order. Lines
        // before each match are dropped by take.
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
                    // Address and key must match in the same entry; the key is FBlock then
                    // instance, so bytes 0x52, 0x01 are looked up as 0x5201.
                    found = found || (t.get(i).deviceAddress == device && t.get(i).fblockKey == key);
                }
            });
        return found;
    }

    unsigned short mThread = 32767;
    CScanConfig mConfig;
    IGRegistryOwner mRegistryOwner;
    CScanOwner mOwner;
    // Declared after the configuration and owners they refer to, so these two are also destroyed
    // before them.
    std::unique_ptr<CGMOSTNameRegistryImpl> mRegistry;
    std::unique_ptr<CGDeviceScanner> mScanner;
};
} // namespace
