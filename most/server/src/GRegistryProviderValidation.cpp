// Validation of the registry provider's records: instance-id conflicts, the
// copy into the published tables and the name-registry events.
#include <most_registry/GRegistryProvider.hpp>
#include <most_registry/IGRegistryOwner.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/ZyMOSTConfig.hpp>

#include "RegistryTrace.hpp"

#include <corekit/ZyAssert.hpp>

#include <new>
#include <cstdio>
#include <string>

using namespace RegistryTrace;

namespace
{
typedef CGRegistryRecord R;

// Status in CHANGE, NEW or NEW_INSTID: its FBlock has work for validate.
bool hasWork(tZyUInt32 status)
{
    return status == R::NWM_ENTRY_STATUS_CHANGE || status == R::NWM_ENTRY_STATUS_NEW ||
           status == R::NWM_ENTRY_STATUS_NEW_INSTID;
}

// Longer texts of the record list are traced in parts.
constexpr std::size_t RECORD_LIST_PART = 350;
constexpr unsigned char RECORD_LIST_LEVEL = 0x08;
} // namespace

void CGRegistryProvider::validated(CGRegistryRecord& record)
{
    record.mStatus = R::NWM_ENTRY_STATUS_VALIDATED;
    // A held-back record stays held back until its subnet's communication
    // state releases it.
    if (record.mVisibility != R::HELD_BACK)
    {
        record.mVisibility = R::VISIBLE;
        record.mEntry.status = 1;
    }
}

void CGRegistryProvider::validate(bool force)
{
    // 1. The FBlocks with work, sorted, each once.
    TZySortedVector<tZyUInt8> fblocks;
    for (CGRegistryRecord const& r : mRecords)
    {
        if (hasWork(r.mStatus))
        {
            fblocks.insert(r.getFBlockID());
        }
    }

    TZyVector<tZyUInt16> leaveUnresolved;
    for (tZyUInt8 fblock : fblocks)
    {
        // 2. The group: records that had conflicts in front.
        TZyVector<int> group;
        for (int i = static_cast<int>(mRecords.size()) - 1; i >= 0; --i)
        {
            CGRegistryRecord const& r = mRecords[static_cast<std::size_t>(i)];
            if (r.getFBlockID() != fblock)
            {
                continue;
            }
            if (r.mConflictCount >= 1)
            {
                group.insert(0, i);
            }
            else
            {
                group.push_back(i);
            }
        }
        // 3. Each new record of the group.
        for (int q : group)
        {
            tZyUInt32 const status = mRecords[static_cast<std::size_t>(q)].mStatus;
            if (status == R::NWM_ENTRY_STATUS_NEW || status == R::NWM_ENTRY_STATUS_NEW_INSTID)
            {
                handleGroupRecord(q, group, leaveUnresolved);
            }
        }
    }

    // 4. Publication.
    copyRegistry();
    bool const subnetsChanged = updateValidSubnets();

    // 5. Events, in this order.
    bool const addedOrRemoved = !mAdded.empty() || !mRemoved.empty();
    CZyTraceScope const trace(sValidate);
    if (addedOrRemoved)
    {
        trace.sendFormattedMessage("REGP::UPD_ID_PublicRegistry update on subnet: 0x%04X", mOwnSubnet);
        sendUpdate(GMOSTNameRegistry::UPD_ID_FullRegistry);
    }
    if (mInternalChanged)
    {
        mInternalChanged = false;
        trace.sendFormattedMessage("REGP::UPD_ID_InternalDevice update on subnet: 0x%04X", mOwnSubnet);
        sendUpdate(GMOSTNameRegistry::UPD_ID_InternalDevice);
    }
    if (mInternalChangedFiltered)
    {
        mInternalChangedFiltered = false;
        trace.sendMessage("REGP::UPD_ID_InternalDevice update");
        sendUpdate(GMOSTNameRegistry::UPD_ID_InternalDeviceFiltered);
    }
    if (subnetsChanged || force || addedOrRemoved)
    {
        CGMOSTNameRegistryDeltaEvent* const delta =
            new (std::nothrow) CGMOSTNameRegistryDeltaEvent(mValidSubnets, mAdded, mRemoved);
        if (ZY_ASSERT(delta != nullptr))
        {
            delta->send();
        }
    }
    if (!mNewlyVisible.empty() || !mWithdrawn.empty())
    {
        sendUpdate(GMOSTNameRegistry::UPD_ID_PublicRegistry);
    }

    // 6. The pass is over.
    mNewlyVisible.clear();
    mWithdrawn.clear();
    mAdded.clear();
    mRemoved.clear();
    for (tZyUInt16 device : leaveUnresolved)
    {
        mUnresolvedDevices.remove(device);
    }
}

