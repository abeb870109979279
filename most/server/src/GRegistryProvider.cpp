// The records of the registry provider and the registrations that change them.
#include <most_registry/GRegistryProvider.hpp>
#include <most_registry/IGRegistryOwner.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include "RegistryTrace.hpp"

#include <algorithm>

#define REGP_SCOPE "sys_most_mostnameregistry_CGRegistryProvider"

namespace RegistryTrace
{
// Some scopes serve several methods: unregisterMostDevice and changeFBlock trace under
// registerMostDevice, and invalidateSubnet traces under invalidateService.
CZyTraceScopeDef sRegisterFBlockKeys(REGP_SCOPE, "registerFBlockKeys");
CZyTraceScopeDef sValidate(REGP_SCOPE, "validate");
CZyTraceScopeDef sSetSubnetCommunicationState(REGP_SCOPE, "setSubnetCommunicationState");
CZyTraceScopeDef sDestroyConflictingEntry(REGP_SCOPE, "destroyConflictingEntry");
CZyTraceScopeDef sRegisterSubnet(REGP_SCOPE, "registerSubnet");
CZyTraceScopeDef sRegisterMostDevice(REGP_SCOPE, "registerMostDevice");
CZyTraceScopeDef sUpdateValidSubnets(REGP_SCOPE, "updateValidSubnets");
CZyTraceScopeDef sSetSubnetID(REGP_SCOPE, "setSubnetID");
CZyTraceScopeDef sInvalidateService(REGP_SCOPE, "invalidateService");
} // namespace RegistryTrace

using namespace RegistryTrace;

namespace
{
bool contains(TZyVector<tZyUInt16> const& keys, tZyUInt16 key)
{
    return keys.find(key) >= 0;
}

// Different devices may carry the same key, and insert() turns away a second equal key unless the
// table allows duplicates.
CGFBlockEntryTable withDuplicates()
{
    CGFBlockEntryTable table;
    table.setDuplicatesAllowed(true);
    return table;
}
} // namespace

CGRegistryProvider::CGRegistryProvider(IGRegistryOwner& owner, CGMostSubsystemConfig const& config)
    : mOwner(owner), mConfig(config), mPublicRegistry(withDuplicates()), mFullRegistry(withDuplicates()), mRecords(60),
      mNewlyVisible(withDuplicates()), mWithdrawn(withDuplicates()), mAdded(withDuplicates()),
      mRemoved(withDuplicates()), mSomeSubnetValid(false), mOwnSubnet(0), mInternalChanged(false),
      mInternalChangedFiltered(false)
{
}

CGRegistryProvider::~CGRegistryProvider() {}

