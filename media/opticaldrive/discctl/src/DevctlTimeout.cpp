#include <discctl/DevctlTimeout.hpp>

namespace discctl
{
int devctlTimeoutMs(int watchdogLimitMs)
{
    const int timeout = watchdogLimitMs * 4 / 10;
    if (timeout == 0 || timeout > 10000)
    {
        return 10000;
    }
    return timeout < 1000 ? 1000 : timeout;
}
} // namespace discctl
