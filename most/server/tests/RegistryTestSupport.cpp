#include "RegistryTestSupport.hpp"

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThread.hpp>

#include <cstdio>

namespace mosttest
{
DSYSMOSTTypes::MessageType message(tZyUInt16 source, tZyUInt16 target, tZyUInt8 fblock, tZyUInt8 instance,
                                   tZyUInt16 function, tZyUInt8 opType, tZyUInt32 handle,
                                   std::vector<tZyUInt8> const& payload)
{
    CZyBuffer buffer(static_cast<unsigned int>(payload.size()));
    if (!payload.empty())
    {
        buffer.copyTo(payload.data(), static_cast<unsigned int>(payload.size()), 0);
    }
    DSYSMOSTTypes::MessageType m;
    m.sourceAddress = source;
    m.targetAddress = target;
    m.fblockID = fblock;
    m.instanceID = instance;
    m.functionID = function;
    m.opType = opType;
    m.handle = handle;
    m.payload = buffer;
    return m;
}

namespace
{
std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}
} // namespace

void COwnerLog::triggerClientDeviceChange(tZyUInt16 device, tZyUInt16 oldKey, tZyUInt8 newInstance, tZyInt32 clientID)
{
    calls.push_back("change " + hex(device) + " " + hex(oldKey) + " " + hex(newInstance) + " " + hex(clientID));
}

void COwnerLog::triggerResponseClientDeviceChange(tZyInt32 clientID, tZyUInt16 oldKey, tZyUInt8 instance)
{
    calls.push_back("response " + hex(clientID) + " " + hex(oldKey) + " " + hex(instance));
}

void COwnerLog::restartDeviceTimer(tZyUInt16 device)
{
    calls.push_back("rescan " + hex(device));
}

void COwnerLog::onIgnoredFBlockKey(tZyUInt16 device, tZyUInt16 fblockKey)
{
    calls.push_back("ignored " + hex(device) + " " + hex(fblockKey));
}

void COwnerLog::reportConflictGroup(CGFBlockEntryTable const& entries)
{
    std::string line = "group";
    for (int i = 0; i < entries.size(); ++i)
    {
        line += " " + hex(entries.get(i).deviceAddress);
    }
    calls.push_back(line);
}

int COwnerLog::count(std::string const& prefix) const
{
    int n = 0;
    for (std::string const& call : calls)
    {
        n += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return n;
}

void CEventLog::processEvent(CGMOSTNameRegistryEvent const& event)
{
    context.store(CZyThread::currentContextID());
    deliveredTo.store(CZyComponentReferenceSingleton::getComponentReference());
    if (event.getUpdateID() == MARKER)
    {
        markers.fetch_add(1);
        return;
    }
    ids.push_back(event.getUpdateID());
}

void CEventLog::processEvent(CGMOSTNameRegistryDeltaEvent const& event)
{
    ids.push_back(event.getUpdateID());
    lastValidSubnets.assign(event.getValidSubnets().begin(), event.getValidSubnets().end());
    lastAdded.clear();
    for (int i = 0; i < event.getAddedEntries().size(); ++i)
    {
        lastAdded.push_back(event.getAddedEntries().get(i).fblockKey);
    }
    lastRemoved.clear();
    for (int i = 0; i < event.getRemovedEntries().size(); ++i)
    {
        lastRemoved.push_back(event.getRemovedEntries().get(i).fblockKey);
    }
}

void RegistryTest::SetUp()
{
    fwtest::FrameworkTest::SetUp();
    mThread = startEventThread("EvA");
    ASSERT_NE(32767, mThread);
    ZySystemConfig::setMOSTConfig(&mMOSTConfig);
    runIn(mThread,
          [&]
          {
              CZyComponentReferenceSingleton::setComponentReference(reference(LISTENER_COMPONENT));
              mEvents.reset(new CEventLog());
              CGMOSTNameRegistryEvent::addListener(*mEvents);
              CGMOSTNameRegistryDeltaEvent::addListener(*mEvents);
          });
    rebuild();
}

void RegistryTest::TearDown()
{
    runIn(mThread,
          [&]
          {
              mNameRegistry.reset();
              CGMOSTNameRegistryEvent::removeListener(*mEvents);
              CGMOSTNameRegistryDeltaEvent::removeListener(*mEvents);
              mEvents.reset();
          });
    ZySystemConfig::setMOSTConfig(nullptr);
    fwtest::setTraceLevels("sys_most_", 0);
    fwtest::FrameworkTest::TearDown();
}

void RegistryTest::rebuild()
{
    act(
        [&]
        {
            CZyComponentReferenceSingleton::setComponentReference(reference(REGISTRY_COMPONENT));
            mNameRegistry.reset(new CGMOSTNameRegistryImpl(mOwner, mConfig));
            mNameRegistry->getProvider().setSubnetID(0x2000);
        });
    takeEvents();
    mOwner.calls.clear();
}

void RegistryTest::act(std::function<void()> const& fn)
{
    int const before = mEvents ? mEvents->markers.load() : 0;
    runIn(mThread,
          [&]
          {
              fn();
              (new CGMOSTNameRegistryEvent(CEventLog::MARKER))->send();
          });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mEvents->markers.load() > before; }));
}

CGRegistryRecord const* RegistryTest::record(tZyUInt16 device, tZyUInt16 key)
{
    for (CGRegistryRecord const& r : provider().getRecords())
    {
        if (r.mEntry.deviceAddress == device && r.mEntry.fblockKey == key)
        {
            return &r;
        }
    }
    return nullptr;
}

tZyUInt32 RegistryTest::status(tZyUInt16 device, tZyUInt16 key)
{
    CGRegistryRecord const* const r = record(device, key);
    return r != nullptr ? r->mStatus : 0xFFFFFFFFu;
}

int RegistryTest::recordCount(tZyUInt16 device)
{
    int n = 0;
    for (CGRegistryRecord const& r : provider().getRecords())
    {
        n += r.mEntry.deviceAddress == device ? 1 : 0;
    }
    return n;
}

std::vector<tZyUInt32> RegistryTest::takeEvents()
{
    std::vector<tZyUInt32> ids;
    runIn(mThread, [&] { ids.swap(mEvents->ids); });
    return ids;
}

void RegistryTest::expire(tZyUInt16 device, tZyUInt16 key)
{
    CGRegistryRecord const* const r = record(device, key);
    ASSERT_NE(nullptr, r);
    ASSERT_NE(nullptr, r->getTimer());
    CZyTimer const* const timer = r->getTimer();
    act([&] { provider().onTimerExpired(timer); });
}

void RegistryTest::registerDevice(tZyUInt16 device, std::vector<tZyUInt16> const& list, tZyInt32 client,
                                  tZyInt32 status)
{
    act([&] { provider().registerFBlockKeys(keys(list), client, device, status, false); });
}

TZyVector<tZyUInt16> keys(std::vector<tZyUInt16> const& list)
{
    TZyVector<tZyUInt16> v;
    for (tZyUInt16 k : list)
    {
        v.push_back(k);
    }
    return v;
}

CGFBlockEntryTable table(std::vector<SFBlockEntry> const& entries)
{
    CGFBlockEntryTable t;
    t.setDuplicatesAllowed(true);
    for (SFBlockEntry const& e : entries)
    {
        t.insert(e);
    }
    return t;
}
} // namespace mosttest
