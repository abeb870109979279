#include <persistency/IoSlotMask.hpp>

#include <atomic>

namespace
{
std::atomic<int> gSlotCount(9);

const char* const sScopeNames[32] = {
    "Nothing", "NormalGeneral", "EarlyGeneral", "General", "NormalProfile", "Normal", "Undefined(6)", "Undefined(7)",
    "EarlyProfile", "Undefined(9)", "Early", "Undefined(11)", "Profile", "Undefined(13)", "Undefined(14)",
    "AllWithoutAdjust", "Adjust", "NormalGeneralAdjust", "EarlyGeneralAdjust", "GeneralAdjust", "NormalProfileAdjust",
    "NormalAdjust", "Undefined(22)", "Undefined(23)", "EarlyProfileAdjust", "Undefined(25)", "EarlyAdjust",
    "Undefined(27)", "ProfileAdjust", "Undefined(29)",
    // Index 30 carries this name in every trace text and client tool.
    "Undefined(20)", "AllWithAdjust"};

// Persistence-side slot of a non-profile scope bit; the factory side is one above.
int generalSlot(unsigned int bit)
{
    switch (bit)
    {
    case PersScope::Adjust:
        return 0;
    case PersScope::NormalGeneral:
        return 2;
    case PersScope::EarlyGeneral:
        return 4;
    default:
        return -1;
    }
}
} // namespace

const char* PersScope::name(unsigned int scope)
{
    return scope < 32u ? sScopeNames[scope] : "Undefined (scope out of range)";
}

void CIoSlotMask::setProfileCount(unsigned int profiles)
{
    unsigned int const count = 4u * profiles + 9u;
    gSlotCount.store(count > static_cast<unsigned int>(sMaxSlots) ? sMaxSlots : static_cast<int>(count));
}

int CIoSlotMask::slotCount()
{
    return gSlotCount.load();
}

void CIoSlotMask::set(tZyUInt64 value)
{
    mLow = static_cast<tZyUInt32>(value);
    mHigh = static_cast<tZyUInt32>(value >> 32);
}

bool CIoSlotMask::isSet(int slot) const
{
    if (slot < 0 || slot >= sMaxSlots)
    {
        return false;
    }
    return slot < 32 ? (mLow >> slot) & 1u : (mHigh >> (slot - 32)) & 1u;
}

CIoSlotMask& CIoSlotMask::setSlot(int slot)
{
    if (slot >= 0 && slot < 32)
    {
        mLow |= 1u << slot;
    }
    else if (slot >= 32 && slot < sMaxSlots)
    {
        mHigh |= 1u << (slot - 32);
    }
    return *this;
}

CIoSlotMask& CIoSlotMask::clearSlot(int slot)
{
    if (slot >= 0 && slot < 32)
    {
        mLow &= ~(1u << slot);
    }
    else if (slot >= 32 && slot < sMaxSlots)
    {
        mHigh &= ~(1u << (slot - 32));
    }
    return *this;
}

CIoSlotMask& CIoSlotMask::orWith(CIoSlotMask const& other)
{
    mLow |= other.mLow;
    mHigh |= other.mHigh;
    return *this;
}

CIoSlotMask& CIoSlotMask::andNot(CIoSlotMask const& other)
{
    mLow &= ~other.mLow;
    mHigh &= ~other.mHigh;
    return *this;
}

CIoSlotMask& CIoSlotMask::andWith(CIoSlotMask const& other)
{
    mLow &= other.mLow;
    mHigh &= other.mHigh;
    return *this;
}

CIoSlotMask& CIoSlotMask::invert()
{
    mLow = ~mLow;
    mHigh = ~mHigh;
    return *this;
}

bool CIoSlotMask::profileInRange(tZyUInt8 profile) const
{
    return 4 * static_cast<int>(profile) + 9 < slotCount();
}

CIoSlotMask& CIoSlotMask::fromScope(unsigned int scope, tZyUInt8 profile, int side, bool allProfiles)
{
    bool const factory = side == SIDE_FACTORY || side == SIDE_BOTH;
    bool const persistence = side == SIDE_PERSISTENCE || side == SIDE_BOTH;
    auto add = [&](int evenSlot)
    {
        if (persistence)
        {
            setSlot(evenSlot);
        }
        if (factory)
        {
            setSlot(evenSlot + 1);
        }
    };
    for (unsigned int bit = 1; bit <= PersScope::Adjust; bit <<= 1)
    {
        if ((scope & bit) == 0)
        {
            continue;
        }
        int const general = generalSlot(bit);
        if (general >= 0)
        {
            add(general);
            continue;
        }
        int const base = bit == PersScope::NormalProfile ? 6 : 8;
        if (profile == sAllProfiles && allProfiles)
        {
            for (int p = 0; 4 * p + 9 < slotCount(); ++p)
            {
                add(base + 4 * p);
            }
        }
        else if (profileInRange(profile))
        {
            add(base + 4 * profile);
        }
    }
    return *this;
}

CIoSlotMask& CIoSlotMask::forRequest(unsigned int scope, tZyUInt8 profile)
{
    mLow = 0;
    mHigh = 0;
    return fromScope(scope, profile, SIDE_PERSISTENCE, false);
}

CIoSlotMask& CIoSlotMask::profileSlots(tZyUInt8 profile)
{
    if (profile != sAllProfiles && profileInRange(profile))
    {
        setSlot(6 + 4 * profile);
        setSlot(8 + 4 * profile);
    }
    return *this;
}

CIoSlotMask& CIoSlotMask::earlyProfileSlot(tZyUInt8 profile, bool allProfiles)
{
    return fromScope(PersScope::EarlyProfile, profile, SIDE_PERSISTENCE, allProfiles);
}

unsigned int CIoSlotMask::scopeOfSlot(int slot)
{
    if (slot < 0)
    {
        return 0;
    }
    int const even = slot & ~1;
    if (even == 0)
    {
        return PersScope::Adjust;
    }
    if (even == 2)
    {
        return PersScope::NormalGeneral;
    }
    if (even == 4)
    {
        return PersScope::EarlyGeneral;
    }
    return (even - 6) % 4 == 0 ? PersScope::NormalProfile : PersScope::EarlyProfile;
}

unsigned int CIoSlotMask::scopeOf() const
{
    unsigned int scope = 0;
    for (int slot = 0; slot < sMaxSlots; slot += 2)
    {
        if (isSet(slot))
        {
            scope |= scopeOfSlot(slot);
        }
    }
    return scope;
}

tZyUInt8 CIoSlotMask::profileOf() const
{
    tZyUInt64 rest = value() >> 4;
    unsigned int shifts = 0;
    while (rest != 0)
    {
        if ((rest & 0x3Fu) != 0)
        {
            return rest == 1u ? sAllProfiles : static_cast<tZyUInt8>(shifts);
        }
        rest >>= 4;
        ++shifts;
    }
    return sAllProfiles;
}

int CIoSlotMask::nextBelow(int below) const
{
    if (below > sMaxSlots)
    {
        below = sMaxSlots;
    }
    for (int slot = below - 1; slot >= 0; --slot)
    {
        if (isSet(slot))
        {
            return slot;
        }
    }
    return -1;
}