// The records are not sorted by key, so this scans from the front and returns the first match, or
// -1. The index holds only until a record is erased.
int CGRegistryProvider::findRecord(CGRegistryRecord const& record) const
{
    for (std::size_t i = 0; i < mRecords.size(); ++i)
    {
        if (mRecords[i] == record)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The first flag notes every change, the filtered one leaves out keys from 0xF000 up and those
// with high byte 0x0F. So 0x2201 sets both flags, while 0x0F01 and 0xF001 set only
// mInternalChanged.
void CGRegistryProvider::setChangeFlags(tZyUInt16 key)
{
    mInternalChanged = true;
    if (key < 0xF000u && (key >> 8) != 0x0Fu)
    {
        mInternalChangedFiltered = true;
    }
}

// Several clients may stand under one key, so this walks the run of equal keys that starts at
// findKey's position until the client matches. At most one entry is removed; the change flags are
// left to the caller.
bool CGRegistryProvider::removeInternal(tZyUInt16 key, tZyInt32 clientID)
{
    for (int i = mInternalDevices.findKey(key); i >= 0 && i < mInternalDevices.size(); ++i)
    {
        SFBlockEntry const& entry = mInternalDevices.get(i);
        if (entry.fblockKey != key)
        {
            break;
        }
        if (entry.clientID == clientID)
        {
            mInternalDevices.erase(i);
            return true;
        }
    }
    return false;
}

// A valid record stays behind as INVALID until removeInvalidEntries takes it out; one in another
// state is erased at once. After an erase the following records move down by one, so a caller
// looping over mRecords must stay at the same index, and references into mRecords must not be used
// any more.
void CGRegistryProvider::invalidateOrErase(int record)
{
    CGRegistryRecord& r = mRecords[static_cast<std::size_t>(record)];
    if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_VALID)
    {
        r.mStatus = CGRegistryRecord::NWM_ENTRY_STATUS_INVALID;
    }
    else
    {
        mRecords.erase(record);
    }
}

void CGRegistryProvider::sendUpdate(tZyUInt32 updateID)
{
    (new CGMOSTNameRegistryEvent(updateID))->send();
}

void CGRegistryProvider::setSubnetID(tZyUInt16 address)
{
    CZyTraceScope(sSetSubnetID)
        .sendFormattedMessage("REGP::setSubnetID() - Update Internal most subnet address (0x%04X->0x%04X)", mOwnSubnet,
                              address);
    // Before the first subnet address the old one is 0, the subnet of the
    // network's nodes: those never move. The others keep their client part.
    tZyUInt8 const subnet = ZyMOSTTypes::getSubnetID(address);
    for (CGRegistryRecord& r : mRecords)
    {
        if (mOwnSubnet != 0 && isOwnSubnet(r.mEntry.deviceAddress))
        {
            r.mEntry.deviceAddress = ZyMOSTTypes::createDeviceID(r.mEntry.deviceAddress, subnet);
        }
    }
    copyRegistry();
    sendUpdate(GMOSTNameRegistry::UPD_ID_FullRegistry);
    sendUpdate(GMOSTNameRegistry::UPD_ID_PublicRegistry);
    // Only the top four bits are kept: address 0x2105 gives 0x2000. This comes last because the
    // loop above needs the previous value to tell whether a subnet was known before.
    mOwnSubnet = static_cast<tZyUInt16>(address & 0xF000u);
}

void CGRegistryProvider::registerSubnet(tZyUInt8 subnetID, tZyInt32 clientID)
{
    // mSubnets is kept sorted by subnet ID, which this search relies on. A subnet that is already
    // entered keeps its first client; the update at the end goes out in either case.
    auto const at = std::lower_bound(mSubnets.begin(), mSubnets.end(), subnetID,
                                     [](CZySubnetEntry const& e, tZyUInt8 id) { return e.getSubnetID() < id; });
    if (at == mSubnets.end() || at->getSubnetID() != subnetID)
    {
        mSubnets.insert(static_cast<int>(at - mSubnets.begin()),
                        CZySubnetEntry(static_cast<tZyUInt16>(clientID), subnetID));
        CZyTraceScope(sRegisterSubnet)
            .sendFormattedMessage("CGRegistryProvider::registerSubnet() - Added new subnet entry (subnetID=0x%04X, "
                                  "ClientID=0x%04X)",
                                  subnetID, clientID);
    }
    sendUpdate(GMOSTNameRegistry::UPD_ID_Subnet);
}

// The keys are the device's complete new list, not an addition to it. Records missing from the
// list are withdrawn first, then the list goes through registerMostDevice. An empty list therefore
// withdraws everything the device had registered.
void CGRegistryProvider::registerFBlockKeys(TZyVector<tZyUInt16> const& keys, tZyInt32 clientID, tZyUInt16 device,
                                            tZyInt32 visibilityStatus, bool deferred)
{
    CZyTraceScope const trace(sRegisterFBlockKeys);
    // The device's records that its new list no longer holds.
    for (int i = 0; i < static_cast<int>(mRecords.size());)
    {
        CGRegistryRecord& r = mRecords[static_cast<std::size_t>(i)];
        tZyUInt16 const key = r.mEntry.fblockKey;
        if (r.mEntry.deviceAddress != device || contains(keys, key) ||
            r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_INVALID)
        {
            ++i;
            continue;
        }
        // A change timer may still be running from changeFBlock, so it is stopped before the
        // record is invalidated or erased.
        r.stopTimer();
        if (r.isLocalClient() && removeInternal(key, r.mEntry.clientID))
        {
            trace.sendFormattedMessage("REGP::onRemovedRegEntry - removed c: %X - 0x%04X ", r.mEntry.clientID, key);
        }
        if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_VALID)
        {
            // The record stays in place, so the index has to move on.
            r.mStatus = CGRegistryRecord::NWM_ENTRY_STATUS_INVALID;
            ++i;
        }
        else if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_CHANGE && contains(keys, r.mOldKey))
        {
            // The device was asked to change its key but still lists the old one. With a change
            // from 0x2201 to 0x2205 pending, a list holding 0x2201 without 0x2205 ends up here.
            trace.sendFormattedWarning("REGP::onRemovedRegEntry destroyConflictingEntry d:%X - old:%04X new:%04X ",
                                       device, r.mOldKey, key);
            destroyConflictingEntry(i, false);
            ++i;
        }
        else
        {
            if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_CHANGE)
            {
                trace.sendFormattedWarning("REGP::onRemovedRegEntry - removed d%04X - f:%04X ", device, key);
            }
            else
            {
                trace.sendFormattedWarning("REGP::onRemovedRegEntry - removed 2 d%04X - f:%04X ", device, key);
            }
            // The index stays as it is, because the next record has moved into this position.
            mRecords.erase(i);
        }
    }

    // Duplicates must survive here: a key listed twice has to reach registerMostDevice as two
    // entries, or its second pass would not see the repetition.
    CGFBlockEntryTable entries = withDuplicates();
    for (tZyUInt16 key : keys)
    {
        // Keys from 0xF000 up are accepted only from devices in the own subnet. From a device
        // elsewhere 0xEFFF still passes, while 0xF001 is dropped with a warning.
        if (key < 0xF000u || isOwnSubnet(device))
        {
            entries.insert(SFBlockEntry(clientID, key, device, visibilityStatus));
        }
        else
        {
            trace.sendFormattedWarning(
                "REGP::registerFBlockKeys - ignored proprietary Fblock registration FBKey: 0x%04X", key);
        }
    }
    registerMostDevice(entries, deferred, false);
}

