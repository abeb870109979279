// A recursive pthread mutex and its scope guard.
#pragma once

#include <cerrno>
#include <pthread.h>

namespace SomeIP
{

class CRecursiveMutex
{
public:
    CRecursiveMutex();
    ~CRecursiveMutex();
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    void lock() { pthread_mutex_lock(&mMutex); }
    void unlock() { pthread_mutex_unlock(&mMutex); }
    bool tryLock() { return pthread_mutex_trylock(&mMutex) == 0; }

private:
    pthread_mutex_t mMutex;
};

template <class M> class TLockGuard
{
public:
    explicit TLockGuard(M& m) : mM(m) { mM.lock(); }
    // Code that logs or returns errno after a guarded section relies on the
    // release leaving it as it was.
    ~TLockGuard()
    {
        const int e = errno;
        mM.unlock();
        errno = e;
    }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

private:
    M& mM;
};

} // namespace SomeIP
