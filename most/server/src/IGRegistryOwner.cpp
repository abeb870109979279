#include <most_registry/IGRegistryOwner.hpp>

IGRegistryOwner::~IGRegistryOwner() {}

void IGRegistryOwner::triggerClientDeviceChange(tZyUInt16, tZyUInt16, tZyUInt8, tZyInt32) {}
void IGRegistryOwner::triggerResponseClientDeviceChange(tZyInt32, tZyUInt16, tZyUInt8) {}
tZyUInt32 IGRegistryOwner::getCommunicationState() const
{
    return 0;
}
bool IGRegistryOwner::hasDeviceScanner() const
{
    return false;
}
void IGRegistryOwner::restartDeviceTimer(tZyUInt16) {}
void IGRegistryOwner::onIgnoredFBlockKey(tZyUInt16, tZyUInt16) {}
void IGRegistryOwner::reportConflictGroup(CGFBlockEntryTable const&) {}
bool IGRegistryOwner::isConfigurationChangePending() const
{
    return false;
}
void IGRegistryOwner::triggerConfigurationChange() {}
