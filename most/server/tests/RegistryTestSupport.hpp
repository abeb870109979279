// What the registry tests share: messages, a recording owner, a
// configuration with settable answers and the fixture that runs the
// registry in a framework thread and collects its events.
#pragma once

#include <most_registry/GMOSTNameRegistryEvent.hpp>
#include <most_registry/GMOSTNameRegistryImpl.hpp>
#include <most_registry/GRegistryProvider.hpp>
#include <most_registry/IGRegistryOwner.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <most/ZyMOSTConfig.hpp>

#include <interfaces/DSYSMOSTTypes.hpp>

#include <testkit/FrameworkTest.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mosttest
{
DSYSMOSTTypes::MessageType message(tZyUInt16 source, tZyUInt16 target, tZyUInt8 fblock, tZyUInt8 instance,
                                   tZyUInt16 function, tZyUInt8 opType, tZyUInt32 handle,
                                   std::vector<tZyUInt8> const& payload);

// Records every call out of the provider as one line.
class COwnerLog : public IGRegistryOwner
{
public:
    void triggerClientDeviceChange(tZyUInt16 device, tZyUInt16 oldKey, tZyUInt8 newInstance,
                                   tZyInt32 clientID) override;
    void triggerResponseClientDeviceChange(tZyInt32 clientID, tZyUInt16 oldKey, tZyUInt8 instance) override;
    tZyUInt32 getCommunicationState() const override { return communicationState; }
    bool hasDeviceScanner() const override { return scanner; }
    void restartDeviceTimer(tZyUInt16 device) override;
    void onIgnoredFBlockKey(tZyUInt16 device, tZyUInt16 fblockKey) override;
    void reportConflictGroup(CGFBlockEntryTable const& entries) override;

    int count(std::string const& prefix) const;

    std::vector<std::string> calls;
    tZyUInt32 communicationState = 0;
    bool scanner = false;
};

class CTestConfig : public CGMostSubsystemConfig
{
public:
    bool isCentralConflictHandling() const override { return central; }
    bool isTakeOverAddedEntry() const override { return takeover; }
    bool isSkipUnresolvedConflicts() const override { return skipUnresolved; }
    // Long, so that only the test lets a conflict timer expire.
    tZyUInt32 getExternalChangeTimeout() const override { return changeTimeout; }

    tZyUInt32 changeTimeout = 600000;
    bool central = false;
    bool takeover = true;
    bool skipUnresolved = true;
};

class CTestMOSTConfig : public CZyMOSTConfig
{
public:
    bool isInstanceZeroReal() const override { return instanceZeroReal; }
    bool isRescanOnExternalTimeout() const override { return rescan; }
    bool instanceZeroReal = false;
    bool rescan = false;
};

// The update ids in their order of arrival, and the last delta event.
class CEventLog : public IGMOSTNameRegistryEventConsumer, public IGMOSTNameRegistryDeltaEventConsumer
{
public:
    static constexpr tZyUInt32 MARKER = 0x0BADF00Du;

    void processEvent(CGMOSTNameRegistryEvent const& event) override;
    void processEvent(CGMOSTNameRegistryDeltaEvent const& event) override;

    std::vector<tZyUInt32> ids;
    std::vector<tZyUInt8> lastValidSubnets;
    std::vector<tZyUInt16> lastAdded;
    std::vector<tZyUInt16> lastRemoved;
    std::atomic<int> markers{0};
    std::atomic<std::uint32_t> context{0};
    std::atomic<std::uint32_t> deliveredTo{0}; // the component reference during delivery
};

class RegistryTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs fn in the registry's thread and waits until every event that it
    // sent has been delivered.
    void act(std::function<void()> const& fn);
    // A fresh provider (and name registry around it) with the configuration.
    void rebuild();

    CGRegistryProvider& provider() { return mNameRegistry->getProvider(); }
    CGMOSTNameRegistryImpl& names() { return *mNameRegistry; }
    // The record of device and key, or null.
    CGRegistryRecord const* record(tZyUInt16 device, tZyUInt16 key);
    int recordCount(tZyUInt16 device);
    // The status of that record, 0xFFFFFFFF without one.
    tZyUInt32 status(tZyUInt16 device, tZyUInt16 key);
    // The update ids since the last call.
    std::vector<tZyUInt32> takeEvents();
    // Lets the record's conflict timer expire at once.
    void expire(tZyUInt16 device, tZyUInt16 key);
    // Registers the keys of one device now.
    void registerDevice(tZyUInt16 device, std::vector<tZyUInt16> const& keys, tZyInt32 client = SFBlockEntry::NO_CLIENT,
                        tZyInt32 status = 1);

    // The registry and the listener belong to two components of the thread.
    static constexpr std::uint32_t REGISTRY_COMPONENT = 1, LISTENER_COMPONENT = 2;
    std::uint32_t reference(std::uint32_t component) const { return (component << 16) | mThread; }

    unsigned short mThread = 0;
    COwnerLog mOwner;
    CTestConfig mConfig;
    CTestMOSTConfig mMOSTConfig;
    std::unique_ptr<CGMOSTNameRegistryImpl> mNameRegistry;
    std::unique_ptr<CEventLog> mEvents;
};

TZyVector<tZyUInt16> keys(std::vector<tZyUInt16> const& list);
CGFBlockEntryTable table(std::vector<SFBlockEntry> const& entries);
} // namespace mosttest
