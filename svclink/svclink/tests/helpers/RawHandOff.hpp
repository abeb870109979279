// A bare hand-off from one thread to another, as the sender queue does it
// (a spin by the platform's rule, then a futex sleep), without a queue:
// the relay cases of svclink_bench measure the design's floor with it.
#pragma once

#include <plat/neutrino.h>

#include <atomic>
#include <cstdint>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rawhandoff
{
class CHandOff
{
public:
    void post()
    {
        mPosted.fetch_add(1u);
        if (mSleeping.load())
            syscall(SYS_futex, &mPosted, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    // Until one more post than taken so far; by one thread only.
    void take()
    {
        plat_spin_until(plat_spin_begin(&mSpin), &CHandOff::came, this);
        while (mPosted.load() == mTaken)
        {
            mSleeping.store(1u);
            std::uint32_t const seen = mPosted.load();
            if (seen == mTaken)
                syscall(SYS_futex, &mPosted, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
            mSleeping.store(0u);
        }
        plat_spin_end(&mSpin);
        ++mTaken;
    }

private:
    static int came(void* self)
    {
        auto* const h = static_cast<CHandOff*>(self);
        return h->mPosted.load(std::memory_order_acquire) != h->mTaken ? 1 : 0;
    }
    std::atomic<std::uint32_t> mPosted{0u};
    std::atomic<std::uint32_t> mSleeping{0u};
    std::uint32_t mTaken = 0u;
    plat_spinner_t mSpin{};
};
} // namespace rawhandoff
