#ifndef COREKIT_ZYMUTEX_HPP
#define COREKIT_ZYMUTEX_HPP

// A mutex of one process, never process-shared.
#include <corekit/ZyMutexAccess.hpp>

class CZyMutex
{
public:
    enum RecursionMode
    {
        RECURSIVE = 0,
        NON_RECURSIVE = 1
    };

    // unlocked false: the constructing thread holds the mutex on return.
    explicit CZyMutex(bool unlocked = true, RecursionMode mode = RECURSIVE)
    {
        ZyMutexAccess::create(mMutex, unlocked, false, mode == RECURSIVE);
    }
    ~CZyMutex() { ZyMutexAccess::destroy(mMutex); }

    CZyMutex(const CZyMutex&) = delete;
    CZyMutex& operator=(const CZyMutex&) = delete;

    // Results are the POSIX error numbers (0 on success).
    int lock() { return pthread_mutex_lock(&mMutex); }
    int unlock() { return pthread_mutex_unlock(&mMutex); }
    bool lock(int timeoutMs) { return ZyMutexAccess::lock(mMutex, timeoutMs); }

    pthread_mutex_t& getHandle() { return mMutex; }

private:
    pthread_mutex_t mMutex;
};

#endif
