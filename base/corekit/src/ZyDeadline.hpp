#ifndef COREKIT_ZYDEADLINE_HPP
#define COREKIT_ZYDEADLINE_HPP

#include <ctime>

namespace ZyPrivate
{
// now + ms on the clock, normalised; a negative ms lies in the past.
inline timespec deadlineAfter(clockid_t clock, int ms)
{
    timespec ts;
    clock_gettime(clock, &ts);
    long long ns = static_cast<long long>(ts.tv_nsec) + static_cast<long long>(ms % 1000) * 1000000LL;
    ts.tv_sec += ms / 1000;
    if (ns >= 1000000000LL)
    {
        ns -= 1000000000LL;
        ts.tv_sec += 1;
    }
    else if (ns < 0)
    {
        ns += 1000000000LL;
        ts.tv_sec -= 1;
    }
    ts.tv_nsec = static_cast<long>(ns);
    return ts;
}
} // namespace ZyPrivate

#endif
