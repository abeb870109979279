/*
 * Overlays simulated values on the SMART attributes read from a drive. The setters keep one entry
 * per attribute id, holding a raw value, a normalized value or both, and modifyAttributeSector
 * later writes these entries into a sector buffer in place. An empty list means that no simulation
 * is active, and the callback is told when one starts or is reset. A recursive mutex guards the
 * list.
 */
#include <hddmgr_core/SmartDataSimu.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <algorithm>

namespace NHddMgrGeneral
{

namespace
{
// The table begins at byte 2 and ends before byte 2 + 30 * 12 = 362, well within the 512 bytes
// that modifyAttributeSector demands.
const size_t kAttrCount = 30;
const size_t kAttrSize = 12;
const size_t kAttrAt = 2;
} // namespace

CSmartDataSimu::CSmartDataSimu(std::function<void(uint32_t)> envUpdate) : mEnvUpdate(std::move(envUpdate)) {}

// Keeps the mutex across several setter calls, so modifyAttributeSector sees either none or all of
// a batch. The setters lock again, which works because the mutex is recursive; endUpdate must come
// from the same thread.
void CSmartDataSimu::beginUpdate()
{
    mMutex.lock();
}

void CSmartDataSimu::endUpdate()
{
    mMutex.unlock();
}

CSmartDataSimu::AttrInfo& CSmartDataSimu::entry(uint8_t id, bool& added)
{
    // Runs before the first entry is added and with the mutex held. After a reset the next setter
    // triggers it again.
    if (mAttrs.empty() && mEnvUpdate)
        mEnvUpdate(ENV_SIMULATION_STARTED);
    for (AttrInfo& a : mAttrs)
        if (a.id == id)
        {
            added = false;
            return a;
        }
    added = true;
    mAttrs.push_back(AttrInfo());
    mAttrs.back().id = id;
    return mAttrs.back();
}

void CSmartDataSimu::setRawValue(uint8_t id, int64_t value, uint32_t rawLength)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    bool added = false;
    AttrInfo& a = entry(id, added);
    rawLength = std::min<uint32_t>(rawLength, 6);
    std::fill(a.raw, a.raw + 6, 0);
    // Stores the lowest byte first: 0x0102 with length 2 becomes 02 01. The cast to unsigned gives
    // negative values a plain bit pattern to shift.
    for (uint32_t i = 0; i < rawLength; ++i)
        a.raw[i] = uint8_t(uint64_t(value) >> (8 * i));
    a.rawLength = rawLength;
    a.flags |= AttrInfo::FG_RAW_VALUE_VALID;
    HMCommon::logMsg(0, HMCommon::LOG_NOTICE, "'0x%x' attribute : %s raw value to %lld (%i bytes, fg=0x%x)", id,
                     added ? "start simulation, set" : "set", (long long)value, int(rawLength), a.flags);
}

void CSmartDataSimu::setNormalizedValue(uint8_t id, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    bool added = false;
    AttrInfo& a = entry(id, added);
    a.value = value;
    a.flags |= AttrInfo::FG_NORMALIZED_VALUE_VALID;
    HMCommon::logMsg(0, HMCommon::LOG_NOTICE, "'0x%x' attribute : %s normalized value to %u (fg=0x%x)", id,
                     added ? "start simulation, set" : "set", unsigned(value), a.flags);
}

void CSmartDataSimu::setValue(uint8_t id, int32_t type, int64_t value)
{
    // Types 2 to 4 serve directly as the raw length in bytes, 5 stands for six bytes, and an
    // unlisted type falls back to one byte. Values too large for their width lose the upper bits:
    // 300 as type 0 becomes 44.
    switch (type)
    {
    case 0:
        setNormalizedValue(id, uint8_t(value));
        break;
    case 2:
    case 3:
    case 4:
        setRawValue(id, value, uint32_t(type));
        break;
    case 5:
        setRawValue(id, value, 6);
        break;
    default:
        setRawValue(id, value, 1);
    }
}

void CSmartDataSimu::reset()
{
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        if (!mAttrs.empty())
        {
            HMCommon::logMsg(0, HMCommon::LOG_NOTICE,
                             "Reset simulation! (simulation was active for %i smart attributes)", int(mAttrs.size()));
            mAttrs.clear();
        }
    }
    // Called after the mutex guard is gone, and also when no attribute was being simulated.
    if (mEnvUpdate)
        mEnvUpdate(ENV_SIMULATION_RESET);
}

void CSmartDataSimu::modifyAttributeSector(uint8_t* sector, size_t length)
{
    HM_CHECK(sector && length >= 512);
    std::lock_guard<std::recursive_mutex> g(mMutex);
    if (mAttrs.empty())
        return;
    HMCommon::logMsg(0, HMCommon::LOG_NOTICE, "Modify SMART attribute sector : simulate %i attributes ...",
                     int(mAttrs.size()));
    for (const AttrInfo& cur : mAttrs)
    {
        // Holds because entries are created only by the two setters, and each sets its flag before
        // it releases the mutex.
        HM_CHECK(cur.flags & (AttrInfo::FG_RAW_VALUE_VALID | AttrInfo::FG_NORMALIZED_VALUE_VALID));
        uint8_t* found = nullptr;
        for (size_t i = 0; i < kAttrCount && !found; ++i)
        {
            uint8_t* e = sector + kAttrAt + kAttrSize * i;
            if (e[0] == cur.id)
                found = e;
        }
        if (!found)
        {
            HMCommon::logMsg(0, HMCommon::LOG_WARNING, "unable to find '0x%x'' simulated attribute!", cur.id);
            // An attribute the drive doesn't list is skipped; no entry is added to the sector for
            // it.
            continue;
        }
        if (cur.flags & AttrInfo::FG_NORMALIZED_VALUE_VALID)
            found[3] = cur.value;
        // Only rawLength bytes are replaced. With length 2, bytes 5 and 6 of the entry change and
        // the drive's other raw bytes stay; the maximum of 6 ends at byte 10, inside the 12-byte
        // entry.
        if (cur.flags & AttrInfo::FG_RAW_VALUE_VALID)
            std::copy(cur.raw, cur.raw + cur.rawLength, found + 5);
    }
}

} // namespace NHddMgrGeneral