// Sets the starting visibility, overriding the status in the entry where needed. The key test
// comes first, so a key from 0xF000 up is visible at once even on a node that would hold back its
// own subnet. Records matching neither case keep what the CGRegistryRecord constructor gave them.
void CGRegistryProvider::appendNewRecord(SFBlockEntry const& entry, tZyUInt32 status)
{
    CGRegistryRecord record(entry);
    if (entry.fblockKey >= 0xF000u)
    {
        record.mVisibility = CGRegistryRecord::VISIBLE;
        record.mEntry.status = 1;
    }
    else if (isOwnSubnet(entry.deviceAddress) && !mConfig.isNetworkMaster())
    {
        // Held back until setSubnetCommunicationState releases the subnet, or until the device
        // registers again with a status other than 0 once the record is VALID.
        record.mVisibility = CGRegistryRecord::HELD_BACK;
        record.mEntry.status = 0;
    }
    record.mStatus = status;
    mRecords.push_back(std::move(record));
}

// Works in two passes. The first treats each entry according to the state of the record it
// matches; a match in a state not handled below, such as NEW or DEFERRED, is left alone, so
// repeating a registration does not pile up records. The second pass adds a record for keys that
// occur more than once in the table.
void CGRegistryProvider::registerMostDevice(CGFBlockEntryTable const& entries, bool deferred, bool takeInstanceIDs)
{
    CZyTraceScope const trace(sRegisterMostDevice);
    for (int j = 0; j < entries.size(); ++j)
    {
        SFBlockEntry const& entry = entries.get(j);
        int const p = findRecord(CGRegistryRecord(entry));
        // An entry without a record is given the status INVALID, as both cases end in a new
        // record.
        tZyUInt32 const status = p >= 0 ? mRecords[static_cast<std::size_t>(p)].mStatus
                                        : static_cast<tZyUInt32>(CGRegistryRecord::NWM_ENTRY_STATUS_INVALID);
        if (p >= 0 && status == CGRegistryRecord::NWM_ENTRY_STATUS_CHANGE)
        {
            // A device outside the own subnet shows by this registration that it now uses the new
            // key. Records of the own subnet stay in CHANGE here; changeFBlock takes their
            // acknowledgement.
            if (!isOwnSubnet(entry.deviceAddress))
            {
                CGRegistryRecord const& r = mRecords[static_cast<std::size_t>(p)];
                trace.sendFormattedMessage("%04X REGP:: STATUS_CHANGE -> STATUS_NEW fbKey 0x%04X %04X -> %04X ",
                                           mOwnSubnet, entry.deviceAddress, r.mOldKey, entry.fblockKey);
                checkForCounterpartConflict(p, true);
            }
        }
        else if (p >= 0 && status == CGRegistryRecord::NWM_ENTRY_STATUS_VALID)
        {
            CGRegistryRecord& r = mRecords[static_cast<std::size_t>(p)];
            // A second registration with a status other than 0 releases this single record, just
            // as setSubnetCommunicationState does for a whole subnet.
            if (r.mVisibility == CGRegistryRecord::HELD_BACK && entry.status != 0)
            {
                r.mVisibility = CGRegistryRecord::READY_TO_COPY;
                r.mEntry.status = 1;
                trace.sendFormattedMessage("SET 0x%04X TO READYTOCOPY", entry.fblockKey);
            }
        }
        else if (p >= 0 && status == CGRegistryRecord::NWM_ENTRY_STATUS_ADD)
        {
            // The matched record waits as ADD, so look for a record of the same device that is
            // still changing away from this key.
            for (std::size_t c = 0; c < mRecords.size(); ++c)
            {
                CGRegistryRecord const& r = mRecords[c];
                if (r.mOldKey == entry.fblockKey && r.mEntry.deviceAddress == entry.deviceAddress &&
                    r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_CHANGE)
                {
                    int const pos = entries.findKey(r.mEntry.fblockKey);
                    trace.sendFormattedWarning("%04X REGP:: STATUS_CHANGE COUNTERPART -> destroy counterpart (same "
                                               "device) conflict fbKey 0x%04X %04X -> %04X pos: %d",
                                               mOwnSubnet, entry.deviceAddress, r.mOldKey, r.mEntry.fblockKey, pos);
                    // A position below 0 means the device did not list the new key. If 0x2201 is
                    // changing to 0x2205, a table with only 0x2201 gives -1 and the conflict is
                    // dealt with; a table with both keys leaves the change alone.
                    if (pos < 0)
                    {
                        checkForCounterpartConflict(static_cast<int>(c), false);
                    }
                    // Only the first counterpart is handled, and the loop does not go on over
                    // mRecords after the call that may have altered it.
                    break;
                }
            }
        }
        else if (p < 0 || status == CGRegistryRecord::NWM_ENTRY_STATUS_INVALID)
        {
            // An INVALID record of the same key is not revived: the new record is appended beside
            // it. A preferred instance of 0 counts as no preference, so such an entry becomes
            // plain NEW even with takeInstanceIDs.
            tZyUInt32 newStatus = CGRegistryRecord::NWM_ENTRY_STATUS_NEW;
            if (deferred)
            {
                newStatus = CGRegistryRecord::NWM_ENTRY_STATUS_DEFERRED;
            }
            else if (takeInstanceIDs && entry.preferredInstance != 0)
            {
                newStatus = CGRegistryRecord::NWM_ENTRY_STATUS_NEW_INSTID;
            }
            appendNewRecord(entry, newStatus);
        }
    }

    // A key registered twice by one device: the second registration waits as
    // ADD (or is NEW beside a valid record of the key).
    for (int j = 0; j < entries.size(); ++j)
    {
        SFBlockEntry const& entry = entries.get(j);
        bool again = false;
        // Only later entries are compared, so the last occurrence of a key never triggers an
        // addition itself.
        for (int k = j + 1; k < entries.size() && !again; ++k)
        {
            again = entries.get(k).fblockKey == entry.fblockKey;
        }
        if (!again)
        {
            continue;
        }
        int carriers = 0;
        bool valid = false;
        for (CGRegistryRecord const& r : mRecords)
        {
            // A record changing away from the key counts as well, since its old key still matches.
            if (r.mEntry.deviceAddress != entry.deviceAddress ||
                (r.mEntry.fblockKey != entry.fblockKey && r.mOldKey != entry.fblockKey))
            {
                continue;
            }
            bool const blocking = r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_INVALID ||
                                  r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_IGNORE_PENDING ||
                                  r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_NCE;
            // The weight of 20 lets a single blocking record push the sum past the limit of 2, so
            // nothing is added beside it.
            carriers += blocking ? 20 : 1;
            valid = valid ||
                    (r.mEntry.fblockKey == entry.fblockKey && r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_VALID);
        }
        // For a new device listing 0x2201 twice, the first pass leaves one NEW record, carriers is
        // 1 and an ADD record follows. Had the key been listed three times, the second entry would
        // already find carriers at 2 and add nothing.
        if (carriers < 2)
        {
            trace.sendFormattedMessage("REGP:: ADDED double fbKey 0x%04X", entry.fblockKey);
            appendNewRecord(entry,
                            valid ? CGRegistryRecord::NWM_ENTRY_STATUS_NEW : CGRegistryRecord::NWM_ENTRY_STATUS_ADD);
        }
    }
    // Deferred records wait for resolveDeferred, which runs the validation then.
    if (!deferred)
    {
        validate(false);
    }
}

