// The slave's search for its master: attempts and the waits between them.
#include "toolhub_builtin.h"

int toolhub_sync_retry_wait_ms(int n)
{
    return 1000 + 50 * n * (n + 1);
}

int toolhub_sync_search(const std::function<bool(int)>& attempt, const std::function<void(int)>& sleep_ms)
{
    for (int n = 0; n < kSyncSearchAttempts; ++n)
    {
        if (attempt(n))
            return n;
        sleep_ms(toolhub_sync_retry_wait_ms(n));
    }
    return -1;
}
