#ifndef COREKIT_ZYAUTOLOCK_HPP
#define COREKIT_ZYAUTOLOCK_HPP

// Scoped lock over any type with lock() and unlock().
template <class TLock> class TZyAutoLock
{
public:
    explicit TZyAutoLock(TLock& lock) : mLock(lock) { mLock.lock(); }
    ~TZyAutoLock() { mLock.unlock(); }

    TZyAutoLock(const TZyAutoLock&) = delete;
    TZyAutoLock& operator=(const TZyAutoLock&) = delete;

private:
    TLock& mLock;
};

#endif
