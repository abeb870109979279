#ifndef MOST_REGISTRY_IGREGISTRYOWNER_HPP
#define MOST_REGISTRY_IGREGISTRYOWNER_HPP

// Everything the registry provider calls outside itself: the MOST server,
// the device scanner, the MOST diagnostics and the server's communication
// state. The subsystem base implements it; the defaults do nothing and
// answer "no scanner", state 0 and false.
#include <most_registry/GFBlockEntryTable.hpp>

#include <corekit/ZyTypes.hpp>

class IGRegistryOwner
{
public:
    virtual ~IGRegistryOwner();

    // MOST server: ask the owner of the FBlock to change its instance id, and
    // confirm a change to the master server.
    virtual void triggerClientDeviceChange(tZyUInt16 device, tZyUInt16 oldKey, tZyUInt8 newInstance, tZyInt32 clientID);
    virtual void triggerResponseClientDeviceChange(tZyInt32 clientID, tZyUInt16 oldKey, tZyUInt8 instance);
    // The MOST server's communication-state attribute.
    virtual tZyUInt32 getCommunicationState() const;

    // Device scanner.
    virtual bool hasDeviceScanner() const;
    virtual void restartDeviceTimer(tZyUInt16 device);
    // A conflict that cannot be resolved: the device's FBlock is ignored.
    virtual void onIgnoredFBlockKey(tZyUInt16 device, tZyUInt16 fblockKey);

    // MOST diagnostics: the records of a conflicting key under central
    // conflict handling, and the configuration-change query with its trigger.
    virtual void reportConflictGroup(CGFBlockEntryTable const& entries);
    virtual bool isConfigurationChangePending() const;
    virtual void triggerConfigurationChange();
};

#endif