// Withdraws each entry's record and, for local clients, its place in mInternalDevices. Entries
// without a record only cause a warning, and records already INVALID are skipped. With deferred
// set, the caller has to see to a later validation.
void CGRegistryProvider::unregisterMostDevice(CGFBlockEntryTable const& entries, bool deferred)
{
    CZyTraceScope const trace(sRegisterMostDevice);
    for (int j = 0; j < entries.size(); ++j)
    {
        SFBlockEntry const& entry = entries.get(j);
        int const p = findRecord(CGRegistryRecord(entry));
        if (p < 0)
        {
            trace.sendFormattedWarning(
                "REGP::unregisterMostDevice - could not unregister device (int pos %d) c: 0x%X - 0x%04X ",
                mInternalDevices.findKey(entry.fblockKey), entry.clientID, entry.fblockKey);
            continue;
        }
        CGRegistryRecord& r = mRecords[static_cast<std::size_t>(p)];
        if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_INVALID)
        {
            continue;
        }
        r.stopTimer();
        if (r.isLocalClient())
        {
            // Unlike removeInternal, this looks only at the first entry under the key. If that one
            // belongs to another client, the internal table stays unchanged and a warning is
            // traced, but the record is still withdrawn below.
            int const i = mInternalDevices.findKey(entry.fblockKey);
            if (i < 0)
            {
                trace.sendFormattedWarning("REGP::unregisterMostDevice - UNEXPECTED remove c: 0x%X - 0x%04X",
                                           entry.clientID, entry.fblockKey);
            }
            else if (mInternalDevices.get(i).clientID == entry.clientID)
            {
                mInternalDevices.erase(i);
                trace.sendFormattedMessage("REGP::unregisterMostDevice - removed c: 0x%X - 0x%04X ", entry.clientID,
                                           entry.fblockKey);
                setChangeFlags(entry.fblockKey);
            }
            else
            {
                trace.sendFormattedWarning(
                    "REGP::unregisterMostDevice - NOT removed c: 0x%X - 0x%04X expected ClientID: %04X", entry.clientID,
                    entry.fblockKey, mInternalDevices.get(i).clientID);
            }
        }
        // Has to come last, as the record behind r may be erased here.
        invalidateOrErase(p);
    }
    if (!deferred)
    {
        validate(false);
    }
}