void CGRegistryProvider::handleGroupRecord(int q, TZyVector<int> const& group, TZyVector<tZyUInt16>& leaveUnresolved)
{
    CGRegistryRecord& rec = mRecords[static_cast<std::size_t>(q)];
    tZyUInt16 const device = rec.mEntry.deviceAddress;
    tZyUInt8 const fblock = rec.getFBlockID();
    tZyUInt8 const instance = rec.getInstanceID();

    // a. Other subnets are the network master's business.
    if (!mConfig.isNetworkMaster() && !isOwnSubnet(device))
    {
        validated(rec);
        return;
    }

    // b. Does q need an instance id?
    int sameInstance = 0;
    for (int g : group)
    {
        CGRegistryRecord const& r = mRecords[static_cast<std::size_t>(g)];
        if (r.mStatus != R::NWM_ENTRY_STATUS_INVALID && r.getInstanceID() == instance)
        {
            ++sameInstance;
        }
    }
    bool const needsID =
        sameInstance > 1 || instance == 0xFF || rec.mStatus == R::NWM_ENTRY_STATUS_NEW_INSTID ||
        rec.mEntry.preferredInstance != 0 ||
        (instance == 0 && fblock != 2 && fblock != 15 && !ZySystemConfig::getMOSTConfig().isInstanceZeroReal());
    if (!needsID)
    {
        validated(rec);
        return;
    }

    // c. Central conflict handling: the diagnostics decide, the records are ignored.
    if (mConfig.isCentralConflictHandling())
    {
        CGFBlockEntryTable conflict;
        conflict.setDuplicatesAllowed(true);
        TZyVector<int> members;
        for (int own = 1; own >= 0; --own)
        {
            for (std::size_t i = 0; i < mRecords.size(); ++i)
            {
                CGRegistryRecord const& r = mRecords[i];
                if (r.mEntry.fblockKey == rec.mEntry.fblockKey && isOwnSubnet(r.mEntry.deviceAddress) == (own == 1))
                {
                    conflict.insert(r.mEntry);
                    members.push_back(static_cast<int>(i));
                }
            }
        }
        mOwner.reportConflictGroup(conflict);
        for (int m : members)
        {
            CGRegistryRecord& r = mRecords[static_cast<std::size_t>(m)];
            r.mStatus = r.mStatus == R::NWM_ENTRY_STATUS_VALID ? R::NWM_ENTRY_STATUS_IGNORE_PENDING
                                                               : R::NWM_ENTRY_STATUS_IGNORE;
        }
        rec.mStatus = R::NWM_ENTRY_STATUS_IGNORE;
        return;
    }

    if (!mConfig.isSkipUnresolvedConflicts() && mUnresolvedDevices.find(device) >= 0 &&
        DSYSMOSTTypes::isExtMostAddress(device))
    {
        rec.mStatus = R::NWM_ENTRY_STATUS_IGNORE;
        leaveUnresolved.push_back(device);
        CZyTraceScope(sValidate).sendFormattedMessage("REGP::conflict resolution 0x%04X 0x%04X ignored", device,
                                                      rec.mEntry.fblockKey);
        return;
    }

    // A device that still changes another FBlock is answered first.
    if (!DSYSMOSTTypes::isIntMostAddress(device))
    {
        for (CGRegistryRecord const& r : mRecords)
        {
            if (r.mEntry.deviceAddress == device && r.mStatus == R::NWM_ENTRY_STATUS_CHANGE)
            {
                return;
            }
        }
    }

    rec.stopTimer();
    bool taken[256] = {};
    taken[0] = true;
    taken[0xFF] = true;
    for (int g : group)
    {
        taken[mRecords[static_cast<std::size_t>(g)].getInstanceID()] = true;
    }
    tZyUInt8 target = 0;
    if (rec.mEntry.preferredInstance != 0 && !taken[rec.mEntry.preferredInstance])
    {
        target = rec.mEntry.preferredInstance;
    }
    for (unsigned t = 1; target == 0 && t < 0xFF; ++t)
    {
        if (!taken[t])
        {
            target = static_cast<tZyUInt8>(t);
        }
    }

    if (target == 0)
    {
        return; // no free id: q waits as it is
    }
    if (target == instance)
    {
        validated(rec);
        return;
    }
    // After too many passes q is ignored or hands the key to its rival.
    tZyUInt32 const checked = checkConflictingEntry(q);
    if (checked == R::NWM_ENTRY_STATUS_IGNORE || checked == R::NWM_ENTRY_STATUS_ADD)
    {
        return;
    }
    CGRegistryRecord& r = mRecords[static_cast<std::size_t>(q)];
    CZyTimer& timer = r.renewTimer(*this);
    r.mOldKey = r.mEntry.fblockKey;
    r.mEntry.fblockKey = static_cast<tZyUInt16>((r.mEntry.fblockKey & 0xFF00u) | target);
    r.mStatus = R::NWM_ENTRY_STATUS_CHANGE;
    mOwner.triggerClientDeviceChange(device, r.mOldKey, target, r.mEntry.clientID);
    timer.start(r.isLocalClient() ? LOCAL_CHANGE_TIMEOUT_MS : mConfig.getExternalChangeTimeout(), 1);
}

