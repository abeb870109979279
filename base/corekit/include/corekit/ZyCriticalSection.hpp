#ifndef COREKIT_ZYCRITICALSECTION_HPP
#define COREKIT_ZYCRITICALSECTION_HPP

// A plain, non-recursive mutex of one process. Creation and destruction
// failures are logged, not reported.
#include <pthread.h>

class CZyCriticalSection
{
public:
    CZyCriticalSection();
    ~CZyCriticalSection();

    CZyCriticalSection(const CZyCriticalSection&) = delete;
    CZyCriticalSection& operator=(const CZyCriticalSection&) = delete;

    void lock() { pthread_mutex_lock(&mMutex); }
    void unlock() { pthread_mutex_unlock(&mMutex); }

    pthread_mutex_t& getHandle() { return mMutex; }

private:
    pthread_mutex_t mMutex;
};

#endif