void CGRegistryProvider::invalidateService(tZyInt32 clientID, int mode)
{
    CZyTraceScope const trace(sInvalidateService);
    for (int i = 0; i < static_cast<int>(mRecords.size());)
    {
        CGRegistryRecord& r = mRecords[static_cast<std::size_t>(i)];
        bool const own = isOwnSubnet(r.mEntry.deviceAddress);
        // The mode narrows the client's records to the own subnet or to the others. A mode
        // matching none of the three values takes no record, though the validation below still
        // runs.
        bool const taken = r.mEntry.clientID == clientID && r.mStatus != CGRegistryRecord::NWM_ENTRY_STATUS_INVALID &&
                           (mode == INVALIDATE_ALL || (mode == INVALIDATE_OWN_SUBNET && own) ||
                            (mode == INVALIDATE_OTHER_SUBNETS && !own));
        if (!taken)
        {
            ++i;
            continue;
        }
        r.stopTimer();
        if (r.isLocalClient() && removeInternal(r.mEntry.fblockKey, clientID))
        {
            trace.sendFormattedMessage("%04X REGP::invalidateService - removed c: %X - 0x%04X ", mOwnSubnet, clientID,
                                       r.mEntry.fblockKey);
            setChangeFlags(r.mEntry.fblockKey);
        }
        // Read before the call, because r may no longer refer to this record afterwards. The index
        // advances only if the record was kept as INVALID.
        bool const kept = r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_VALID;
        invalidateOrErase(i);
        i += kept ? 1 : 0;
    }
    validate(false);
}