tZyUInt32 CGRegistryProvider::checkConflictingEntry(int record)
{
    CGRegistryRecord& q = mRecords[static_cast<std::size_t>(record)];
    tZyInt32 const limit = mConfig.getConflictRetryMax();
    if (q.mConflictCount <= limit)
    {
        ++q.mConflictCount;
        return q.mStatus;
    }
    CZyTraceScope const trace(sValidate);
    tZyUInt16 const device = q.mEntry.deviceAddress;
    tZyUInt16 const key = q.mEntry.fblockKey;
    trace.sendFormattedWarning("REGP::checkConflictingEntry retryMax reached DevID=0x%04X FBKey=0x%04X count=%d",
                               device, key, q.mConflictCount);
    if (q.getInstanceID() == 0 || q.getInstanceID() == 0xFF)
    {
        q.mStatus = R::NWM_ENTRY_STATUS_IGNORE;
    }
    else
    {
        bool resolved = false;
        for (CGRegistryRecord& r : mRecords)
        {
            if (&r == &q || r.mStatus != R::NWM_ENTRY_STATUS_ADD || r.mEntry.fblockKey != key ||
                (DSYSMOSTTypes::isExtMostAddress(r.mEntry.deviceAddress) && !mConfig.isNetworkMaster()))
            {
                continue;
            }
            if (r.mEntry.deviceAddress == device || r.mConflictCount >= limit)
            {
                trace.sendFormattedWarning(
                    "REGP::NWM_ENTRY_STATUS_IGNORE both tDevID=0x%04X rDevID=0x%04X FBKey=0x%04X",
                    r.mEntry.deviceAddress, device, key);
                r.mStatus = R::NWM_ENTRY_STATUS_IGNORE;
                q.mStatus = R::NWM_ENTRY_STATUS_IGNORE;
                resolved = true;
                break;
            }
            if (mConfig.isTakeOverAddedEntry())
            {
                trace.sendFormattedWarning("REGP::checkConflictingEntry change ADD->NEW DevID=0x%04X FBKey=0x%04X",
                                           device, key);
                r.mStatus = R::NWM_ENTRY_STATUS_NEW;
                q.mStatus = R::NWM_ENTRY_STATUS_ADD;
                resolved = true;
                break;
            }
        }
        if (!resolved)
        {
            trace.sendFormattedWarning("REGP::NWM_ENTRY_STATUS_IGNORE DevID=0x%04X FBKey=0x%04X count=%d", device, key,
                                       q.mConflictCount);
            q.mStatus = R::NWM_ENTRY_STATUS_IGNORE;
            for (CGRegistryRecord& r : mRecords)
            {
                if (&r != &q && r.mEntry.fblockKey == key && r.mEntry.deviceAddress == device &&
                    r.mStatus != R::NWM_ENTRY_STATUS_IGNORE)
                {
                    r.mStatus = R::NWM_ENTRY_STATUS_IGNORE_PENDING;
                }
            }
        }
    }
    if (q.mStatus == R::NWM_ENTRY_STATUS_IGNORE)
    {
        trace.sendFormattedMessage("REGP::checkConflictingEntry added UnresolvedConflict 0x%04X 0x%04X ignored", device,
                                   key);
        mUnresolvedDevices.insert(device);
        mOwner.onIgnoredFBlockKey(device, key);
    }
    return q.mStatus;
}

