#ifndef COREKIT_ZYBARRIER_HPP
#define COREKIT_ZYBARRIER_HPP

// A reusable barrier. Cycles alternate between two sub-barriers so that a
// thread leaving one cycle and arriving again at once counts in the next.
#include <corekit/ZySemaphoreAccess.hpp>

namespace ZyPrivate
{
struct CZySubBarrier
{
    ZyOSTypes::SEMHANDLE sem;
    std::uint32_t size;
    std::uint32_t remaining; // changed atomically only
};
} // namespace ZyPrivate

class CZyBarrier
{
public:
    explicit CZyBarrier(unsigned size) : CZyBarrier(size, false) {}
    CZyBarrier(unsigned size, bool processShared);
    ~CZyBarrier();

    CZyBarrier(const CZyBarrier&) = delete;
    CZyBarrier& operator=(const CZyBarrier&) = delete;

    void wait();
    // Releases every thread waiting in the current cycle.
    void breakThrough();

private:
    ZyPrivate::CZySubBarrier mSub[2];
    std::uint8_t mIndex;
};

#endif