void CGRegistryProvider::invalidateSubnet(tZyUInt8 subnetID)
{
    CZyTraceScope const trace(sInvalidateService);
    for (int i = 0; i < static_cast<int>(mRecords.size());)
    {
        CGRegistryRecord& r = mRecords[static_cast<std::size_t>(i)];
        tZyUInt16 const device = r.mEntry.deviceAddress;
        // Records of the own subnet are passed over even when subnetID names it; this call
        // withdraws only what other subnets registered.
        if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_INVALID || isOwnSubnet(device) ||
            ZyMOSTTypes::getSubnetID(device) != subnetID)
        {
            ++i;
            continue;
        }
        r.stopTimer();
        if (r.isLocalClient() && removeInternal(r.mEntry.fblockKey, r.mEntry.clientID))
        {
            setChangeFlags(r.mEntry.fblockKey);
        }
        // Traced before the record is withdrawn, while r is still usable.
        trace.sendFormattedMessage("REGP::invalidateSubnet - removed c: %X - 0x%04X ", r.mEntry.clientID,
                                   r.mEntry.fblockKey);
        bool const kept = r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_VALID;
        invalidateOrErase(i);
        i += kept ? 1 : 0;
    }
    validate(false);
}

// Releases the held-back records of the subnet, local clients' included:
// a node that is not the network master holds its own clients back until
// the communication state of their subnet is set.
void CGRegistryProvider::setSubnetCommunicationState(tZyUInt8 subnetID, tZyUInt32 state)
{
    // Only state 1 has an effect. Another value does not hold back again what was released
    // earlier.
    if (state != 1)
    {
        return;
    }
    bool released = false;
    for (CGRegistryRecord& r : mRecords)
    {
        // Only VALID records are released; one that is still NEW or DEFERRED at this moment stays
        // held back.
        if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_VALID && r.mVisibility == CGRegistryRecord::HELD_BACK &&
            ZyMOSTTypes::getSubnetID(r.mEntry.deviceAddress) == subnetID)
        {
            r.mVisibility = CGRegistryRecord::READY_TO_COPY;
            r.mEntry.status = 1;
            released = true;
        }
    }
    if (released)
    {
        CZyTraceScope(sSetSubnetCommunicationState)
            .sendFormattedMessage("REGP::setSubnetCommunicationState subnet 0x%02X released", subnetID);
        validate(false);
    }
}

// Moves the subnet's deferred records on to NEW without validating, so that a caller can treat
// several subnets before a single validation run.
void CGRegistryProvider::markDeferredNew(tZyUInt8 subnetID)
{
    for (CGRegistryRecord& r : mRecords)
    {
        if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_DEFERRED &&
            ZyMOSTTypes::getSubnetID(r.mEntry.deviceAddress) == subnetID)
        {
            r.mStatus = CGRegistryRecord::NWM_ENTRY_STATUS_NEW;
            if (r.isLocalClient())
            {
                // A deferred local client enters the internal table only now, not at registration.
                mInternalDevices.insert(r.mEntry);
                setChangeFlags(r.mEntry.fblockKey);
            }
        }
    }
}

void CGRegistryProvider::resolveDeferred(tZyUInt8 subnetID)
{
    markDeferredNew(subnetID);
    validate(true);
}