void CGRegistryProvider::checkForCounterpartConflict(int record, bool scan)
{
    CGRegistryRecord& c = mRecords[static_cast<std::size_t>(record)];
    c.stopTimer();
    c.mStatus = R::NWM_ENTRY_STATUS_NEW;
    tZyInt32 const limit = mConfig.getConflictRetryMax();
    CZyTraceScope const trace(sValidate);
    if (scan && c.mConflictCount >= limit)
    {
        for (CGRegistryRecord& r : mRecords)
        {
            if (r.mStatus == R::NWM_ENTRY_STATUS_ADD && r.mEntry.fblockKey == c.mOldKey &&
                r.mEntry.deviceAddress != c.mEntry.deviceAddress)
            {
                r.mStatus = R::NWM_ENTRY_STATUS_NEW;
                trace.sendFormattedWarning("REGP:: checkForCounterpartConflict %04X %04X(add) <-> %04X %04X(new) "
                                           "count: %d",
                                           r.mEntry.deviceAddress, r.mEntry.fblockKey, c.mEntry.deviceAddress,
                                           c.mEntry.fblockKey, c.mConflictCount);
                return;
            }
        }
    }
    for (int i = static_cast<int>(mRecords.size()) - 1; i >= 0; --i)
    {
        CGRegistryRecord& r = mRecords[static_cast<std::size_t>(i)];
        if (r.mStatus == R::NWM_ENTRY_STATUS_ADD && r.mEntry.fblockKey == c.mOldKey && r.mConflictCount < limit)
        {
            r.mStatus = R::NWM_ENTRY_STATUS_NEW;
            trace.sendFormattedWarning("REGP:: checkForCounterpartConflict2 %04X %04X(add) <-> %04X %04X(new)",
                                       r.mEntry.deviceAddress, r.mEntry.fblockKey, c.mEntry.deviceAddress,
                                       c.mEntry.fblockKey);
            return;
        }
    }
}

