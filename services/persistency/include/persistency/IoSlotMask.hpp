#ifndef PERSISTENCY_IOSLOTMASK_HPP
#define PERSISTENCY_IOSLOTMASK_HPP

// The storage slots of a client as a 64-bit set, and the request scopes that
// select them. Slot layout: 0/1 adjust, 2/3 normal general, 4/5 early general,
// 6+4p/7+4p normal profile p, 8+4p/9+4p early profile p; even slots hold
// persistency data, odd slots factory settings.
#include <corekit/ZyTypes.hpp>

namespace PersScope
{
enum
{
    NormalGeneral = 1,
    EarlyGeneral = 2,
    NormalProfile = 4,
    EarlyProfile = 8,
    Adjust = 16,
    AllWithAdjust = 31
};
// The printable name of a scope value ("Undefined (scope out of range)" from 32).
const char* name(unsigned int scope);
} // namespace PersScope

class CIoSlotMask
{
public:
    enum Side
    {
        SIDE_FACTORY = 0,
        SIDE_PERSISTENCE = 1,
        SIDE_BOTH = 2
    };
    static constexpr tZyUInt8 sAllProfiles = 255;
    static constexpr int sMaxSlots = 64;

    // The number of slots of every client: 4 x profiles + 9. Set once by the
    // service core before clients exist.
    static void setProfileCount(unsigned int profiles);
    static int slotCount();

    CIoSlotMask() : mLow(0), mHigh(0) {}
    CIoSlotMask(tZyUInt32 low, tZyUInt32 high) : mLow(low), mHigh(high) {}

    void set(tZyUInt64 value);
    tZyUInt64 value() const { return (static_cast<tZyUInt64>(mHigh) << 32) | mLow; }
    tZyUInt32 low() const { return mLow; }
    tZyUInt32 high() const { return mHigh; }
    bool isEmpty() const { return (mLow | mHigh) == 0; }
    bool isSet(int slot) const;

    // Slots of 64 or more (and negative ones) are ignored.
    CIoSlotMask& setSlot(int slot);
    CIoSlotMask& clearSlot(int slot);
    CIoSlotMask& orWith(CIoSlotMask const& other);
    CIoSlotMask& andNot(CIoSlotMask const& other);
    CIoSlotMask& andWith(CIoSlotMask const& other);
    CIoSlotMask& invert();

    // ORs in the slots of a scope on a side; profile slots only for a profile
    // in range, or for all profiles with 255 and allProfiles.
    CIoSlotMask& fromScope(unsigned int scope, tZyUInt8 profile, int side, bool allProfiles);
    // The persistence slots of a scope for one profile (replaces the mask).
    CIoSlotMask& forRequest(unsigned int scope, tZyUInt8 profile);
    // ORs in the persistence slots 6+4p and 8+4p.
    CIoSlotMask& profileSlots(tZyUInt8 profile);
    // ORs in the persistence slot 8+4p (all profiles with 255 and allProfiles).
    CIoSlotMask& earlyProfileSlot(tZyUInt8 profile, bool allProfiles);

    unsigned int scopeOf() const;
    tZyUInt8 profileOf() const;
    static unsigned int scopeOfSlot(int slot);

    // Iteration, highest slot first: the highest set slot below `below`, or -1.
    int nextBelow(int below) const;
    int first() const { return nextBelow(slotCount()); }

    // The slots of the normal and of the early area (0 and 1 belong to neither).
    static CIoSlotMask normalArea() { return CIoSlotMask(0xCCCCCCCCu, 0xCCCCCCCCu); }
    static CIoSlotMask earlyArea() { return CIoSlotMask(0x33333330u, 0x33333333u); }

    bool operator==(CIoSlotMask const& other) const { return mLow == other.mLow && mHigh == other.mHigh; }
    bool operator!=(CIoSlotMask const& other) const { return !(*this == other); }

private:
    bool profileInRange(tZyUInt8 profile) const;

    tZyUInt32 mLow;
    tZyUInt32 mHigh;
};

#endif
