#ifndef MOST_REGISTRY_GMOSTNAMEREGISTRYIMPL_HPP
#define MOST_REGISTRY_GMOSTNAMEREGISTRYIMPL_HPP

// The one entry point through which the parts of the MOST service register
// and withdraw FBlocks, subnets and device controllers. It keeps the
// communication state of new registrations and hands every request, with a
// trace, to its registry provider, whose announcements leave as
// CGMOSTNameRegistryEvent and CGMOSTNameRegistryDeltaEvent.
#include <most_registry/GRegistryProvider.hpp>

#include <memory>

class CGMOSTNameRegistryImpl
{
public:
    CGMOSTNameRegistryImpl(IGRegistryOwner& owner, CGMostSubsystemConfig const& config);
    // Takes over a provider built elsewhere (a derived one).
    explicit CGMOSTNameRegistryImpl(std::unique_ptr<CGRegistryProvider> provider);
    ~CGMOSTNameRegistryImpl();

    void requestRegisterMostDevice(CGFBlockEntryTable const& entries, bool deferred, bool takeInstanceIDs);
    // With the stored communication state as visibility status.
    void requestRegisterFBlockKeys(TZyVector<tZyUInt16> const& keys, tZyInt32 clientID, tZyUInt16 device,
                                   bool deferred);
    void requestRegisterFBlockKeysWithCommState(TZyVector<tZyUInt16> const& keys, tZyInt32 clientID, tZyUInt16 device,
                                                tZyUInt32 state, bool deferred);
    void requestUnregisterMostDevice(CGFBlockEntryTable const& entries, bool deferred);
    void requestResolveDeferred(tZyUInt8 subnetID);
    void requestMostDeviceChange(SFBlockEntry const& entry, tZyUInt8 newInstance);
    // Stores the state; registers subnet 0 first when no subnet is known.
    void requestSetSubnetCommunicationState(tZyUInt8 subnetID, tZyUInt32 state);
    void requestInvalidateService(tZyInt32 clientID, int mode);
    void requestInvalidateSubnet(tZyUInt8 subnetID);
    void requestRegisterLogDev(TZyVector<tZyUInt16> const& keys, tZyUInt32 ownerAddress);
    void requestUnregisterLogDev(TZyVector<tZyUInt16> const& keys, tZyUInt32 ownerAddress);
    void requestRegisterSubnet(tZyUInt8 subnetID, tZyInt32 clientID);
    void processNCEValidEntries();
    void requestCleanUpIgnoredEntries();

    tZyUInt32 getCommunicationState() const { return mCommunicationState; }
    CGRegistryProvider& getProvider() { return *mpProvider; }
    CGRegistryProvider const& getProvider() const { return *mpProvider; }
    CGFBlockEntryTable const& getPublicRegistry() const { return mpProvider->getPublicRegistry(); }
    CGFBlockEntryTable const& getFullRegistry() const { return mpProvider->getFullRegistry(); }
    CGFBlockEntryTable const& getInternalDevices() const { return mpProvider->getInternalDevices(); }

    CGMOSTNameRegistryImpl(CGMOSTNameRegistryImpl const&) = delete;
    CGMOSTNameRegistryImpl& operator=(CGMOSTNameRegistryImpl const&) = delete;

private:
    tZyUInt32 mCommunicationState;
    std::unique_ptr<CGRegistryProvider> mpProvider;
};

#endif