void CGRegistryProvider::destroyConflictingEntry(int record, bool timeout)
{
    CGRegistryRecord& c = mRecords[static_cast<std::size_t>(record)];
    c.stopTimer();
    CZyTraceScope const trace(sDestroyConflictingEntry);
    if (timeout && DSYSMOSTTypes::isExtMostAddress(c.mEntry.deviceAddress) &&
        ZySystemConfig::getMOSTConfig().isRescanOnExternalTimeout() && mOwner.hasDeviceScanner())
    {
        trace.sendFormattedWarning("REGP::destroyConflictingEntry timeout->trigger rescan DevID=0x%04X FBKey=0x%04X "
                                   "count=%d",
                                   c.mEntry.deviceAddress, c.mEntry.fblockKey, c.mConflictCount);
        mOwner.restartDeviceTimer(c.mEntry.deviceAddress);
        return;
    }
    c.mEntry.fblockKey = c.mOldKey;
    c.mStatus = R::NWM_ENTRY_STATUS_NEW;
    trace.sendFormattedMessage("REGP::destroyConflictingEntry DevID=0x%04X FBKey=0x%04X count=%d (%s)",
                               c.mEntry.deviceAddress, c.mEntry.fblockKey, c.mConflictCount, timeout ? "timeout" : "");
}

void CGRegistryProvider::onTimerExpired(CZyTimer const* timer)
{
    for (std::size_t i = 0; i < mRecords.size(); ++i)
    {
        if (mRecords[i].getTimer() == timer)
        {
            if (mRecords[i].mStatus == R::NWM_ENTRY_STATUS_CHANGE)
            {
                destroyConflictingEntry(static_cast<int>(i), true);
            }
            break;
        }
    }
    validate(false);
}

void CGRegistryProvider::processEvent(CZyTimerEvent const& event)
{
    onTimerExpired(event.getTimer());
}

void CGRegistryProvider::copyRegistry()
{
    // 1. Without pending conflicts (or with communication) nothing waits.
    bool noWait = mOwner.getCommunicationState() != 0;
    if (!noWait)
    {
        noWait = true;
        for (CGRegistryRecord const& r : mRecords)
        {
            if (r.mStatus == R::NWM_ENTRY_STATUS_ADD || r.mStatus == R::NWM_ENTRY_STATUS_CHANGE ||
                r.mStatus == R::NWM_ENTRY_STATUS_NEW)
            {
                noWait = false;
                break;
            }
        }
    }
    if (noWait)
    {
        mUnresolvedDevices.clear();
    }

    // 2.
    mPublicRegistry.clear();
    mFullRegistry.clear();
    mNewlyVisible.clear();
    mWithdrawn.clear();
    mAdded.clear();
    mRemoved.clear();
    CZyTraceScope const trace(sValidate);
    trace.sendFormattedMessage("REGP::copyRegistry on sub 0x%04X", mOwnSubnet);
    bool const listRecords = sValidate.isFlagSet(RECORD_LIST_LEVEL);
    std::string list;

    // 3.
    bool const master = mConfig.isNetworkMaster();
    for (std::size_t i = 0; i < mRecords.size(); ++i)
    {
        CGRegistryRecord& r = mRecords[i];
        if (listRecords)
        {
            char line[96];
            std::snprintf(line, sizeof line, "\nREG %d device 0x%04X %04X(%u) - 0x%X", static_cast<int>(i),
                          r.mEntry.deviceAddress, r.mEntry.fblockKey, r.mStatus, r.mEntry.clientID);
            list += line;
            if (list.size() > RECORD_LIST_PART)
            {
                trace.sendFormattedMessage("%s", list.c_str());
                list.clear();
            }
        }
        switch (r.mStatus)
        {
        case R::NWM_ENTRY_STATUS_VALID:
            if (r.mVisibility == R::VISIBLE)
            {
                mPublicRegistry.insert(r.mEntry);
            }
            else if (r.mVisibility == R::READY_TO_COPY)
            {
                r.mVisibility = R::VISIBLE;
                r.mEntry.status = 1;
                mNewlyVisible.insert(r.mEntry);
                mPublicRegistry.insert(r.mEntry);
            }
            mFullRegistry.insert(r.mEntry);
            break;
        case R::NWM_ENTRY_STATUS_INVALID:
            mWithdrawn.insert(r.mEntry);
            mRemoved.insert(r.mEntry);
            break;
        case R::NWM_ENTRY_STATUS_VALIDATED:
        {
            bool const local = r.isLocalClient();
            if (!((mFullRegistry.find(r.mEntry) < 0 && local) || noWait || (!master && local)))
            {
                break;
            }
            r.mStatus = R::NWM_ENTRY_STATUS_VALID;
            if (local)
            {
                if (mInternalDevices.insert(r.mEntry))
                {
                    trace.sendFormattedMessage("%d REGP::insert subnet valid int dev 0x%04X - 0x%X",
                                               static_cast<int>(i), r.mEntry.fblockKey, r.mEntry.clientID);
                    setChangeFlags(r.mEntry.fblockKey);
                }
                else
                {
                    trace.sendFormattedError("%d REGP::insert subnet valid internal device 0x%04X - 0x%X failed",
                                             static_cast<int>(i), r.mEntry.fblockKey, r.mEntry.clientID);
                }
            }
            mAdded.insert(r.mEntry);
            mFullRegistry.insert(r.mEntry);
            if (r.mVisibility == R::VISIBLE)
            {
                mNewlyVisible.insert(r.mEntry);
                mPublicRegistry.insert(r.mEntry);
            }
            if (r.mResponseKey != 0)
            {
                trace.sendFormattedMessage("%04X REGP::triggerResponseClientDeviceChange 0x%04X (0x%04X) - 0x%X",
                                           mOwnSubnet, r.mEntry.fblockKey, r.mOldKey, r.mEntry.clientID);
                mOwner.triggerResponseClientDeviceChange(r.mEntry.clientID, r.mOldKey, r.getInstanceID());
                r.mResponseKey = 0;
            }
            break;
        }
        case R::NWM_ENTRY_STATUS_IGNORE_PENDING:
            r.mStatus = R::NWM_ENTRY_STATUS_IGNORE;
            mWithdrawn.insert(r.mEntry);
            mRemoved.insert(r.mEntry);
            if (mOwner.isConfigurationChangePending())
            {
                r.mStatus = R::NWM_ENTRY_STATUS_NCE;
                mOwner.triggerConfigurationChange();
            }
            break;
        default:
            break;
        }
    }
    if (!list.empty())
    {
        trace.sendFormattedMessage("%s", list.c_str());
    }

    // 4.
    if (!mWithdrawn.empty())
    {
        if (mConfig.isCleanUpIgnoredAfterCopy())
        {
            cleanUpIgnoredEntries(true);
        }
        removeInvalidEntries();
    }
}

