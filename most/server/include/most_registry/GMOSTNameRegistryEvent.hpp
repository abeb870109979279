#ifndef MOST_REGISTRY_GMOSTNAMEREGISTRYEVENT_HPP
#define MOST_REGISTRY_GMOSTNAMEREGISTRYEVENT_HPP

// The announcements of the MOST registry: internal events of the sending
// thread, delivered to all listeners of their class there.
//
//   CGMOSTNameRegistryEvent::addListener(consumer);  // in the MOST thread
#include <most_registry/GFBlockEntryTable.hpp>

#include <runtime/ZyTypedEvent.hpp>

#include <corekit/ZySortedVector.hpp>
#include <corekit/ZyTypes.hpp>

namespace GMOSTNameRegistry
{
enum : tZyUInt32
{
    UPD_ID_PublicRegistry = 0xC0000000u,
    UPD_ID_Delta = 0xC0000003u,
    UPD_ID_FullRegistry = 0xC0000004u,
    UPD_ID_InternalDevice = 0xC0000005u,
    UPD_ID_InternalDeviceFiltered = 0xC0000006u,
    UPD_ID_DeviceController = 0xC0000007u,
    UPD_ID_Subnet = 0xC0000008u
};
} // namespace GMOSTNameRegistry

typedef TZySortedVector<tZyUInt8> tValidSubnetSet;

// Both events reach every listener of their class in the thread, whichever
// component it belongs to (the subsystem base, the device scanner, ...):
// created as from no component.
template <class E> class TGMOSTNameRegistryEventBase : public TZyTypedEvent<E>
{
protected:
    TGMOSTNameRegistryEventBase() { this->mCreatorComponentIndex = 0xFFFFu; }
};

class CGMOSTNameRegistryEvent : public TGMOSTNameRegistryEventBase<CGMOSTNameRegistryEvent>
{
public:
    explicit CGMOSTNameRegistryEvent(tZyUInt32 updateID) : mUpdateID(updateID) {}
    CGMOSTNameRegistryEvent(CGMOSTNameRegistryEvent const& other) : mUpdateID(other.mUpdateID) {}

    tZyUInt32 getUpdateID() const { return mUpdateID; }

    static CZyClassID const sClassID;

private:
    tZyUInt32 mUpdateID;
};

class CGMOSTNameRegistryDeltaEvent : public TGMOSTNameRegistryEventBase<CGMOSTNameRegistryDeltaEvent>
{
public:
    CGMOSTNameRegistryDeltaEvent(tValidSubnetSet const& validSubnets, CGFBlockEntryTable const& added,
                                 CGFBlockEntryTable const& removed)
        : mUpdateID(GMOSTNameRegistry::UPD_ID_Delta), mValidSubnets(validSubnets), mAdded(added), mRemoved(removed)
    {
    }
    CGMOSTNameRegistryDeltaEvent(CGMOSTNameRegistryDeltaEvent const& other)
        : mUpdateID(other.mUpdateID), mValidSubnets(other.mValidSubnets), mAdded(other.mAdded), mRemoved(other.mRemoved)
    {
    }

    tZyUInt32 getUpdateID() const { return mUpdateID; }
    tValidSubnetSet const& getValidSubnets() const { return mValidSubnets; }
    CGFBlockEntryTable const& getAddedEntries() const { return mAdded; }
    CGFBlockEntryTable const& getRemovedEntries() const { return mRemoved; }

    static CZyClassID const sClassID;

private:
    tZyUInt32 mUpdateID;
    tValidSubnetSet mValidSubnets;
    CGFBlockEntryTable mAdded;
    CGFBlockEntryTable mRemoved;
};

typedef IZyTypedEventConsumer<CGMOSTNameRegistryEvent> IGMOSTNameRegistryEventConsumer;
typedef IZyTypedEventConsumer<CGMOSTNameRegistryDeltaEvent> IGMOSTNameRegistryDeltaEventConsumer;

#endif
