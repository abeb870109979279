/*
 * Turns reports on drive access, SMART sectors, partitions, temperature, height and the safe mode
 * into results in a DTC table that the caller supplies. The constructor ties table entries to
 * chains of environment data items; a failure fills those items from members of this object and a
 * pass empties them. Clearing DTC_FG_REPORTED marks an entry to go out again, and the return
 * values tell the caller about such changes. Access reports steer the rest: mEnabled gates the
 * SMART and partition reports, and two latches decide whether an access error counts against
 * start-up or run time. The bit flip result is derived from the sector count results and the mount
 * state.
 */
#include <hddmgr_core/CommonDTCInfoProcessor.hpp>
#include <hddmgr_core/EnvironmentController.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <cstring>
#include <initializer_list>

namespace NHddMgrGeneral
{

namespace
{

// Entry i starts at offset 2 + 12 * i, so the last one ends before offset 362. A sector handed to
// findEntry() must be at least that long, since the search has no length to check.
const unsigned kEntryCount = 30;
const unsigned kEntrySize = 12;
const unsigned kFirstEntry = 2;
// The partition masks are 16 bits wide with one bit for each id, so 15 is the highest id that
// fits.
const int kMaxPartitionId = 15;

// The sector entry of an attribute id, or null.
const uint8_t* findEntry(const uint8_t* sector, uint8_t id)
{
    for (unsigned i = 0; i < kEntryCount; ++i)
    {
        const uint8_t* e = sector + kFirstEntry + i * kEntrySize;
        if (e[0] == id)
            return e;
    }
    return nullptr;
}

// The values 0, 254 and 255 count as no measurement; callers then keep the last good value or mark
// the count invalid.
bool validValue(unsigned v)
{
    return v >= 1 && v <= 253;
}

// Writes the low byte first whatever the host's byte order: 0x0102 with n = 2 gives 02 01.
void putLE(uint8_t* out, uint32_t v, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        out[i] = uint8_t(v >> (8 * i));
}

} // namespace

// The position of an id is also its index in mThresholds and picks its pair in mSmartRecord: id 5
// at position 4 has its value in byte 9. A change of order moves both.
const uint8_t CCommonDTCInfoProcessor::kSmartAttributes[SMART_ATTRIBUTE_COUNT] = {1, 2,  3,  4,   5,   7,   8,
                                                                                  9, 10, 12, 192, 193, 194, 197};

// The length is one more than the id and value pairs because the status byte follows them. It
// lives outside the record, and both pointers must outlive the item.
CSmartStatusItem::CSmartStatusItem(const uint8_t* record, const uint8_t* status)
    : CStoreItem(0x4207, 2 * CCommonDTCInfoProcessor::SMART_ATTRIBUTE_COUNT + 1, record, true), mStatus(status)
{
}

SEnvSegment CSmartStatusItem::segment(unsigned n) const
{
    // Without a payload even the status byte is withheld, so the item is sent whole or not at all.
    // An empty segment also answers any n above 1.
    if (!hasData())
        return SEnvSegment{nullptr, 0};
    if (n == 0)
        return SEnvSegment{payload(), uint16_t(2 * CCommonDTCInfoProcessor::SMART_ATTRIBUTE_COUNT)};
    if (n == 1)
        return SEnvSegment{mStatus, 1};
    return SEnvSegment{nullptr, 0};
}

// The items point into this object's own buffers and the table points at the items, so the object
// must stay at its address while the table is in use.
CCommonDTCInfoProcessor::CCommonDTCInfoProcessor(DTCData* dtcBase, const SDTCSetup& setup, CEnvironmentController* env)
    : mDTCBase(dtcBase), mEnv(env), mStartupInfoItem(2, 1, &mStartupInfo, false),
      mSmartStatusItem(mSmartRecord, &mSmartDiagStatus), mDriveErrorItem(0x4251, 1, &mDriveErrorInfo, false),
      mRuntimeSmartItem(0x4206, 2 * SMART_ATTRIBUTE_COUNT, mSmartRecord, true),
      mCheckMaskItem(1, 2, mCheckMaskBytes, false),
      mCheckSmartItem(0x4206, 2 * SMART_ATTRIBUTE_COUNT, mSmartRecord, true),
      mFormatMaskItem(1, 2, mFormatMaskBytes, false),
      mCriticalSmartItem(0x4206, 2 * SMART_ATTRIBUTE_COUNT, mSmartRecord, true),
      mReallocatedItem(4, 4, mReallocated.bytes, false), mPendingItem(6, 4, mPending.bytes, false)
{
    HM_ASSERT(mDTCBase);
    // Each pair starts with its id and the value 0. Neither a value nor a threshold of 0 takes
    // part in evaluateSmart(), so nothing turns critical before the sectors arrive.
    for (unsigned i = 0; i < SMART_ATTRIBUTE_COUNT; ++i)
    {
        mSmartRecord[2 * i] = kSmartAttributes[i];
        mSmartRecord[2 * i + 1] = 0;
        mThresholds[i] = 0;
    }
    // The SMART record appears in several chains, each time through an item of its own, because an
    // item has a single next pointer and its own payload.
    mStartupInfoItem.next = &mSmartStatusItem;
    mDriveErrorItem.next = &mRuntimeSmartItem;
    mCheckMaskItem.next = &mCheckSmartItem;

    struct SChain
    {
        unsigned index;
        CEnvDataItem* head;
    };
    const SChain chains[] = {{DTC_HDD_MALFUNC_STARTUP, &mStartupInfoItem},
                             {DTC_HDD_MALFUNC_RUNTIME, &mDriveErrorItem},
                             {DTC_PARTITION_CHECK_FAILURE, &mCheckMaskItem},
                             {DTC_PARTITION_FORMAT_FAILURE, &mFormatMaskItem}};
    for (const SChain& c : chains)
    {
        dtc(c.index).active = 1;
        dtc(c.index).envData = c.head;
    }
    // Without the sensor the entry stays active but its result is INACTIVE. Neither setFailed()
    // nor setPassed() leaves that result, so later reports change nothing.
    dtc(DTC_CRITICAL_TEMP).active = 1;
    if (!setup.temperature)
        dtc(DTC_CRITICAL_TEMP).testResult = DTC_RESULT_INACTIVE;
    dtc(DTC_CRITICAL_HEIGHT).active = 1;
    if (!setup.height)
        dtc(DTC_CRITICAL_HEIGHT).testResult = DTC_RESULT_INACTIVE;
    const SChain smartChains[] = {{DTC_CRITICAL_SMART, &mCriticalSmartItem},
                                  {DTC_REALLOCATED_SECTORS_COUNT, &mReallocatedItem},
                                  {DTC_PENDING_SECTORS_COUNT, &mPendingItem}};
    for (const SChain& c : smartChains)
    {
        if (setup.smart)
        {
            dtc(c.index).active = 1;
            dtc(c.index).envData = c.head;
        }
        else
        {
            dtc(c.index).active = 0;
            dtc(c.index).testResult = DTC_RESULT_INACTIVE;
            dtc(c.index).envData = nullptr;
        }
    }
    // INACTIVE is only the starting point here: reportDtcAccessLock() writes the result directly,
    // so its first report takes effect whether locked or not.
    dtc(DTC_HDD_SAFE_MODE).active = 1;
    dtc(DTC_HDD_SAFE_MODE).testResult = DTC_RESULT_INACTIVE;
}

// --- DTC results ---------------------------------------------------------

bool CCommonDTCInfoProcessor::smartRecordStored() const
{
    return (mSmartFlags & (SMART_FG_THRESHOLDS | SMART_FG_ATTRIBUTES)) == (SMART_FG_THRESHOLDS | SMART_FG_ATTRIBUTES);
}

bool CCommonDTCInfoProcessor::holdsData(unsigned index) const
{
    for (const CEnvDataItem* item = mDTCBase[index].envData; item != nullptr; item = item->next)
        if (item->hasData())
            return true;
    return false;
}

void CCommonDTCInfoProcessor::fillPayloads(unsigned index)
{
    for (CEnvDataItem* item = dtc(index).envData; item != nullptr; item = item->next)
    {
        // The cast needs every item linked into a chain to be a CStoreItem. A SMART item stays
        // empty until both sectors were read, so that the initial zeros are not sent as
        // measurements.
        CStoreItem* s = static_cast<CStoreItem*>(item);
        if (s->smart() && !smartRecordStored())
            s->resetPayload();
        else
            s->setPayload(s->source());
    }
}

void CCommonDTCInfoProcessor::resetPayloads(unsigned index)
{
    for (CEnvDataItem* item = dtc(index).envData; item != nullptr; item = item->next)
        item->resetPayload();
}

// Also for a FAILED DTC: its entry goes out again with the data as they are.
bool CCommonDTCInfoProcessor::setFailed(unsigned index, bool withEnvData)
{
    DTCData& d = dtc(index);
    if (d.testResult == DTC_RESULT_INACTIVE)
        return false;
    d.testResult = DTC_RESULT_FAILED;
    d.flags &= uint8_t(~DTC_FG_REPORTED);
    if (withEnvData && d.envData != nullptr)
    {
        d.flags |= DTC_FG_ENV_DATA;
        fillPayloads(index);
    }
    return true;
}

bool CCommonDTCInfoProcessor::setPassed(unsigned index)
{
    DTCData& d = dtc(index);
    // Only a FAILED entry can pass; every other result stays as it is and the caller sees no
    // change.
    if (d.testResult != DTC_RESULT_FAILED)
        return false;
    resetPayloads(index);
    d.flags &= uint8_t(~(DTC_FG_REPORTED | DTC_FG_ENV_DATA));
    d.testResult = DTC_RESULT_PASSED;
    return true;
}

bool CCommonDTCInfoProcessor::reReport(unsigned index)
{
    resetPayloads(index);
    dtc(index).flags &= uint8_t(~DTC_FG_REPORTED);
    return true;
}

// PASSED, or first once more FAILED without the data its items still hold.
bool CCommonDTCInfoProcessor::passOrReReport(unsigned index)
{
    // This takes two calls when data are held: the first empties the items and leaves the DTC
    // FAILED, the next finds nothing held and lets it pass.
    if (failed(index) && holdsData(index))
        return reReport(index);
    return setPassed(index);
}

// --- SMART -------------------------------------------------------------------

bool CCommonDTCInfoProcessor::reportSMARTDiagnosticStatus(int status)
{
    // Only the first status taken while enabled counts; later ones are dropped.
    if (!mEnabled || mSmartDiagTaken)
        return false;
    mSmartDiagTaken = true;
    mSmartDiagStatus = uint8_t(status);
    // A status of 1 is the good one. With any other, for example 0, the start-up DTC fails, and
    // the byte must already be stored because the status item reads it through its pointer.
    if (status == 1)
        return false;
    return setFailed(DTC_HDD_MALFUNC_STARTUP, true);
}

bool CCommonDTCInfoProcessor::reportSMARTThresholdsSector(const uint8_t* sector, size_t length)
{
    if (sector == nullptr || length < SMART_SECTOR_SIZE || inactive(DTC_CRITICAL_SMART) || !mEnabled ||
        (mSmartFlags & SMART_FG_THRESHOLDS))
        return false;
    bool complete = true;
    for (unsigned i = 0; i < SMART_ATTRIBUTE_COUNT; ++i)
    {
        const uint8_t* e = findEntry(sector, kSmartAttributes[i]);
        if (e == nullptr)
        {
            HM_LOG(HMCommon::LOG_DETAIL, "SMART threshold sector doesn`t contain information on %i attribute",
                   kSmartAttributes[i]);
            // The threshold of a missing attribute stays 0, which switches off the comparison for
            // that attribute alone.
            complete = false;
            continue;
        }
        mThresholds[i] = e[1];
    }
    if (!complete)
        HM_LOG(HMCommon::LOG_WARNING,
               "Unable to find information on all monitored SMART attributes in the SMART thresholds sector");
    // Set for an incomplete sector too, so it is neither asked for nor accepted again. The
    // evaluation after it does nothing until an attributes sector was seen, so the two may come in
    // either order.
    mSmartFlags |= SMART_FG_THRESHOLDS;
    return evaluateSmart();
}

void CCommonDTCInfoProcessor::readRawCounts(const uint8_t* sector, size_t length)
{
    HM_ASSERT(sector && length >= 512);
    struct SCount
    {
        uint8_t id;
        SRawCount& count;
    };
    SCount counts[] = {{5, mReallocated}, {197, mPending}};
    for (SCount& c : counts)
    {
        const uint8_t* e = findEntry(sector, c.id);
        // An invalid count leaves its DTC alone in applyRawCountRule(), as a missing reading is no
        // proof of zero sectors.
        if (e == nullptr || !validValue(e[3]))
        {
            c.count.valid = false;
            continue;
        }
        // The low four raw bytes, lowest first: 2C 01 00 00 gives 300. Widening before the shift
        // keeps the top byte out of a sign bit.
        c.count.value = uint32_t(e[5]) | uint32_t(e[6]) << 8 | uint32_t(e[7]) << 16 | uint32_t(e[8]) << 24;
        c.count.valid = true;
    }
}

bool CCommonDTCInfoProcessor::reportSMARTAttributesSector(const uint8_t* sector, size_t length)
{
    if (sector == nullptr || length < SMART_SECTOR_SIZE || inactive(DTC_CRITICAL_SMART) || !mEnabled)
        return false;
    readRawCounts(sector, length);
    bool changed = applyRawCountRules();

    bool valueChanged = false;
    bool anyFound = false;
    bool complete = true;
    for (unsigned i = 0; i < SMART_ATTRIBUTE_COUNT; ++i)
    {
        const uint8_t* e = findEntry(sector, kSmartAttributes[i]);
        if (e == nullptr)
        {
            complete = false;
            continue;
        }
        anyFound = true;
        // An invalid reading does not overwrite the last good value.
        if (validValue(e[3]) && mSmartRecord[2 * i + 1] != e[3])
        {
            mSmartRecord[2 * i + 1] = e[3];
            valueChanged = true;
        }
    }
    if (!complete)
        HM_LOG(HMCommon::LOG_WARNING, "SMART attributes sector contain incomplete information on monitored attributes");
    // The first usable sector has to be evaluated even if it changed no value, since it may
    // complete the record for thresholds read earlier.
    const bool first = anyFound && !mAttributesSeen;
    if (anyFound)
    {
        mAttributesSeen = true;
        mSmartFlags |= SMART_FG_ATTRIBUTES;
    }
    if (valueChanged || first)
        changed |= evaluateSmart();
    // Runs after the count rules because it reads their results. The |= form calls it even when
    // something has changed already, which || would skip.
    changed |= applyBitFlipRule();
    return changed;
}

bool CCommonDTCInfoProcessor::evaluateSmart()
{
    if (!smartRecordStored())
        return false;
    HM_LOG(HMCommon::LOG_DETAIL, "Process smart data update...");
    ++mSmartEvaluations;
    for (unsigned i = 0; i < SMART_ATTRIBUTE_COUNT; ++i)
    {
        const unsigned v = mSmartRecord[2 * i + 1];
        const unsigned t = mThresholds[i];
        // Both numbers must lie within 1 to 253 and the value must be below its threshold: 30
        // against 36 is critical, 36 against 36 is not. The first hit decides.
        if (t >= 1 && t <= 253 && v != 0 && v < 254 && v < t)
        {
            mSmartFlags |= SMART_FG_CRITICAL;
            // An entry that has failed already is not sent again for each further critical
            // reading.
            if (failed(DTC_CRITICAL_SMART))
                return false;
            return setFailed(DTC_CRITICAL_SMART, true);
        }
    }
    mSmartFlags &= ~unsigned(SMART_FG_CRITICAL);
    return setPassed(DTC_CRITICAL_SMART);
}

bool CCommonDTCInfoProcessor::reportCriticalSMART()
{
    if (!mEnabled || failed(DTC_CRITICAL_SMART))
        return false;
    // The drive can be called critical before its sectors were read; the DTC then fails without
    // environment data.
    return setFailed(DTC_CRITICAL_SMART, smartRecordStored());
}

bool CCommonDTCInfoProcessor::reportNonCriticalSMART()
{
    if (!mEnabled)
        return false;
    return setPassed(DTC_CRITICAL_SMART);
}

bool CCommonDTCInfoProcessor::isThresholdsSectorRequired() const
{
    return !(mSmartFlags & SMART_FG_THRESHOLDS) && !inactive(DTC_CRITICAL_SMART);
}

// --- Raw sector counts and bit flips ----------------------------------------

bool CCommonDTCInfoProcessor::applyRawCountRule(unsigned index, SRawCount& count)
{
    if (!count.valid)
        return false;
    bool changed = false;
    // Zero passes. With 3 persisted and the DTC failed, another 3 changes nothing, while a 4
    // writes 04 00 00 00 and fails it again. The bytes are written first because setFailed() fills
    // the payload from them.
    if (count.value == 0)
        changed = setPassed(index);
    else if (!failed(index) || count.value != count.persisted)
    {
        putLE(count.bytes, count.value, 4);
        changed = setFailed(index, true);
    }
    return changed;
}

bool CCommonDTCInfoProcessor::applyRawCountRules()
{
    bool changed = applyRawCountRule(DTC_REALLOCATED_SECTORS_COUNT, mReallocated);
    changed |= applyRawCountRule(DTC_PENDING_SECTORS_COUNT, mPending);
    bool persist = false;
    // The persisted counts move only after both rules have compared against the old ones; done
    // earlier, a changed count would look unchanged. Both are then stored with one call, or kept
    // in memory only if there is no controller.
    for (SRawCount* c : {&mReallocated, &mPending})
    {
        if (c->valid && c->value != c->persisted)
        {
            c->persisted = c->value;
            persist = true;
        }
    }
    if (persist && mEnv != nullptr)
        mEnv->persistSectorCounts(mReallocated.persisted, mPending.persisted);
    return changed;
}

bool CCommonDTCInfoProcessor::reportPersistedSectorCounts(const SPersistedSectorCounts* counts)
{
    mPersistedAsked = true;
    if (counts == nullptr)
        return false;
    mReallocated.persisted = counts->reallocated;
    mReallocated.persistedGiven = true;
    mPending.persisted = counts->pending;
    mPending.persistedGiven = true;
    // A sector may have been read before the stored counts arrived, so the rules run again against
    // them. Counts that are still invalid change nothing.
    bool changed = applyRawCountRules();
    changed |= applyBitFlipRule();
    return changed;
}

bool CCommonDTCInfoProcessor::applyBitFlipRule()
{
    if (mMountState != MOUNT_NOT_OK)
        return setPassed(DTC_BITFLIP_DETECTION);
    const int32_t r = result(DTC_REALLOCATED_SECTORS_COUNT);
    const int32_t p = result(DTC_PENDING_SECTORS_COUNT);
    // Setting and clearing differ: both counts must be FAILED to raise the DTC, but one PASSED is
    // enough to clear it. INACTIVE does neither, so it cannot be raised with SMART switched off.
    if (failed(DTC_BITFLIP_DETECTION))
    {
        if (r == DTC_RESULT_PASSED || p == DTC_RESULT_PASSED)
            return setPassed(DTC_BITFLIP_DETECTION);
        return false;
    }
    if (r == DTC_RESULT_FAILED && p == DTC_RESULT_FAILED)
        return setFailed(DTC_BITFLIP_DETECTION, false);
    return false;
}

bool CCommonDTCInfoProcessor::reportConfiguredPartitionsMountState(bool mounted)
{
    HM_LOG(HMCommon::LOG_NOTICE, "Partitions mount state <%s>", mounted ? "OK" : "NOT OK");
    mMountState = mounted ? MOUNT_OK : MOUNT_NOT_OK;
    return applyBitFlipRule();
}

// --- Environment limits and the safe mode -------------------------------------

bool CCommonDTCInfoProcessor::reportCriticalTemp()
{
    // A repeated report would otherwise clear the reported flag each time and send the same entry
    // again.
    if (failed(DTC_CRITICAL_TEMP))
        return false;
    return setFailed(DTC_CRITICAL_TEMP, false);
}

bool CCommonDTCInfoProcessor::reportNonCriticalTemp()
{
    return setPassed(DTC_CRITICAL_TEMP);
}

bool CCommonDTCInfoProcessor::reportCriticalHeight()
{
    if (failed(DTC_CRITICAL_HEIGHT))
        return false;
    return setFailed(DTC_CRITICAL_HEIGHT, false);
}

bool CCommonDTCInfoProcessor::reportNonCriticalHeight()
{
    return setPassed(DTC_CRITICAL_HEIGHT);
}

bool CCommonDTCInfoProcessor::reportDtcAccessLock(bool locked)
{
    DTCData& d = dtc(DTC_HDD_SAFE_MODE);
    const int32_t want = locked ? DTC_RESULT_FAILED : DTC_RESULT_PASSED;
    if (d.testResult == want)
        return false;
    d.testResult = want;
    d.flags &= uint8_t(~DTC_FG_REPORTED);
    return true;
}

// --- Partitions ----------------------------------------------------------------

bool CCommonDTCInfoProcessor::partitionFailure(int id, unsigned index, uint16_t& mask, uint8_t* bytes, const char* what)
{
    if (!mEnabled || inactive(index) || id < 0 || id > kMaxPartitionId)
    {
        HM_LOG(HMCommon::LOG_WARNING, "Unable to service <%i> '%s' report!", id, what);
        return false;
    }
    // Partition 3 gives 0x0008; together with partition 0 the mask is 0x0009, sent as 09 00. A
    // partition already in the mask is not reported twice.
    const uint16_t bit = uint16_t(1u << id);
    if (mask & bit)
        return false;
    mask = uint16_t(mask | bit);
    putLE(bytes, mask, 2);
    return setFailed(index, true);
}

bool CCommonDTCInfoProcessor::reportPartitionCheckFailure(int id)
{
    return partitionFailure(id, DTC_PARTITION_CHECK_FAILURE, mCheckMask, mCheckMaskBytes, "partition check failed");
}

bool CCommonDTCInfoProcessor::reportPartitionFormatFailure(int id)
{
    return partitionFailure(id, DTC_PARTITION_FORMAT_FAILURE, mFormatMask, mFormatMaskBytes, "partition format failed");
}

bool CCommonDTCInfoProcessor::removeFromMask(int id, unsigned index, uint16_t& mask, uint8_t* bytes)
{
    // The shift relies on partitionSuccess() having limited the id to 0 to 15.
    const uint16_t bit = uint16_t(1u << id);
    if (!(mask & bit))
        return false;
    mask = uint16_t(mask & ~bit);
    putLE(bytes, mask, 2);
    if (mask == 0)
        return setPassed(index);
    // The smaller mask is reported again.
    dtc(index).flags &= uint8_t(~DTC_FG_REPORTED);
    return true;
}

bool CCommonDTCInfoProcessor::partitionSuccess(int id)
{
    if (!mEnabled || id < 0 || id > kMaxPartitionId)
        return false;
    // Any success of a partition, be it a mount, a check or a format, takes it out of both masks;
    // each DTC passes once its own mask is empty.
    bool changed = removeFromMask(id, DTC_PARTITION_CHECK_FAILURE, mCheckMask, mCheckMaskBytes);
    changed |= removeFromMask(id, DTC_PARTITION_FORMAT_FAILURE, mFormatMask, mFormatMaskBytes);
    return changed;
}

bool CCommonDTCInfoProcessor::reportPartitionMounted(int id)
{
    return partitionSuccess(id);
}

bool CCommonDTCInfoProcessor::reportPartitionCheckSuccess(int id)
{
    if (inactive(DTC_PARTITION_CHECK_FAILURE))
        return false;
    return partitionSuccess(id);
}

bool CCommonDTCInfoProcessor::reportPartitionFormatSuccess(int id)
{
    if (inactive(DTC_PARTITION_FORMAT_FAILURE))
        return false;
    return partitionSuccess(id);
}

// --- Drive access at start-up and run time ---------------------------------------

bool CCommonDTCInfoProcessor::reportPartitionsNotAvailable()
{
    bool generic = false;
    // An error that the item already holds is not overwritten by the missing partitions.
    if (mEnabled && !inactive(DTC_HDD_MALFUNC_RUNTIME) && !mDriveErrorItem.hasData())
    {
        mDriveErrorInfo = DRIVE_NO_PARTITIONS;
        generic = setFailed(DTC_HDD_MALFUNC_RUNTIME, true);
    }
    // The mount state is updated even while reports are disabled, and before the bit flip rule
    // that depends on it.
    mMountState = MOUNT_NOT_OK;
    const bool specific = applyBitFlipRule();
    HM_LOG(HMCommon::LOG_NOTICE,
           "'Partitions not available' report handled (isGenericDtcChange=%i, isSpecificDtcChange=%i)", int(generic),
           int(specific));
    return generic || specific;
}

bool CCommonDTCInfoProcessor::reportPartitionsAvailable()
{
    // With access errors in the info, available partitions alone do not clear the DTC; that is
    // left to reportEIDEAccessOk().
    if (!mEnabled || inactive(DTC_HDD_MALFUNC_RUNTIME) ||
        (failed(DTC_HDD_MALFUNC_RUNTIME) && mDriveErrorInfo != DRIVE_NO_PARTITIONS))
    {
        HM_LOG(HMCommon::LOG_WARNING, "Unable to service 'partitions available' report");
        return false;
    }
    mRuntimeLatch = true;
    if (!failed(DTC_HDD_MALFUNC_RUNTIME))
        return false;
    mDriveErrorInfo = 0;
    return passOrReReport(DTC_HDD_MALFUNC_RUNTIME);
}

bool CCommonDTCInfoProcessor::reportEIDEAccessNotAvailable()
{
    // The partitions bit is masked out so that a repeat of the same access error is recognised
    // with or without it.
    if (!mStartupLatch || inactive(DTC_HDD_MALFUNC_STARTUP) ||
        (mDriveErrorInfo & ~DRIVE_NO_PARTITIONS) == DRIVE_NOT_AVAILABLE)
        return false;
    mEnabled = false;
    // The new error replaces an earlier access error but keeps the partitions bit, which outlasts
    // the return of the access.
    mDriveErrorInfo = uint8_t((mDriveErrorInfo & DRIVE_NO_PARTITIONS) | DRIVE_NOT_AVAILABLE);
    return setFailed(DTC_HDD_MALFUNC_RUNTIME, true);
}

bool CCommonDTCInfoProcessor::reportEIDEccessFailed()
{
    if (inactive(DTC_HDD_MALFUNC_STARTUP))
        return false;
    mEnabled = false;
    // Until the start-up latch is set a failure belongs to the start-up DTC and only the first one
    // is reported; after that it goes to the run-time DTC.
    if (!mStartupLatch)
    {
        if (failed(DTC_HDD_MALFUNC_STARTUP))
            return false;
        mStartupInfo = STARTUP_ACCESS_FAILURE;
        return setFailed(DTC_HDD_MALFUNC_STARTUP, true);
    }
    if (!mRuntimeLatch)
        return false;
    if (failed(DTC_HDD_MALFUNC_RUNTIME) && (mDriveErrorInfo & ~DRIVE_NO_PARTITIONS) == DRIVE_ACCESS_FAILED)
        return false;
    mDriveErrorInfo = (mDriveErrorInfo & DRIVE_NO_PARTITIONS) ? uint8_t(DRIVE_NO_PARTITIONS | DRIVE_ACCESS_FAILED)
                                                              : uint8_t(DRIVE_ACCESS_FAILED);
    return setFailed(DTC_HDD_MALFUNC_RUNTIME, true);
}

bool CCommonDTCInfoProcessor::reportEIDEAccessOk()
{
    if (inactive(DTC_HDD_MALFUNC_STARTUP))
        return false;
    mEnabled = true;
    mRuntimeLatch = true;
    // The first successful access closes the start-up phase and touches only the start-up DTC.
    if (!mStartupLatch)
    {
        mStartupLatch = true;
        return setPassed(DTC_HDD_MALFUNC_STARTUP);
    }
    // An entry still waiting to be reported is left alone, so its error is not replaced before it
    // has gone out.
    if (!(dtc(DTC_HDD_MALFUNC_RUNTIME).flags & DTC_FG_REPORTED))
        return false;
    const bool accessBits = (mDriveErrorInfo & (DRIVE_NOT_AVAILABLE | DRIVE_ACCESS_FAILED)) != 0;
    const bool partitionsBit = (mDriveErrorInfo & DRIVE_NO_PARTITIONS) != 0;
    // The access is back but the partitions are not: the DTC stays FAILED and goes out again with
    // the partitions bit alone.
    if (accessBits && partitionsBit)
    {
        mDriveErrorInfo = DRIVE_NO_PARTITIONS;
        return setFailed(DTC_HDD_MALFUNC_RUNTIME, true);
    }
    if (partitionsBit)
        return false;
    // Access errors only, or none left (an earlier report kept the DTC
    // FAILED for re-reporting): it passes.
    mDriveErrorInfo = 0;
    return passOrReReport(DTC_HDD_MALFUNC_RUNTIME);
}

bool CCommonDTCInfoProcessor::reportEIDEWaitTimeoutExpired()
{
    if (mStartupLatch || inactive(DTC_HDD_MALFUNC_STARTUP))
    {
        HM_LOG(HMCommon::LOG_WARNING, "Unable to service 'EIDE wait timeout expired' report");
        return false;
    }
    // Both latches close the start-up phase, so a second expiry is refused and later access
    // failures count as run-time errors.
    mStartupLatch = true;
    mRuntimeLatch = true;
    if (failed(DTC_HDD_MALFUNC_STARTUP))
    {
        // A failed access at start-up says so; any other start-up failure
        // (the temperature sensor) keeps its own info.
        mDriveErrorInfo =
            mStartupInfo == STARTUP_ACCESS_FAILURE ? uint8_t(DRIVE_ACCESS_FAILED) : uint8_t(DRIVE_NOT_AVAILABLE);
    }
    else
    {
        mStartupInfo = STARTUP_NO_ANSWER;
        mDriveErrorInfo = DRIVE_NOT_AVAILABLE;
        setFailed(DTC_HDD_MALFUNC_STARTUP, true);
    }
    // The info byte is set in both branches above before this call, which fills the payload from
    // it.
    setFailed(DTC_HDD_MALFUNC_RUNTIME, true);
    return true;
}

bool CCommonDTCInfoProcessor::reportTempSensorError()
{
    if (failed(DTC_HDD_MALFUNC_STARTUP) || inactive(DTC_HDD_MALFUNC_STARTUP))
        return false;
    // The start-up latch stays open, so an expiring wait is still handled afterwards and finds
    // this failure with its own info.
    mRuntimeLatch = true;
    mStartupInfo = STARTUP_TEMP_SENSOR;
    return setFailed(DTC_HDD_MALFUNC_STARTUP, true);
}

} // namespace NHddMgrGeneral