bool CGRegistryProvider::updateValidSubnets()
{
    tValidSubnetSet const previous(mValidSubnets);
    mValidSubnets.clear();
    CZyTraceScope const trace(sUpdateValidSubnets);
    for (CZySubnetEntry const& subnet : mSubnets)
    {
        bool valid = true;
        for (CGRegistryRecord const& r : mRecords)
        {
            if (ZyMOSTTypes::getSubnetID(r.mEntry.deviceAddress) != subnet.getSubnetID())
            {
                continue;
            }
            if (r.mStatus == R::NWM_ENTRY_STATUS_VALIDATED || r.mStatus == R::NWM_ENTRY_STATUS_ADD ||
                r.mStatus == R::NWM_ENTRY_STATUS_CHANGE || r.mStatus == R::NWM_ENTRY_STATUS_NEW ||
                r.mStatus == R::NWM_ENTRY_STATUS_DEFERRED)
            {
                trace.sendFormattedMessage(
                    "REGP::updateValidSubnets() not valid FBKey=0x%04X old=0x%04X status=0x%02X!", r.mEntry.fblockKey,
                    r.mOldKey, r.mStatus);
                valid = false;
                break;
            }
        }
        if (valid)
        {
            mValidSubnets.insert(subnet.getSubnetID());
        }
    }
    mSomeSubnetValid = !mValidSubnets.empty();
    return static_cast<TZyVector<tZyUInt8> const&>(mValidSubnets) != static_cast<TZyVector<tZyUInt8> const&>(previous);
}
