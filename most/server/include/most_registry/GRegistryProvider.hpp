#ifndef MOST_REGISTRY_GREGISTRYPROVIDER_HPP
#define MOST_REGISTRY_GREGISTRYPROVIDER_HPP

// The MOST registry of the process: every FBlock instance known on the
// network, on the own subnet (local clients) and on the other subnets, with
// its device and its state in registration and conflict resolution. After
// each change the records are validated, clashing instance ids resolved,
// the published tables derived and the changes announced as name-registry
// events. Used in the MOST sub-system's thread only; its conflict timers
// expire there.
#include <most_registry/GFBlockEntryTable.hpp>
#include <most_registry/GMOSTNameRegistryEvent.hpp>
#include <most_registry/GRegistryRecord.hpp>

#include <most/ZyMOSTTypes.hpp>

#include <runtime/ZyTimer.hpp>

#include <corekit/ZySortedVector.hpp>
#include <corekit/ZyVector.hpp>

class CGMostSubsystemConfig;
class IGRegistryOwner;

// A device controller: the owner of a logical device key.
struct SDeviceControllerEntry
{
    tZyUInt32 ownerAddress;
    tZyUInt16 fblockKey;
};

class CGRegistryProvider : public IZyTimerConsumer
{
public:
    // Conflict timers of local clients wait this long for the change.
    static constexpr unsigned int LOCAL_CHANGE_TIMEOUT_MS = 3000;

    // invalidateService modes.
    enum eInvalidateMode
    {
        INVALIDATE_ALL = 0,
        INVALIDATE_OWN_SUBNET = 1,
        INVALIDATE_OTHER_SUBNETS = 2
    };

    CGRegistryProvider(IGRegistryOwner& owner, CGMostSubsystemConfig const& config);
    ~CGRegistryProvider() override;

    virtual void setSubnetID(tZyUInt16 address);
    virtual void registerSubnet(tZyUInt8 subnetID, tZyInt32 clientID);
    virtual void registerFBlockKeys(TZyVector<tZyUInt16> const& keys, tZyInt32 clientID, tZyUInt16 device,
                                    tZyInt32 visibilityStatus, bool deferred);
    virtual void registerMostDevice(CGFBlockEntryTable const& entries, bool deferred, bool takeInstanceIDs);
    virtual void unregisterMostDevice(CGFBlockEntryTable const& entries, bool deferred);
    virtual void changeFBlock(SFBlockEntry const& entry, tZyUInt8 newInstance);
    virtual void invalidateService(tZyInt32 clientID, int mode);
    virtual void invalidateSubnet(tZyUInt8 subnetID);
    virtual void setSubnetCommunicationState(tZyUInt8 subnetID, tZyUInt32 state);
    virtual void resolveDeferred(tZyUInt8 subnetID);
    virtual void registerLogDev(TZyVector<tZyUInt16> const& keys, tZyUInt32 ownerAddress);
    virtual void unregisterLogDev(TZyVector<tZyUInt16> const& keys, tZyUInt32 ownerAddress);
    virtual void processNCEValidEntries();
    virtual void cleanUpIgnoredEntries(bool check);

    // Validation, conflicts and publication.
    void validate(bool force);
    void copyRegistry();
    bool updateValidSubnets();
    tZyUInt32 checkConflictingEntry(int record);
    void checkForCounterpartConflict(int record, bool scan);
    void destroyConflictingEntry(int record, bool timeout);

    // A conflict timer expired (also one whose record is gone).
    void onTimerExpired(CZyTimer const* timer);
    void processEvent(CZyTimerEvent const& event) override;

    CGFBlockEntryTable const& getPublicRegistry() const { return mPublicRegistry; }
    CGFBlockEntryTable const& getFullRegistry() const { return mFullRegistry; }
    CGFBlockEntryTable const& getInternalDevices() const { return mInternalDevices; }
    TZyVector<CGRegistryRecord> const& getRecords() const { return mRecords; }
    TZyVector<CZySubnetEntry> const& getSubnetEntries() const { return mSubnets; }
    TZyVector<SDeviceControllerEntry> const& getDeviceControllers() const { return mDeviceControllers; }
    tValidSubnetSet const& getValidSubnets() const { return mValidSubnets; }
    bool isSomeSubnetValid() const { return mSomeSubnetValid; }
    TZySortedVector<tZyUInt16> const& getUnresolvedDevices() const { return mUnresolvedDevices; }
    tZyUInt16 getOwnSubnetAddress() const { return mOwnSubnet; }

private:
    bool isOwnSubnet(tZyUInt16 address) const { return (address & 0xF000u) == mOwnSubnet; }
    int findRecord(CGRegistryRecord const& record) const;
    // Drops a local client's entry from the internal-device table; true when
    // it was there.
    bool removeInternal(tZyUInt16 key, tZyInt32 clientID);
    void setChangeFlags(tZyUInt16 key);
    // A valid record becomes invalid, any other is erased.
    void invalidateOrErase(int record);
    void appendNewRecord(SFBlockEntry const& entry, tZyUInt32 status);
    void removeInvalidEntries();
    // Deferred records of the subnet become new.
    void markDeferredNew(tZyUInt8 subnetID);
    void sendUpdate(tZyUInt32 updateID);
    void validated(CGRegistryRecord& record);
    void handleGroupRecord(int record, TZyVector<int> const& group, TZyVector<tZyUInt16>& leaveUnresolved);

    IGRegistryOwner& mOwner;
    CGMostSubsystemConfig const& mConfig;

    CGFBlockEntryTable mPublicRegistry;
    CGFBlockEntryTable mFullRegistry;
    TZyVector<CGRegistryRecord> mRecords;
    TZyVector<SDeviceControllerEntry> mDeviceControllers; // sorted by key
    CGFBlockEntryTable mNewlyVisible;
    CGFBlockEntryTable mWithdrawn;
    CGFBlockEntryTable mAdded;
    CGFBlockEntryTable mRemoved;
    tValidSubnetSet mValidSubnets;
    bool mSomeSubnetValid;
    CGFBlockEntryTable mInternalDevices;
    TZyVector<CZySubnetEntry> mSubnets; // sorted by subnet id
    tZyUInt16 mOwnSubnet;
    TZySortedVector<tZyUInt16> mUnresolvedDevices;
    bool mInternalChanged;
    bool mInternalChangedFiltered;
};

#endif