// One call serves three situations, tried in this order: an acknowledgement, a confirmation and a
// new request. The first that fits ends the method.
void CGRegistryProvider::changeFBlock(SFBlockEntry const& entry, tZyUInt8 newInstance)
{
    CZyTraceScope const trace(sRegisterMostDevice);
    // The high byte stays and the low byte becomes the new instance: 0x2201 with newInstance 5
    // gives 0x2205.
    tZyUInt16 const newKey = static_cast<tZyUInt16>((entry.fblockKey & 0xFF00u) | newInstance);

    // 1. The owner acknowledges the change it was asked for.
    for (CGRegistryRecord& r : mRecords)
    {
        // Compared with mOldKey, because a record in CHANGE already carries the requested key in
        // mEntry.
        if (r.mStatus != CGRegistryRecord::NWM_ENTRY_STATUS_CHANGE || r.mOldKey != entry.fblockKey ||
            r.mEntry.clientID != entry.clientID)
        {
            continue;
        }
        trace.sendFormattedMessage("REGP::changeFBlock ack received 0x%04X -> 0x%04X", entry.fblockKey, newKey);
        r.stopTimer();
        // The key comes from the acknowledgement, so an owner answering with another instance than
        // the requested one is followed. As NEW, the record then goes through validation again.
        r.mEntry.fblockKey = newKey;
        r.mStatus = CGRegistryRecord::NWM_ENTRY_STATUS_NEW;
        r.mEntry.preferredInstance = 0;
        r.mEntry.status = 1;
        r.mVisibility = CGRegistryRecord::VISIBLE;
        if (r.isLocalClient())
        {
            // The internal table is searched under the old key. The entry is erased only if it
            // belongs to the acknowledging client.
            int const i = mInternalDevices.findKey(entry.fblockKey);
            if (i >= 0 && mInternalDevices.get(i).clientID == entry.clientID)
            {
                mInternalDevices.erase(i);
                trace.sendFormattedMessage("%04X REGP::changeFBlock - removed c %X - 0x%04X ", mOwnSubnet,
                                           entry.clientID, entry.fblockKey);
                setChangeFlags(entry.fblockKey);
            }
            else if (i >= 0)
            {
                trace.sendFormattedMessage("REGP(%04X)::changeFBlock - not removed c %X - 0x%04X ", mOwnSubnet,
                                           entry.clientID, entry.fblockKey);
            }
        }
        validate(false);
        // Leaving at once keeps the loop from going on over mRecords after validate().
        return;
    }

    // 2. The master confirms a change: re-register under the answered key.
    for (CGRegistryRecord const& r : mRecords)
    {
        // mResponseKey was set when the change was requested in step 3, so only an answer with
        // exactly that key fits.
        if (r.mEntry.fblockKey != entry.fblockKey || r.mEntry.deviceAddress != entry.deviceAddress ||
            r.mEntry.clientID != entry.clientID || r.mResponseKey != newKey)
        {
            continue;
        }
        SFBlockEntry answered = entry;
        // Taken over before unregisterMostDevice runs, since that call may erase the record behind
        // r.
        answered.fblockKey = r.mResponseKey;
        CGFBlockEntryTable withdrawn;
        withdrawn.insert(entry);
        CGFBlockEntryTable registered;
        registered.insert(answered);
        // Both calls are deferred so that no validation sees the state between them, with the old
        // key gone and the new one not yet active. The single validation follows in
        // resolveDeferred.
        unregisterMostDevice(withdrawn, true);
        registerMostDevice(registered, true, false);
        // A local client's device is not in subnet 0: resolve its own subnet
        // too, or the record stays deferred for good.
        tZyUInt8 const subnet = ZyMOSTTypes::getSubnetID(entry.deviceAddress);
        if (subnet != 0)
        {
            markDeferredNew(subnet);
        }
        resolveDeferred(0);
        return;
    }

    // 3. A change of a local client's FBlock is asked for.
    int const i = mInternalDevices.findKey(entry.fblockKey);
    // Only FBlocks of local clients stand in mInternalDevices, so a request for another one ends
    // here without effect.
    if (i < 0)
    {
        return;
    }
    int const p = findRecord(CGRegistryRecord(mInternalDevices.get(i)));
    if (p < 0)
    {
        return;
    }
    CGRegistryRecord& r = mRecords[static_cast<std::size_t>(p)];
    if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_VALID ||
        r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_VALIDATED ||
        r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_NEW)
    {
        // The old key has to be saved before it is overwritten; the acknowledgement is matched
        // against it. A record already in CHANGE skips this block, keeps its keys and only has its
        // owner asked again.
        r.mOldKey = r.mEntry.fblockKey;
        r.mEntry.fblockKey = newKey;
        r.mResponseKey = newKey;
        r.mStatus = CGRegistryRecord::NWM_ENTRY_STATUS_CHANGE;
    }
    if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_CHANGE)
    {
        mOwner.triggerClientDeviceChange(r.mEntry.deviceAddress, r.mOldKey, newInstance, r.mEntry.clientID);
        // Only the network master limits the time for the answer. Stopping first makes a repeated
        // request start the full timeout again.
        if (mConfig.isNetworkMaster())
        {
            CZyTimer& timer = r.ensureTimer(*this);
            timer.stop();
            timer.start(mConfig.getExternalChangeTimeout(), 1);
        }
    }
}

void CGRegistryProvider::registerLogDev(TZyVector<tZyUInt16> const& keys, tZyUInt32 ownerAddress)
{
    for (tZyUInt16 key : keys)
    {
        // mDeviceControllers is kept sorted by key. The first owner of a key stays: registering
        // the key again changes nothing, but the update is still sent.
        auto const at = std::lower_bound(mDeviceControllers.begin(), mDeviceControllers.end(), key,
                                         [](SDeviceControllerEntry const& e, tZyUInt16 k) { return e.fblockKey < k; });
        if (at == mDeviceControllers.end() || at->fblockKey != key)
        {
            mDeviceControllers.insert(static_cast<int>(at - mDeviceControllers.begin()),
                                      SDeviceControllerEntry{ownerAddress, key});
        }
    }
    sendUpdate(GMOSTNameRegistry::UPD_ID_DeviceController);
}

void CGRegistryProvider::unregisterLogDev(TZyVector<tZyUInt16> const& keys, tZyUInt32)
{
    for (tZyUInt16 key : keys)
    {
        auto const at = std::lower_bound(mDeviceControllers.begin(), mDeviceControllers.end(), key,
                                         [](SDeviceControllerEntry const& e, tZyUInt16 k) { return e.fblockKey < k; });
        // Keys that are not registered are passed over. The key alone decides what is removed.
        if (at != mDeviceControllers.end() && at->fblockKey == key)
        {
            mDeviceControllers.erase(static_cast<int>(at - mDeviceControllers.begin()));
        }
    }
    sendUpdate(GMOSTNameRegistry::UPD_ID_DeviceController);
}

// Changes the status only: it neither validates nor sends an update.
void CGRegistryProvider::processNCEValidEntries()
{
    CZyTraceScope const trace(sValidate);
    trace.sendMessage("REGP::processNCEValidEntries");
    for (CGRegistryRecord& r : mRecords)
    {
        if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_NCE)
        {
            trace.sendFormattedMessage("%04X REGP::processNCEValidEntries - processing d: 0x%X - 0x%04X ", mOwnSubnet,
                                       r.mEntry.deviceAddress, r.mEntry.fblockKey);
            r.mStatus = CGRegistryRecord::NWM_ENTRY_STATUS_VALID;
        }
    }
}

// With check set, an ignored record goes only if its key is in mWithdrawn. Given ignored records
// for 0x2201 and 0x3101 and only 0x2201 withdrawn, the one for 0x3101 stays.
void CGRegistryProvider::cleanUpIgnoredEntries(bool check)
{
    CZyTraceScope const trace(sValidate);
    for (int i = 0; i < static_cast<int>(mRecords.size());)
    {
        CGRegistryRecord const& r = mRecords[static_cast<std::size_t>(i)];
        if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_IGNORE &&
            (!check || mWithdrawn.findKey(r.mEntry.fblockKey) >= 0))
        {
            trace.sendFormattedMessage("%04X REGP::cleanUpIgnoredEntries - cleaned up d: 0x%X - 0x%04X ", mOwnSubnet,
                                       r.mEntry.deviceAddress, r.mEntry.fblockKey);
            mRecords.erase(i);
        }
        else
        {
            ++i;
        }
    }
}

// Finishes what invalidateOrErase began for valid records. Until this runs, an INVALID record
// still counts in registerMostDevice and keeps a doubled key from getting its extra record.
void CGRegistryProvider::removeInvalidEntries()
{
    CZyTraceScope const trace(sValidate);
    for (int i = 0; i < static_cast<int>(mRecords.size());)
    {
        CGRegistryRecord const& r = mRecords[static_cast<std::size_t>(i)];
        if (r.mStatus == CGRegistryRecord::NWM_ENTRY_STATUS_INVALID)
        {
            trace.sendFormattedMessage("%04X REGP::removeInvalidEntries - removed d: 0x%X - 0x%04X ", mOwnSubnet,
                                       r.mEntry.deviceAddress, r.mEntry.fblockKey);
            // r must not be used beyond this point, which is why the trace comes first.
            mRecords.erase(i);
        }
        else
        {
            ++i;
        }
    }
}
